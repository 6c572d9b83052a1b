/*
 * Builds small SQLite cast databases for the tests. write_cast puts one SQL script together, first
 * the Channels table, then the data table, then the rows, and exec_sql runs it on a connection
 * that it opens and closes itself. The data columns follow the order of the given channels, so the
 * n-th channel takes the n-th value after tstamp in a row.
 */
#include "tests/handle_ctd_data/cast_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

namespace brinewell::ctd::testing {

void exec_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // Fixtures need no durability; without syncing, writing one takes microseconds, not a disk flush.
  int rc = sqlite3_exec(db, ("PRAGMA synchronous = OFF;" + sql).c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  // Checked only after the handle is closed; the message was copied before SQLite's own buffer was
  // freed.
  ASSERT_EQ(rc, SQLITE_OK) << message << "\nin: " << sql;
}

std::string channel_column(int id) {
  std::string digits = std::to_string(id);
  return "channel" + (digits.size() < 2 ? "0" + digits : digits);
}

namespace {
std::string sql_text(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string out = "'";
  for (char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
}  // namespace

std::filesystem::path write_cast(const std::filesystem::path& file, const std::vector<FixtureChannel>& channels,
                                 const std::vector<std::string>& rows) {
  std::string sql = channels_table_sql;
  std::string columns = "tstamp INTEGER";
  for (const auto& c : channels) {
    sql += "INSERT INTO Channels VALUES (" + std::to_string(c.id) + ", 'ch" + std::to_string(c.id) + "', " +
           sql_text(c.long_name) + ", " + sql_text(c.units) + ", 0, 1);";
    columns += ", \"" + channel_column(c.id) + "\" REAL";
  }
  sql += "CREATE TABLE data (" + columns + ");";
  // One transaction around the rows keeps SQLite from committing after each INSERT.
  sql += "BEGIN;";
  for (const auto& r : rows) sql += "INSERT INTO data VALUES (" + r + ");";
  sql += "COMMIT;";
  exec_sql(file, sql);
  return file;
}

}  // namespace brinewell::ctd::testing
