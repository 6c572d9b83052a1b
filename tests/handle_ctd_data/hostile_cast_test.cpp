// Cast files made to take endless time or memory, and a cast left with a journal beside it, through
// the invoke tool as a separate process under an address-space and a wall-clock limit: each gets
// its reply and the process ends by itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "tests/handle_ctd_data/cast_fixture.hpp"
#include "tests/support/invoke_reply.hpp"
#include "tests/support/limited_run.hpp"

namespace brinewell::ctd {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::exec_sql;
using testing::TempFolder;
using testing::write_cast;

constexpr std::uint64_t kAddressSpace = 3ull << 30;

json args_for(const fs::path& file) {
  return json{{"sample_id", "sample-1"},       {"org_id", "org-1"},
              {"user_id", "user-1"},           {"raw_data_id", "raw-1"},
              {"processed_data_id", "proc-1"}, {"file_paths", {file.string()}}};
}

// Under AddressSanitizer only the wall-clock limit holds.
brinewell::testing::LimitedRun run_cast(const fs::path& file) {
  const std::uint64_t limit = brinewell::testing::address_space_limits_work() ? kAddressSpace : 0;
  return brinewell::testing::run_limited({BRINEWELL_INVOKE, "handle_ctd_data", "--args", args_for(file).dump()}, limit,
                                         std::chrono::seconds(60));
}

// A copy of `cast` taken in the middle of a transaction: the file and its journal as a writer that
// stopped there leaves them (the journal is "hot": the next writer would roll it back).
void copy_mid_transaction(const fs::path& cast, const fs::path& copy) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cast.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN; UPDATE data SET channel06 = 99;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  fs::copy_file(cast, copy);
  fs::copy_file(cast.string() + "-journal", copy.string() + "-journal");
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// A view, or a generated column, where the cast's tables belong: each is refused before a row is
// read, so that nothing a file computes can hold the reader.
TEST(HostileCasts, ViewsAndGeneratedColumnsWhereTablesBelongAreRefusedAtOnce) {
  TempFolder dir;
  const std::string channels =
      std::string(testing::channels_table_sql) + "INSERT INTO Channels VALUES (6, 'd', 'Depth', 'm', 0, 1);";
  const std::string endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
  const std::string rows = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 20) ";
  struct Case {
    const char* name;
    std::string sql;
    const char* table;
    const char* generated_column;  // none: the table is a view
  };
  const Case cases[] = {
      {"endless data", channels + "CREATE VIEW data AS " + endless + "SELECT n AS tstamp, 1.0 AS channel06 FROM r;",
       "data", nullptr},
      {"cross join data",
       channels + "CREATE TABLE t(x); WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 1000) "
                  "INSERT INTO t SELECT n FROM r; CREATE VIEW data AS SELECT a.x AS tstamp, b.x * 1.0 AS channel06 "
                  "FROM t a, t b, t c, t d;",
       "data", nullptr},
      {"endless channels",
       "CREATE VIEW Channels AS " + endless +
           "SELECT n AS channelID, 'x' AS shortName, 'Depth' AS longName, 'm' AS units, 0 AS isDerived, 1 AS isVisible FROM r;"
           "CREATE TABLE data (tstamp INTEGER, channel06 REAL);",
       "Channels", nullptr},
      // Some 100 MB of text made and measured for every row read.
      {"costly data",
       channels +
           "CREATE TABLE data (tstamp INTEGER, channel06 REAL GENERATED ALWAYS AS "
           "(length(printf('%.*c', 100000000, 'x')) * 1.0) VIRTUAL);" +
           rows + "INSERT INTO data (tstamp) SELECT n FROM r;",
       "data", "channel06"},
      {"stored channels",
       "CREATE TABLE Channels (channelID INTEGER, shortName TEXT, longName TEXT GENERATED ALWAYS AS ('Depth') STORED, "
       "units TEXT, isDerived INTEGER, isVisible INTEGER);"
       "INSERT INTO Channels (channelID, shortName, units, isDerived, isVisible) VALUES (6, 'd', 'm', 0, 1);"
       "CREATE TABLE data (tstamp INTEGER, channel06 REAL);",
       "Channels", "longName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".rsk");
    exec_sql(file, c.sql);
    auto run = run_cast(file);
    ASSERT_TRUE(run.exited) << "timed out: " << run.timed_out << ", signal " << run.signal;
    EXPECT_EQ(run.exit_code, 0);
    const std::string where = std::string(c.table) + " in " + file.string();
    const std::string error =
        c.generated_column ? where + " has a generated column (" + c.generated_column +
                                 "): a cast file holds its channels and data as stored values"
                           : where + " is a view, not a table: a cast file holds its channels and data as tables";
    EXPECT_EQ(brinewell::testing::invoke_reply(run.out), json({{"err", {{"DataError", error}}}}));
  }
}

TEST(HostileCasts, ACastBesideALeftoverJournalIsReadAsItStands) {
  TempFolder dir;
  const fs::path cast = write_cast(dir / "cast.rsk", {{6, "Depth", "m"}}, {"1, 0.5", "2, 1.5"});
  const fs::path left = dir / "left.rsk";
  copy_mid_transaction(cast, left);
  auto run = run_cast(left);
  ASSERT_TRUE(run.exited);
  auto reply = brinewell::testing::invoke_reply(run.out);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  std::vector<double> depths;
  for (const auto& row : reply["ok"]["report"]["raw_data"]) depths.push_back(row["depth"]);
  EXPECT_EQ(depths, (std::vector<double>{0.5, 1.5}));   // the file as it stands, the journal not applied
  EXPECT_TRUE(fs::exists(left.string() + "-journal"));  // and left as it was
}

}  // namespace
}  // namespace brinewell::ctd
