/*
 * Runs decompress_database_file on gzip files built in a temporary folder and compares the folder
 * before and after. The function takes the target's path and looks for the same path with ".gz"
 * added. On success the target holds the unpacked data and the gzip file is gone; on failure both
 * files stay as they were and the error names the path concerned. The last test covers how the
 * database paths are joined and turned into text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "src/krakenuniq/database_paths.hpp"
#include "src/krakenuniq/decompress_database_file.hpp"
#include "tests/sequence/fixtures.hpp"

namespace brinewell::krakenuniq {
namespace {

using testing::TempDir;

// Sorted because directory_iterator promises no order. Comparing the whole list also catches
// temporary files left behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DecompressDatabaseFile, NothingToDoWithoutAGzipFile) {
  TempDir dir;
  testing::write_file(dir.file("taxDB"), "kept");
  EXPECT_TRUE(decompress_database_file(dir.file("taxDB")));
  EXPECT_EQ(testing::read_file(dir.file("taxDB")), "kept");
  // A missing gzip file counts as success even when the target is missing too, and no empty target
  // is created.
  EXPECT_TRUE(decompress_database_file(dir.file("absent")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

TEST(DecompressDatabaseFile, UnpacksEveryMemberOverTheTargetAndRemovesTheGzipFile) {
  TempDir dir;
  testing::write_file(dir.file("taxDB"), "old contents that are longer than the new ones");
  // A member larger than the input buffer, so that the next one starts in a later read.
  const std::string big(100000, 'b');
  // Four members become one file: 6 + 100000 + 0 + 5 = 100011 bytes. The empty member adds nothing
  // but must not be taken for the end of the data.
  testing::write_file(dir.file("taxDB.gz"), testing::gzip_member("first\n") + testing::gzip_member(big, 0) +
                                                testing::gzip_member("") + testing::gzip_member("last\n"));
  ASSERT_TRUE(decompress_database_file(dir.file("taxDB")));
  EXPECT_EQ(testing::read_file(dir.file("taxDB")), "first\n" + big + "last\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taxDB"});
}

TEST(DecompressDatabaseFile, FailedUnpackingLeavesTheTargetAsItWas) {
  const std::string big(200000, 'k');
  const std::string whole = testing::gzip_member(big, 1);
  struct Case {
    const char* what;
    std::string gz;
  } cases[] = {{"not gzip data", "this is not gzip"},
               {"cut off member", whole.substr(0, whole.size() / 2)},
               {"second member cut off", whole + whole.substr(0, whole.size() / 2)},
               {"garbage after a member", whole + "not a gzip member"},
               {"empty file", ""}};
  // In the third and fourth cases a complete member of 200000 bytes comes before the fault, so the
  // target must stay untouched even after much valid output. An empty gzip file is an error, not
  // an empty result.
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir.file("database.kdb"), "trusted");
    testing::write_file(dir.file("database.kdb.gz"), c.gz);
    auto result = decompress_database_file(dir.file("database.kdb"));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, AppError::Kind::Other);
    EXPECT_TRUE(result.error().message.starts_with("Failed to decompress " + dir.file("database.kdb.gz") + ": "))
        << result.error().message;
    EXPECT_EQ(testing::read_file(dir.file("database.kdb")), "trusted") << c.what;
    // The gzip file is kept for another try, and no partly unpacked file lies beside it.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"database.kdb", "database.kdb.gz"})) << c.what;
  }
}

TEST(DecompressDatabaseFile, TargetThatCannotBeCreated) {
  TempDir dir;
  testing::write_file(dir.file("x.gz"), testing::gzip_member("data"));
  const std::string target = dir.file("missing-folder/x");
  std::filesystem::create_directory(dir.file("missing-folder"));
  std::filesystem::rename(dir.file("x.gz"), target + ".gz");
  // Read and execute rights still let the gzip file be opened, but no new entry can be made in the
  // folder, so the call fails on creating its output.
  std::filesystem::permissions(dir.file("missing-folder"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);
  auto result = decompress_database_file(target);
  // Restored before the skip and the assertions, which may leave the test early, so that the
  // folder can be emptied again.
  std::filesystem::permissions(dir.file("missing-folder"), std::filesystem::perms::owner_all);
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to create " + target + ": Permission denied");
}

TEST(DatabasePaths, JoinedUnderTheResourcesFolder) {
  auto folder = resources_folder("/res");
  // The "." in the middle stays: the path is joined, not normalised.
  EXPECT_EQ(path_text(folder), "/res/./resources");
  auto paths = resolve_database_paths(folder, {"a.fastq", "b.fastq.gz"});
  EXPECT_EQ(paths.database.kdb, "/res/./resources/database.kdb");
  EXPECT_EQ(paths.database.idx, "/res/./resources/database.idx");
  EXPECT_EQ(paths.database.taxdb, "/res/./resources/taxDB");
  EXPECT_EQ(paths.database.counts, "/res/./resources/database.kdb.counts");
  // The input files are passed through as given and are not placed under the resources folder.
  EXPECT_EQ(paths.files, (std::vector<std::filesystem::path>{"a.fastq", "b.fastq.gz"}));
  // The byte FF cannot occur in UTF-8, so the text shows U+FFFD for it, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(path_text(std::filesystem::path("/r\xff/x")), "/r\xEF\xBF\xBD/x");
}

}  // namespace
}  // namespace brinewell::krakenuniq
