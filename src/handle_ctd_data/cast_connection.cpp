#include "src/handle_ctd_data/cast_connection.hpp"

#include <filesystem>

namespace brinewell::ctd {
namespace {

std::string message_of(sqlite3* db) {
  if (db == nullptr) return sqlite3_errstr(SQLITE_NOMEM);
  return sqlite3_errmsg(db);
}

// A failed open names the path as it was given: the connection may know no file yet.
AppError open_error(const std::string& path, sqlite3* db) { return AppError::io(path + ": " + message_of(db)); }

// The path as an SQLite URI that opens it read-only and immutable: a cast is never written, a
// missing path must not leave an empty file behind, and a journal left beside the file by a writer
// that stopped must neither be rolled back (which needs write access and fails the read with
// "attempt to write a readonly database") nor change what is read. Every byte of the path stays
// part of the name: the three that a URI gives a meaning of its own are escaped, and a path that
// begins with "//" cannot name an authority, so the page's path never chooses SQLite's options.
std::string cast_file_uri(std::string_view path) {
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (char c : path) {
    switch (c) {
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

// A file that is no SQLite database is told as what the researcher chose it for: its name, that it
// is not an RSK cast, and SQLite's own message.
AppError sqlite_to_data_error(sqlite3* db) {
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == SQLITE_NOTADB) {
    const char* file = sqlite3_db_filename(db, "main");
    std::string name = file && *file ? std::filesystem::path(file).filename().string() : "The file";
    return AppError::data(name + " is not an RSK cast: " + message_of(db));
  }
  return AppError::data(in_cast_file(db, message_of(db)));
}

std::string in_cast_file(sqlite3* db, std::string message) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  if (!file || !*file) return message;
  return std::string(file) + ": " + message;
}

Result<CastConnection, AppError> open_cast_file(const std::string& path) {
  constexpr int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(cast_file_uri(path).c_str(), &raw, flags, nullptr);
  CastConnection db(raw);  // SQLite hands out a handle even when the open fails
  if (rc != SQLITE_OK) return fail(open_error(path, db.get()));
  sqlite3_extended_result_codes(db.get(), 1);
  // Without this, SQLite reads a double-quoted channel column that does not exist as a text
  // literal, and a missing column would pass unnoticed instead of failing the data query.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) return fail(open_error(path, db.get()));
  return db;
}

Status<AppError> expect_table(sqlite3* db, std::string_view name) {
  auto stmt =
      prepare(db, "SELECT type FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE AND type IN ('table', 'view')");
  if (!stmt) return fail(std::move(stmt).error());
  sqlite3_bind_text(stmt->get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return Ok{};  // not there: the query that needs it says so
  if (rc != SQLITE_ROW) return fail(sqlite_to_data_error(db));
  const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
  const char* file = sqlite3_db_filename(db, "main");
  const std::string where = std::string(name) + " in " + (file && *file ? file : "the cast file");
  if (!type || std::string_view(type) != "table")
    return fail(AppError::data(where + " is a view, not a table: a cast file holds its channels and data as tables"));
  // A generated column is computed by an expression of the file's own at every read; one costly
  // expression would hold the reading for hours over a few thousand rows.
  auto generated = prepare(db, "SELECT name FROM main.pragma_table_xinfo(?1) WHERE hidden IN (2, 3) LIMIT 1");
  if (!generated) return fail(std::move(generated).error());
  sqlite3_bind_text(generated->get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  rc = sqlite3_step(generated->get());
  if (rc == SQLITE_DONE) return Ok{};
  if (rc != SQLITE_ROW) return fail(sqlite_to_data_error(db));
  const auto* column = reinterpret_cast<const char*>(sqlite3_column_text(generated->get(), 0));
  return fail(AppError::data(where + " has a generated column (" + (column ? column : "") +
                             "): a cast file holds its channels and data as stored values"));
}

Result<Statement, AppError> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite_to_data_error(db));
  return stmt;
}

}  // namespace brinewell::ctd
