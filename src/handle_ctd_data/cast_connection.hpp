#pragma once
// An open cast file: the SQLite connection and prepared statements as owned handles, and the
// mapping of SQLite failures to AppError.
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "host/result.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::ctd {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using CastConnection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens the file read-only and immutable (a journal beside it is not looked at), no connection
// mutex, extended result codes, 5 s busy timeout, double-quoted names always identifiers. SQLite
// reads lazily: a file that is not a database opens fine and fails at the first query.
Result<CastConnection, AppError> open_cast_file(const std::string& path);

// A table the reading needs must be a table: a view of that name is refused with DataError
// before it is queried, since a view's query can run without end (a recursive one)
// or make rows without bound (a cross join) out of a file of a few pages; so is a table with a
// generated column, whose expression runs at every read. A name that is not there
// passes: the query then fails with SQLite's own message.
Status<AppError> expect_table(sqlite3* db, std::string_view name);

// Prepares a statement on the connection; a failure is DataError with SQLite's message.
Result<Statement, AppError> prepare(sqlite3* db, std::string_view sql);

// SQLite's own message for the connection's last failure, as DataError, after the file's path.
AppError sqlite_to_data_error(sqlite3* db);

// "PATH: message", with the path of the connection's file (the message alone where it has none).
std::string in_cast_file(sqlite3* db, std::string message);

}  // namespace brinewell::ctd
