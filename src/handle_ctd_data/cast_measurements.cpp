/*
 * Builds and runs the query over the data table and looks up single channel values in its rows.
 * Result column 0 is the time stamp and column i + 1 belongs to channel i, so the query, the row
 * reader and the lookups must all be given the same channel list in the same order.
 * for_each_measurement streams the rows through one reused buffer, and read_measurements builds on
 * it to keep them all.
 */
#include <charconv>

#include "src/handle_ctd_data/cast_file.hpp"
#include "src/handle_ctd_data/cast_values.hpp"

namespace brinewell::ctd {

std::string_view tstamp_column() { return "tstamp"; }

std::string build_data_query(const std::vector<RskChannel>& channels) {
  std::string sql = "SELECT ";
  sql += tstamp_column();
  for (const auto& channel : channels) {
    char digits[16];
    // Id 7 gives "channel07", 12 gives "channel12" and -3 gives "channel-3". The quotes are needed
    // because a bare identifier cannot hold a minus sign.
    auto end = std::to_chars(digits, digits + sizeof digits, channel.channel_id).ptr;
    sql += ", \"channel";
    if (end - digits < 2) sql += '0';
    sql.append(digits, end);
    sql += '"';
  }
  sql += " FROM data";
  return sql;
}

Status<AppError> read_measurement_row(sqlite3_stmt* stmt, std::size_t channel_count, RskDataRow& row) {
  auto tstamp = column_int64(stmt, 0);
  if (!tstamp) return fail(std::move(tstamp).error());
  row.tstamp = *tstamp;
  // From the second row on the size is unchanged and the old values are still there, so the loop
  // has to set every cell; that is why NULL resets its cell explicitly.
  row.values.resize(channel_count);
  // The hot loop of the command: one switch per cell instead of a Result per cell.
  for (std::size_t i = 0; i < channel_count; ++i) {
    const int column = static_cast<int>(i + 1);
    switch (int type = sqlite3_column_type(stmt, column)) {
      case SQLITE_FLOAT: row.values[i] = sqlite3_column_double(stmt, column); break;
      case SQLITE_INTEGER: row.values[i] = static_cast<double>(sqlite3_column_int64(stmt, column)); break;
      case SQLITE_NULL: row.values[i].reset(); break;
      default: return fail(refused_storage_class(stmt, column, type));
    }
  }
  return Ok{};
}

Status<AppError> for_each_measurement(sqlite3* db, const std::vector<RskChannel>& channels,
                                      const std::function<void(RskDataRow&)>& visit) {
  if (auto table = expect_table(db, "data"); !table) return fail(std::move(table).error());
  auto stmt = prepare(db, build_data_query(channels));
  if (!stmt) return fail(std::move(stmt).error());
  RskDataRow row;
  row.values.reserve(channels.size());
  for (;;) {
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return Ok{};
    if (rc != SQLITE_ROW) return fail(sqlite_to_data_error(db));
    if (auto read = read_measurement_row(stmt->get(), channels.size(), row); !read)
      return fail(std::move(read).error());
    visit(row);
  }
}

Result<std::vector<RskDataRow>, AppError> read_measurements(sqlite3* db, const std::vector<RskChannel>& channels) {
  std::vector<RskDataRow> rows;
  // Copied, not moved: the row's buffer is filled again by the next step.
  auto read = for_each_measurement(db, channels, [&](RskDataRow& row) { rows.push_back(row); });
  if (!read) return fail(std::move(read).error());
  return rows;
}

std::optional<std::size_t> channel_position(const std::vector<RskChannel>& channels, bool found,
                                            std::int32_t channel_id) {
  if (!found) return std::nullopt;
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (channels[i].channel_id == channel_id) return i;
  return std::nullopt;
}

std::optional<double> channel_value(const std::vector<RskChannel>& channels,
                                    const std::vector<std::optional<double>>& values, bool found,
                                    std::int32_t channel_id) {
  auto position = channel_position(channels, found, channel_id);
  // A list of values shorter than the channel list makes the missing ones absent instead of
  // reading past the end.
  if (!position || *position >= values.size()) return std::nullopt;
  return values[*position];
}

}  // namespace brinewell::ctd
