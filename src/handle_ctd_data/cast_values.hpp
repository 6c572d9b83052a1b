#pragma once
// Conversion of one stored cell of a cast file into a field, by its storage class. Every class a
// field does not accept fails the whole read with DataError.
#include <cstdint>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "host/result.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::ctd {

// The DataError for a cell of a storage class the field refuses: names the class, the column
// index and the column name.
AppError refused_storage_class(sqlite3_stmt* stmt, int column, int type);

// INTEGER within the signed 32-bit range; nothing else.
Result<std::int32_t, AppError> column_int32(sqlite3_stmt* stmt, int column);
// TEXT holding valid UTF-8, or NULL (absent).
Result<std::optional<std::string>, AppError> column_text(sqlite3_stmt* stmt, int column);
// INTEGER (non-zero is true) or NULL.
Result<std::optional<bool>, AppError> column_flag(sqlite3_stmt* stmt, int column);
// INTEGER or NULL.
Result<std::optional<std::int64_t>, AppError> column_int64(sqlite3_stmt* stmt, int column);

}  // namespace brinewell::ctd
