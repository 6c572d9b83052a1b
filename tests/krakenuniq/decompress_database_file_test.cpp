/*
 * Checks how a ".gz" file beside a database file is unpacked over it, using real files in
 * temporary folders. The decompress_database_file tests write a target and its ".gz" partner, then
 * compare bytes and folder listings: success replaces the target and removes the ".gz" file,
 * failure leaves both as they were and adds nothing. The UnpackedDatabaseCheck tests skip the disk
 * step and feed bytes straight to the check under a chosen memory limit. The last test pins how
 * the database paths are joined and turned into text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "src/krakenuniq/database_paths.hpp"
#include "src/krakenuniq/decompress_database_file.hpp"
#include "src/krakenuniq/unpacked_database_check.hpp"
#include "tests/krakenuniq/fixtures.hpp"

namespace brinewell::krakenuniq {
namespace {

using testing::TempDir;

// Sorted because a directory iterator gives entries in no fixed order. Every entry is listed,
// whatever its name, so comparing the whole list also shows that no temporary copy was left.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// No ".gz" file counts as success whether or not the target exists. A missing target is not
// reported here, nor created; the load that comes later has to notice it.
TEST(DecompressDatabaseFile, NothingToDoWithoutAGzipFile) {
  TempDir dir;
  testing::write_file(dir.file("taxDB"), "kept");
  EXPECT_TRUE(decompress_database_file(dir.file("taxDB")));
  EXPECT_EQ(testing::read_file(dir.file("taxDB")), "kept");
  EXPECT_TRUE(decompress_database_file(dir.file("absent")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

// Gzip allows several members in a row, and their contents are joined: 6 + 100000 + 0 + 5 bytes
// here. The empty third member must not be taken for the end of the input, or "last\n" would be
// lost. The old target is longer than "first\n", so writing over it in place without truncation
// could leave old bytes behind.
TEST(DecompressDatabaseFile, UnpacksEveryMemberOverTheTargetAndRemovesTheGzipFile) {
  TempDir dir;
  testing::write_file(dir.file("taxDB"), "old contents that are longer than the new ones");
  // A member larger than the input buffer, so that the next one starts in a later read.
  const std::string big(100000, 'b');
  testing::write_file(dir.file("taxDB.gz"), testing::gzip_bytes("first\n") + testing::gzip_bytes(big, 0) +
                                                testing::gzip_bytes("") + testing::gzip_bytes("last\n"));
  ASSERT_TRUE(decompress_database_file(dir.file("taxDB")));
  EXPECT_EQ(testing::read_file(dir.file("taxDB")), "first\n" + big + "last\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taxDB"});
}

// A valid first member is not enough: when a later one is cut off or is no gzip data, the whole
// file fails, although 200000 good bytes were already unpacked by then. An empty ".gz" file fails
// too, instead of giving an empty target.
TEST(DecompressDatabaseFile, FailedUnpackingLeavesTheTargetAsItWas) {
  const std::string big(200000, 'k');
  const std::string whole = testing::gzip_bytes(big, 1);
  struct Case {
    const char* what;
    std::string gz;
  } cases[] = {{"not gzip data", "this is not gzip"},
               {"cut off member", whole.substr(0, whole.size() / 2)},
               {"second member cut off", whole + whole.substr(0, whole.size() / 2)},
               {"garbage after a member", whole + "not a gzip member"},
               {"empty file", ""}};
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir.file("database.kdb"), "trusted");
    testing::write_file(dir.file("database.kdb.gz"), c.gz);
    auto result = decompress_database_file(dir.file("database.kdb"));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, AppError::Kind::Other);
    // Only the start of the message is compared, since the rest differs from case to case. It
    // names the ".gz" file, not the target.
    EXPECT_TRUE(result.error().message.starts_with("Failed to decompress " + dir.file("database.kdb.gz") + ": "))
        << result.error().message;
    EXPECT_EQ(testing::read_file(dir.file("database.kdb")), "trusted") << c.what;
    // Exactly two names: the ".gz" file stays, so the next call meets the same input, and the
    // partial output is gone.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"database.kdb", "database.kdb.gz"})) << c.what;
  }
}

// With k = 5 and one record, database.kdb takes 240 header bytes plus one record of 2 key bytes
// and 4 taxon bytes, 246 in all. database.idx takes 8 bytes plus 1025 offsets of 8 bytes, 8208 in
// all. The cut and extended cases below rely on these sizes.
testing::TinyDatabase one_kmer() {
  testing::TinyDatabase db;
  db.kmers = {{"ACGTA", 7}};
  return db;
}

// All the ".gz" files here are valid gzip, so the refusals come from what they unpack to. A bad
// copy has to be caught before it takes the place of a file that still loads.
TEST(DecompressDatabaseFile, ACopyTheLoadWouldRefuseNeverReplacesTheFile) {
  // A good database, and the unpacked forms of bad ".gz" files beside it.
  TempDir good;
  one_kmer().write(good.path());
  const std::string kdb = testing::read_file(good.file("database.kdb"));
  const std::string idx = testing::read_file(good.file("database.idx"));  // 5-base minimizers
  // 64 MiB of zeros make a small ".gz" file, yet unpack to far more than either header accounts
  // for.
  std::string zeros(64 << 20, '\0');
  std::string index_of_zeros = "KRAKIDX";
  // 4^8 = 65536 bins and one closing offset, 8 bytes each, give 524296; the 8 bytes of "KRAKIDX"
  // and the length make 524304.
  index_of_zeros.push_back(8);  // 8-base minimizers: 524304 bytes
  struct Case {
    const char* name;
    const char* target;
    std::string unpacked;
    std::string error;
  };
  // Errors that begin with the target's name are completed with its full path in the loop; the
  // others are compared as they stand. Dropping 6 bytes from database.kdb removes its only record,
  // hence "0 bytes of records", while adding 6 goes one record past the announced size.
  const Case cases[] = {
      {"zeros for an index", "database.idx", zeros, "Illegal Kraken DB index format"},
      {"an index that goes on past its size", "database.idx", index_of_zeros + zeros,
       "database.idx: it unpacks to more than the 524304 bytes its header gives"},
      {"an index cut short", "database.idx", idx.substr(0, idx.size() - 8),
       "database.idx: an index of 5-base minimizers takes " + std::to_string(idx.size()) +
           " bytes, but the file holds " + std::to_string(idx.size() - 8)},
      {"an index too short for its header", "database.idx", "KRAK", "Index file too short"},
      {"zeros for a database", "database.kdb", zeros, "DB in improper format. Found " + std::string(8, '\0')},
      {"a database with a record too many", "database.kdb", kdb + std::string(6, '\1'),
       "database.kdb: it unpacks to more than the " + std::to_string(kdb.size()) + " bytes its header gives"},
      {"a database cut short", "database.kdb", kdb.substr(0, kdb.size() - 6),
       "database.kdb: the header announces 1 records of 6 bytes, but the file holds 0 bytes of records"},
      // The taxonomy and the counts are read as the taxonomy's load reads them.
      {"counts that are no numbers", "database.kdb.counts", "1\t5\n2\tmany\n",
       "database.kdb.counts: invalid digit found in string"},
      {"a taxonomy that is not UTF-8", "taxDB", "1\t1\troot\tno rank\n2\t1\t\xff\tgenus\n",
       "taxDB: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    one_kmer().write(dir.path());
    const std::string target = dir.file(c.target);
    const std::string before = testing::read_file(target);
    const std::string gz = testing::gzip_bytes(c.unpacked, 1);
    testing::write_file(target + ".gz", gz);
    auto result = decompress_database_file(target);
    ASSERT_FALSE(result);
    // The loader's own messages name the file as the load would.
    std::string expected = c.error;
    if (expected.starts_with(c.target)) expected = target + expected.substr(std::string(c.target).size());
    EXPECT_EQ(result.error().message, "Failed to decompress " + target + ".gz: " + expected);
    EXPECT_EQ(testing::read_file(target), before);
    EXPECT_EQ(testing::read_file(target + ".gz"), gz);
    // The ".gz" name falls at a different place for each target, so the list is sorted again to
    // match names_in.
    std::vector<std::string> names = {"database.idx", "database.kdb", "database.kdb.counts", "taxDB",
                                      std::string(c.target) + ".gz"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names);  // no copy left behind
  }
  // Good copies still replace their files and the ".gz" files go.
  TempDir dir;
  one_kmer().write(dir.path());
  testing::write_file(dir.file("database.kdb.gz"), testing::gzip_bytes(kdb));
  testing::write_file(dir.file("database.idx.gz"), testing::gzip_bytes(idx));
  ASSERT_TRUE(decompress_database_file(dir.file("database.kdb")));
  ASSERT_TRUE(decompress_database_file(dir.file("database.idx")));
  EXPECT_EQ(testing::read_file(dir.file("database.kdb")), kdb);
  EXPECT_EQ(testing::read_file(dir.file("database.idx")), idx);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"database.idx", "database.kdb", "database.kdb.counts", "taxDB"}));
}

// Each file is read whole by the load: one that unpacks to more than the machine's memory is
// refused as it unpacks, before it is written out whole.
TEST(UnpackedDatabaseCheck, NoFileUnpacksBeyondTheMemoryAvailable) {
  // The second constructor argument is the number of bytes of memory taken as available. A file of
  // exactly that size passes and one byte less refuses it, so the limit itself is still allowed.
  TempDir good;
  one_kmer().write(good.path());
  for (const char* name : {"database.kdb", "database.idx", "database.kdb.counts", "taxDB"}) {
    SCOPED_TRACE(name);
    std::string whole = testing::read_file(good.file(name));
    // An empty text would also make whole.size() - 1 wrap round to the largest size, and the tight
    // limit would refuse nothing.
    if (whole.empty()) whole = "1\t5\n";  // the fixture's counts may be empty
    const std::string target = good.file(name);
    UnpackedDatabaseCheck room(target, whole.size());
    EXPECT_TRUE(room.take(whole.data(), whole.size()));
    if (std::string_view(name).starts_with("database.") && !std::string_view(name).ends_with(".counts"))
      continue;  // these two are refused from their header, below
    UnpackedDatabaseCheck tight(target, whole.size() - 1);
    auto taken = tight.take(whole.data(), whole.size());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), target + ": it unpacks to more than the " + std::to_string(whole.size() - 1) +
                                 " bytes of memory the machine has available to load it");
  }
  // A header that announces more is refused with its first bytes.
  for (const char* name : {"database.kdb", "database.idx"}) {
    SCOPED_TRACE(name);
    const std::string whole = testing::read_file(good.file(name));
    const std::string target = good.file(name);
    UnpackedDatabaseCheck tight(target, whole.size() - 1);
    // 200 bytes are less than the 240-byte header of database.kdb, and still enough to work out
    // the full size: 246 bytes against a limit of 245. For database.idx it is 8208 against 8207.
    auto taken = tight.take(whole.data(), 200);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), target + ": its header gives " + std::to_string(whole.size()) + " bytes, more than the " +
                                 std::to_string(whole.size() - 1) +
                                 " bytes of memory the machine has available to load it");
  }
}

TEST(DecompressDatabaseFile, TargetThatCannotBeCreated) {
  TempDir dir;
  testing::write_file(dir.file("x.gz"), testing::gzip_bytes("data"));
  const std::string target = dir.file("missing-folder/x");
  std::filesystem::create_directory(dir.file("missing-folder"));
  std::filesystem::rename(dir.file("x.gz"), target + ".gz");
  // Read and search rights let the ".gz" file be found and opened, while creating anything in the
  // folder is denied.
  std::filesystem::permissions(dir.file("missing-folder"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto result = decompress_database_file(target);
  // The rights are restored before any check can leave the test, so that the temporary folder can
  // be removed.
  std::filesystem::permissions(dir.file("missing-folder"), std::filesystem::perms::owner_all);
  // Root is not held back by permission bits, so the call would not fail as expected.
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to create " + target + ": Permission denied");
}

// The "." is kept in the joined path, not normalised away, and the same spelling shows up in
// messages. The read files are passed through untouched. A byte that is not UTF-8 becomes U+FFFD
// in the text form, so path_text is for display and cannot always be turned back into the path.
TEST(DatabasePaths, JoinedUnderTheResourcesFolder) {
  auto folder = resources_folder("/res");
  EXPECT_EQ(path_text(folder), "/res/./resources");
  auto paths = resolve_database_paths(folder, {"a.fastq", "b.fastq.gz"});
  EXPECT_EQ(paths.database.kdb, "/res/./resources/database.kdb");
  EXPECT_EQ(paths.database.idx, "/res/./resources/database.idx");
  EXPECT_EQ(paths.database.taxdb, "/res/./resources/taxDB");
  EXPECT_EQ(paths.database.counts, "/res/./resources/database.kdb.counts");
  EXPECT_EQ(paths.files, (std::vector<std::filesystem::path>{"a.fastq", "b.fastq.gz"}));
  EXPECT_EQ(path_text(std::filesystem::path("/r\xff/x")), "/r\xEF\xBF\xBD/x");
}

}  // namespace
}  // namespace brinewell::krakenuniq
