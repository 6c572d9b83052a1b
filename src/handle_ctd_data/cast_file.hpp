#pragma once
// What the cast command reads from a cast file: the channel list (table Channels) and the
// measurements (table data, one column per channel).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"
#include "src/handle_ctd_data/cast_connection.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::ctd {

struct RskChannel {
  std::int32_t channel_id = 0;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  std::optional<std::string> units;
  std::optional<bool> is_derived;
  std::optional<bool> is_visible;

  bool operator==(const RskChannel&) const = default;
};

struct RskDataRow {
  std::optional<std::int64_t> tstamp;
  std::vector<std::optional<double>> values;  // one per channel, in channel-list order
};

// Channels ---------------------------------------------------------------------------------

// The channel query, as the instrument files are read everywhere in this application.
inline constexpr std::string_view channels_query =
    "SELECT channelID, shortName, longName, units, isDerived, isVisible\n"
    "                 FROM Channels";

Result<RskChannel, AppError> read_channel_row(sqlite3_stmt* stmt);
// All channels in the order SQLite yields them; the first failure ends the read.
Result<std::vector<RskChannel>, AppError> read_channels(sqlite3* db);

// Measurements -----------------------------------------------------------------------------

std::string_view tstamp_column();
// "SELECT tstamp, "channel01", ... FROM data": one column per channel, ids zero-padded to two
// digits (a minus sign counts as one of them).
std::string build_data_query(const std::vector<RskChannel>& channels);

Status<AppError> read_measurement_row(sqlite3_stmt* stmt, std::size_t channel_count, RskDataRow& row);
// Steps through the data query once, handing each row in query order to `visit` (the row is
// reused for the next one); the first failure ends the read.
Status<AppError> for_each_measurement(sqlite3* db, const std::vector<RskChannel>& channels,
                                      const std::function<void(RskDataRow&)>& visit);
// All data rows in query order; the first failure ends the read.
Result<std::vector<RskDataRow>, AppError> read_measurements(sqlite3* db, const std::vector<RskChannel>& channels);

// The position of the first channel with this id, when the mapping was found at all.
std::optional<std::size_t> channel_position(const std::vector<RskChannel>& channels, bool found,
                                            std::int32_t channel_id);
// One channel's value in a row's values: absent when not found or stored as NULL.
std::optional<double> channel_value(const std::vector<RskChannel>& channels,
                                    const std::vector<std::optional<double>>& values, bool found,
                                    std::int32_t channel_id);

}  // namespace brinewell::ctd
