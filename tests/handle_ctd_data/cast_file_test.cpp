// Reading cast files: the channel list, the data query, the storage classes each field accepts,
// and how open and query failures are reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "src/handle_ctd_data/cast_file.hpp"
#include "tests/handle_ctd_data/cast_fixture.hpp"

namespace brinewell::ctd {
namespace {

using testing::exec_sql;
using ::testing::HasSubstr;
using testing::TempFolder;
using testing::write_cast;

// A message about a cast file: its path first, as the command's errors name a file.
std::string in_file(const std::filesystem::path& file, const std::string& message) {
  return file.string() + ": " + message;
}

// Channels that carry only an id, with names, units and flags left empty, for tests where just the
// ids and their order matter.
std::vector<RskChannel> channels_with_ids(std::vector<int> ids) {
  std::vector<RskChannel> out;
  for (int id : ids) out.push_back(RskChannel{id, {}, {}, {}, {}, {}});
  return out;
}

TEST(BuildDataQuery, PadsChannelIdsToTwoDigitsCountingTheMinusSign) {
  // tstamp is selected whatever the list holds, so an empty list still gives a valid statement
  // without a trailing comma.
  EXPECT_EQ(build_data_query({}), "SELECT tstamp FROM data");
  EXPECT_EQ(build_data_query(channels_with_ids({1, 2, 10})),
            R"(SELECT tstamp, "channel01", "channel02", "channel10" FROM data)");
  // The columns keep the list's order, unsorted. The sign fills one of the two places, so -5 gets
  // no zero while 0 becomes 00; two is a minimum width, so 100 stays whole.
  EXPECT_EQ(build_data_query(channels_with_ids({7, 100, -5, 0})),
            R"(SELECT tstamp, "channel07", "channel100", "channel-5", "channel00" FROM data)");
}

TEST(ReadMeasurements, SelectsThreeDigitAndNegativeChannelColumns) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", {{7, "Depth", "m"}, {100, "Pressure", "dbar"}, {-5, "Salinity", "PSU"}},
                         {"1000, 1.5, 10.5, 33.0", "2000, NULL, 11.0, 34.25"});
  auto db = open_cast_file(file);
  ASSERT_TRUE(db);
  auto channels = read_channels(db->get());
  ASSERT_TRUE(channels);
  // channelID is the table's key, so SQLite yields the channels in id order.
  ASSERT_EQ(channels->size(), 3u);
  EXPECT_EQ(build_data_query(*channels), R"(SELECT tstamp, "channel-5", "channel07", "channel100" FROM data)");
  auto rows = read_measurements(db->get(), *channels);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].tstamp, 1000);
  // The row was written as depth 1.5, pressure 10.5 and salinity 33.0. Values come back in the
  // order of the channel list passed in, where -5 precedes 7 and 100, so 33.0 leads.
  EXPECT_EQ((*rows)[0].values, (std::vector<std::optional<double>>{33.0, 1.5, 10.5}));
  EXPECT_EQ((*rows)[1].values, (std::vector<std::optional<double>>{34.25, std::nullopt, 11.0}));
  // Value lookup by channel id follows the channel list.
  EXPECT_EQ(channel_value(*channels, (*rows)[1].values, true, -5), 34.25);
  EXPECT_EQ(channel_value(*channels, (*rows)[1].values, true, 7), std::nullopt);     // stored NULL
  EXPECT_EQ(channel_value(*channels, (*rows)[1].values, false, 100), std::nullopt);  // not found
  EXPECT_EQ(channel_value(*channels, (*rows)[1].values, true, 8), std::nullopt);     // no such channel
}

TEST(ChannelValue, TakesTheFirstChannelWithTheId) {
  auto channels = channels_with_ids({3, 5, 3});
  std::vector<std::optional<double>> values{1.0, 2.0, 3.0};
  // Id 3 stands at index 0 and again at index 2; the first match wins, giving 1.0 and not 3.0.
  EXPECT_EQ(channel_value(channels, values, true, 3), 1.0);
}

TEST(ReadChannels, EmptyChannelsTableGivesEmptyListAndTstampOnlyRows) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", {}, {"5", "6"});
  auto db = open_cast_file(file);
  ASSERT_TRUE(db);
  auto channels = read_channels(db->get());
  ASSERT_TRUE(channels);
  EXPECT_TRUE(channels->empty());
  // With no channels the query reads tstamp alone, so each row still arrives, with its timestamp
  // and an empty value list.
  auto rows = read_measurements(db->get(), *channels);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].tstamp, 6);
  EXPECT_TRUE((*rows)[1].values.empty());
}

