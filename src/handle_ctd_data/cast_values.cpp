/*
 * Turns single SQLite cells into typed fields, strictly by storage class. Each reader asks for the
 * type before it fetches the value, because SQLite's column getters convert silently: a text read
 * as an integer would come back as a number, not as an error. NULL becomes an absent value except
 * in column_int32, which refuses it. Errors go through in_cast_file, so they start with the file's
 * path where the connection has one.
 */
#include "src/handle_ctd_data/cast_values.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "src/handle_ctd_data/cast_connection.hpp"

namespace brinewell::ctd {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
  }
  return "unknown";
}

}  // namespace

// Takes the connection from the statement, so the readers need no database handle. Columns count
// from 0: a TEXT cell in column 4 named isDerived gives "unexpected TEXT value in column 4
// (isDerived)".
AppError refused_storage_class(sqlite3_stmt* stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt, column);
  return AppError::data(in_cast_file(sqlite3_db_handle(stmt), "unexpected " + std::string(storage_class_name(type)) +
                                                                  " value in column " + std::to_string(column) + " (" +
                                                                  (name ? name : "?") + ")"));
}

Result<std::int32_t, AppError> column_int32(sqlite3_stmt* stmt, int column) {
  int type = sqlite3_column_type(stmt, column);
  if (type != SQLITE_INTEGER) return fail(refused_storage_class(stmt, column, type));
  sqlite3_int64 v = sqlite3_column_int64(stmt, column);
  // Tested on the 64-bit value before it is narrowed: 2147483648 is refused here, while the cast
  // alone would turn it into -2147483648.
  if (v < INT32_MIN || v > INT32_MAX)
    return fail(AppError::data(in_cast_file(sqlite3_db_handle(stmt), "integer " + std::to_string(v) + " in column " +
                                                                         std::to_string(column) +
                                                                         " is outside the signed 32-bit range")));
  return static_cast<std::int32_t>(v);
}

Result<std::optional<std::string>, AppError> column_text(sqlite3_stmt* stmt, int column) {
  int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return fail(refused_storage_class(stmt, column, type));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // The text is fetched before its length, so that sqlite3_column_bytes counts the bytes of the
  // UTF-8 form. Using that length also keeps zero bytes inside the text, where a plain C string
  // would end.
  std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  if (!utf8::is_valid(text)) {
    const char* name = sqlite3_column_name(stmt, column);
    return fail(
        AppError::data(in_cast_file(sqlite3_db_handle(stmt), "TEXT value in column " + std::to_string(column) + " (" +
                                                                 (name ? name : "?") + ") is not valid UTF-8")));
  }
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<bool>, AppError> column_flag(sqlite3_stmt* stmt, int column) {
  int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return std::optional<bool>();
  if (type != SQLITE_INTEGER) return fail(refused_storage_class(stmt, column, type));
  return std::optional<bool>(sqlite3_column_int64(stmt, column) != 0);
}

Result<std::optional<std::int64_t>, AppError> column_int64(sqlite3_stmt* stmt, int column) {
  int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(refused_storage_class(stmt, column, type));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt, column));
}

}  // namespace brinewell::ctd
