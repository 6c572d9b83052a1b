#pragma once
// Cast files written by the tests themselves with SQLite, in a fresh folder per test.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.hpp"

namespace brinewell::ctd::testing {

using brinewell::testing::TempFolder;

// Runs SQL statements on a new or existing database file; aborts the test on failure.
void exec_sql(const std::filesystem::path& file, const std::string& sql);

// The Channels table of a cast as the instruments write it, but with names allowed to be NULL.
// Rows come back in channelID order.
inline constexpr const char* channels_table_sql =
    "CREATE TABLE Channels (channelID INTEGER PRIMARY KEY, shortName TEXT, longName TEXT, units TEXT,"
    " isDerived BOOLEAN, isVisible BOOLEAN);";

struct FixtureChannel {
  int id;
  std::optional<std::string> long_name;
  std::optional<std::string> units;
};

// A cast file with these channels and a data table holding tstamp and one REAL column per
// channel; `rows` are SQL value lists such as "1000, 0.5, 12.0" appended in order.
std::filesystem::path write_cast(const std::filesystem::path& file, const std::vector<FixtureChannel>& channels,
                                 const std::vector<std::string>& rows);

// "channel07" for 7, "channel-5" for -5.
std::string channel_column(int id);

}  // namespace brinewell::ctd::testing