TEST(ReadChannels, ConvertsEveryAcceptedStorageClass) {
  TempFolder dir;
  auto file = dir / "c.rsk";
  // Channel 1 is ordinary, channel 2 has nothing but its key, and channel 3 has flags other than 0
  // and 1. The data row joins a NULL timestamp to an INTEGER, a REAL and a NULL measurement.
  exec_sql(file, std::string(testing::channels_table_sql) +
                     "INSERT INTO Channels VALUES (1, 'temp14', 'Temperature', '°C', 0, 1);"
                     "INSERT INTO Channels VALUES (2, NULL, NULL, NULL, NULL, NULL);"
                     "INSERT INTO Channels VALUES (3, 'x', 'X', '', 2, -1);"
                     "CREATE TABLE data (tstamp INTEGER, channel01 INTEGER, channel02 REAL, channel03);"
                     "INSERT INTO data VALUES (NULL, 12, 1.25, NULL);");
  auto db = open_cast_file(file);
  ASSERT_TRUE(db);
  auto channels = read_channels(db->get());
  ASSERT_TRUE(channels) << channels.error().message;
  ASSERT_EQ(channels->size(), 3u);
  EXPECT_EQ((*channels)[0], (RskChannel{1, "temp14", "Temperature", "°C", false, true}));
  // A channel without any names stays in the list, and its column is still selected.
  EXPECT_EQ((*channels)[1], (RskChannel{2, {}, {}, {}, {}, {}}));
  // Flags are read as zero or nonzero: 2 and -1 both come back true, where a comparison with 1
  // would give false.
  EXPECT_EQ((*channels)[2].is_derived, true);
  EXPECT_EQ((*channels)[2].is_visible, true);
  // Empty units text stays an empty string, distinct from the NULL units of channel 2, which come
  // back without a value.
  EXPECT_EQ((*channels)[2].units, "");
  auto rows = read_measurements(db->get(), *channels);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  // A NULL timestamp is accepted and the row is kept without a time; a REAL or TEXT one fails the
  // read, as the refused cases below show.
  EXPECT_EQ((*rows)[0].tstamp, std::nullopt);
  ASSERT_EQ((*rows)[0].values.size(), 3u);
  ASSERT_TRUE((*rows)[0].values[0]);
  EXPECT_EQ(*(*rows)[0].values[0], 12.0);  // INTEGER read as a float
  EXPECT_EQ((*rows)[0].values[1], 1.25);
  EXPECT_EQ((*rows)[0].values[2], std::nullopt);
}

// Each refused cell fails the whole read with DataError, at the query that reads it.
struct RefusedCase {
  const char* name;
  // Runs after the shared Channels table has been created, so a case may drop that table and make
  // its own.
  const char* channels_rows;  // INSERT statements into Channels
  const char* data_rows;      // INSERT statements into data(tstamp, channel01)
  // True when read_channels must fail; false when it must succeed and read_measurements must fail.
  bool fails_at_channels;
  const char* message_part;
};

class RefusedStorage : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedStorage, FailsTheWholeReadWithDataError) {
  const RefusedCase& c = GetParam();
  TempFolder dir;
  auto file = dir / "c.rsk";
  // The data columns have no declared type, so SQLite converts nothing and each value keeps the
  // storage class it was inserted with.
  exec_sql(file, std::string(testing::channels_table_sql) + c.channels_rows + "CREATE TABLE data (tstamp, channel01);" +
                     c.data_rows);
  auto db = open_cast_file(file);
  ASSERT_TRUE(db);
  auto channels = read_channels(db->get());
  if (c.fails_at_channels) {
    ASSERT_FALSE(channels);
    EXPECT_EQ(channels.error().kind, AppError::Kind::DataError);
    EXPECT_THAT(channels.error().message, HasSubstr(c.message_part));
    EXPECT_THAT(channels.error().message, ::testing::StartsWith(in_file(file, "")));
    // Without a channel list there is nothing to build the data query from, so these cases end
    // here.
    return;
  }
  ASSERT_TRUE(channels) << channels.error().message;
  auto rows = read_measurements(db->get(), *channels);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, AppError::Kind::DataError);
  EXPECT_THAT(rows.error().message, HasSubstr(c.message_part));
  EXPECT_THAT(rows.error().message, ::testing::StartsWith(in_file(file, "")));
}

// A valid channel for the cases whose data row is refused, since read_channels has to succeed
// before the data is reached.
constexpr const char* one_channel = "INSERT INTO Channels VALUES (1, 'a', 'Depth', 'm', 0, 1);";
// A valid data row for the cases refused at Channels, so that the error can come only from the
// channel list.
constexpr const char* good_rows = "INSERT INTO data VALUES (1, 0.5);";

