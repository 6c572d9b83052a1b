#include "src/handle_ctd_data/cast_connection.hpp"

namespace brinewell::ctd {
namespace {

std::string message_of(sqlite3* db) {
  if (db == nullptr) return sqlite3_errstr(SQLITE_NOMEM);
  return sqlite3_errmsg(db);
}

AppError sqlite_to_io_error(sqlite3* db) { return AppError::io(message_of(db)); }

}  // namespace

AppError sqlite_to_data_error(sqlite3* db) { return AppError::data(message_of(db)); }

Result<CastConnection, AppError> open_cast_file(const std::string& path) {
  constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  CastConnection db(raw);  // SQLite hands out a handle even when the open fails
  if (rc != SQLITE_OK) return fail(sqlite_to_io_error(db.get()));
  sqlite3_extended_result_codes(db.get(), 1);
  // Without this, SQLite reads a double-quoted channel column that does not exist as a text
  // literal, and a missing column would pass unnoticed instead of failing the data query.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) return fail(sqlite_to_io_error(db.get()));
  return db;
}

Result<Statement, AppError> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite_to_data_error(db));
  return stmt;
}

}  // namespace brinewell::ctd
