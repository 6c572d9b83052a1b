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
  // Read only, and the path is a file name and nothing else: a cast is never written, a missing
  // path must not leave an empty file behind, and a "file:" name from the page must not choose
  // SQLite's options (another VFS, a shared cache, read-write mode). SQLite as Debian builds it
  // reads every name that starts with "file:" as a URI, so such a name is made "./file:...".
  constexpr int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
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