// RealTstamp puts a good row before the bad one, so rows already read do not rescue the read.
// ChannelIdBeyond32Bits uses 2^32 + 1, which cut to 32 bits would pass as channel 1. NullChannelId
// and NumericLongName make Channels again without types or a key: an integer key would replace
// NULL with a number, and a TEXT column would store 42 as '42'. In UnitsNotUtf8, c3 opens a
// two-byte sequence that 28 cannot continue.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStorage,
    ::testing::Values(
        RefusedCase{"RealTstamp", one_channel, "INSERT INTO data VALUES (1, 0.5); INSERT INTO data VALUES (2.5, 0.5);",
                    false, "REAL value in column 0 (tstamp)"},
        RefusedCase{"TextTstamp", one_channel, "INSERT INTO data VALUES ('x', 0.5);", false, "TEXT value in column 0"},
        RefusedCase{"TextMeasurement", one_channel, "INSERT INTO data VALUES (1, 'deep');", false,
                    "TEXT value in column 1 (channel01)"},
        RefusedCase{"BlobMeasurement", one_channel, "INSERT INTO data VALUES (1, x'00');", false, "BLOB value"},
        RefusedCase{"NullChannelId",
                    "DROP TABLE Channels;"
                    "CREATE TABLE Channels (channelID, shortName, longName, units, isDerived, isVisible);"
                    "INSERT INTO Channels VALUES (NULL, 'a', 'Depth', 'm', 0, 1);",
                    good_rows, true, "NULL value in column 0 (channelID)"},
        RefusedCase{"ChannelIdBeyond32Bits", "INSERT INTO Channels VALUES (4294967297, 'a', 'Depth', 'm', 0, 1);",
                    good_rows, true, "4294967297"},
        RefusedCase{"NumericLongName",
                    "DROP TABLE Channels;"
                    "CREATE TABLE Channels (channelID, shortName, longName, units, isDerived, isVisible);"
                    "INSERT INTO Channels VALUES (1, 'a', 42, 'm', 0, 1);",
                    good_rows, true, "INTEGER value in column 2 (longName)"},
        RefusedCase{"BlobUnits", "INSERT INTO Channels VALUES (1, 'a', 'Depth', x'6d', 0, 1);", good_rows, true,
                    "BLOB value in column 3 (units)"},
        RefusedCase{"UnitsNotUtf8", "INSERT INTO Channels VALUES (1, 'a', 'Depth', CAST(x'c328' AS TEXT), 0, 1);",
                    good_rows, true, "not valid UTF-8"},
        RefusedCase{"RealIsDerived", "INSERT INTO Channels VALUES (1, 'a', 'Depth', 'm', 0.5, 1);", good_rows, true,
                    "REAL value in column 4 (isDerived)"},
        RefusedCase{"TextIsVisible", "INSERT INTO Channels VALUES (1, 'a', 'Depth', 'm', 0, 'yes');", good_rows, true,
                    "TEXT value in column 5 (isVisible)"}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

TEST(OpenCastFile, MissingPathIsAnIoErrorAndNothingIsCreated) {
  TempFolder dir;
  auto file = dir / "absent.rsk";
  auto db = open_cast_file(file.string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), AppError::io(in_file(file, "unable to open database file")));
  // SQLite's default open flags create a missing database, so the error alone would not show that
  // the folder was left as it was.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(OpenCastFile, AFileUriIsAFileNameNotOptions) {
  TempFolder dir;
  auto file = write_cast(dir / "good.rsk", {{6, "Depth", "m"}}, {"1, 0.5"});
  // As a URI this would open the cast with the options after "?"; as a name it names no file.
  for (const std::string& path : {"file:" + file.string() + "?mode=rw", "file:" + file.string()}) {
    auto db = open_cast_file(path);
    ASSERT_FALSE(db) << path;
    EXPECT_EQ(db.error(), AppError::io(in_file(path, "unable to open database file")));
  }
  // The same cast opens by its plain path, so the refusals above are due to the prefix and not to
  // the file.
  auto db = open_cast_file(file.string());
  ASSERT_TRUE(db);
  EXPECT_TRUE(read_channels(db->get()));
  // Bytes that a URI gives a meaning of their own stay part of the name.
  auto odd = write_cast(dir / "a?mode=rw#b%41.rsk", {{6, "Depth", "m"}}, {"1, 0.5"});
  // Read as a URI, this name would end at the question mark, the hash would start a fragment and
  // %41 would turn into the letter A, so a different file would be looked for.
  auto opened = open_cast_file(odd.string());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(read_channels(opened->get()));
}

TEST(OpenCastFile, TheCastIsOpenedReadOnly) {
  TempFolder dir;
  auto file = write_cast(dir / "good.rsk", {{6, "Depth", "m"}}, {"1, 0.5"});
  auto db = open_cast_file(file.string());
  ASSERT_TRUE(db);
  // SQLite answers 1 for read-only, 0 for writable and -1 for a database name it does not know, so
  // only an exact 1 will do.
  EXPECT_EQ(sqlite3_db_readonly(db->get(), "main"), 1);
}

TEST(OpenCastFile, DirectoryIsAnIoError) {
  TempFolder dir;
  auto db = open_cast_file(dir.path().string());
  ASSERT_FALSE(db);
  // A directory is refused at the open, as a missing path is, but with a different SQLite text.
  EXPECT_EQ(db.error(), AppError::io(in_file(dir.path(), "disk I/O error")));
}

TEST(OpenCastFile, FileThatIsNotADatabaseFailsAtTheChannelQuery) {
  TempFolder dir;
  auto file = dir / "notes.rsk";
  std::ofstream(file) << "this is a text file, long enough to have a header of its own, not SQLite.\n"
                      << std::string(200, 'x');
  auto db = open_cast_file(file.string());
  // SQLite checks a file's header only when a statement first needs it, so the open succeeds and
  // the failure shows at the channel query.
  ASSERT_TRUE(db);
  auto channels = read_channels(db->get());
  ASSERT_FALSE(channels);
  // This message names the file without its folder, unlike the other errors here, which begin with
  // the full path.
  EXPECT_EQ(channels.error(), AppError::data("notes.rsk is not an RSK cast: file is not a database"));
}

TEST(ReadMeasurements, TablesBesideTriggersOfTheirNamesAreRead) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", {{6, "Depth", "m"}}, {"1, 0.5"});
  // SQLite lets a trigger share a table's name and lists both in its schema table, so a lookup
  // there by name alone could find the trigger. The second name also differs from Channels in
  // case, which SQLite ignores in names.
  exec_sql(file,
           "CREATE TABLE log (x); CREATE TRIGGER data AFTER INSERT ON log BEGIN SELECT 1; END;"
           "CREATE TRIGGER channels AFTER INSERT ON log BEGIN SELECT 1; END;");
  auto db = open_cast_file(file);
  ASSERT_TRUE(db);
  auto channels = read_channels(db->get());
  ASSERT_TRUE(channels) << channels.error().message;
  auto rows = read_measurements(db->get(), *channels);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->size(), 1u);
}

TEST(ReadMeasurements, MissingTablesAndColumnsAreDataErrors) {
  TempFolder dir;
  auto file = dir / "c.rsk";
  exec_sql(file, std::string(testing::channels_table_sql) +
                     "INSERT INTO Channels VALUES (1, 'a', 'Depth', 'm', 0, 1);"
                     "INSERT INTO Channels VALUES (2, 'b', 'Pressure', 'dbar', 0, 1);");
  // A cast is opened as a file that does not change while it is read, so each state of the file
  // is read through a connection of its own.
  auto measurements_error = [&] {
    auto db = open_cast_file(file);
    EXPECT_TRUE(db);
    auto channels = read_channels(db->get());
    EXPECT_TRUE(channels);
    return read_measurements(db->get(), *channels).error();
  };
  // Channels lists two channels, so the query asks for tstamp, channel01 and channel02, but there
  // is no table yet to take them from.
  EXPECT_EQ(measurements_error(), AppError::data(in_file(file, "no such table: data")));
  // Both with and without rows: a double-quoted name that matches no column must not turn into a
  // text literal.
  exec_sql(file, "CREATE TABLE data (tstamp INTEGER, channel01 REAL);");
  // With no rows no cell is read, so a check of storage classes could not notice the missing
  // column.
  EXPECT_EQ(measurements_error(), AppError::data(in_file(file, "no such column: channel02")));
  exec_sql(file, "INSERT INTO data VALUES (1, 0.5);");
  // With a row, a literal would arrive as the text channel02 and be reported as a wrong storage
  // class, not as a missing column.
  EXPECT_EQ(measurements_error(), AppError::data(in_file(file, "no such column: channel02")));
  exec_sql(file, "DROP TABLE data; CREATE TABLE data (channel01 REAL, channel02 REAL);");
  // Both channel columns exist now, so tstamp is the only name left to fail.
  EXPECT_EQ(measurements_error(), AppError::data(in_file(file, "no such column: tstamp")));
}

TEST(ReadChannels, MissingChannelColumnIsADataError) {
  TempFolder dir;
  auto file = dir / "c.rsk";
  exec_sql(file,
           "CREATE TABLE Channels (channelID INTEGER, shortName TEXT, longName TEXT, units TEXT, isDerived INTEGER);");
  auto db = open_cast_file(file);
  ASSERT_TRUE(db);
  // The table has no rows, so the missing column must be reported even when there is no channel to
  // read; an empty list would hide it.
  EXPECT_EQ(read_channels(db->get()).error(), AppError::data(in_file(file, "no such column: isVisible")));
}

}  // namespace
}  // namespace brinewell::ctd
