// The reference-file list: both forms of an element, final names, and the reader's messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/splashscreen/http_status.hpp"
#include "src/splashscreen/resource_config.hpp"
#include "src/splashscreen/resource_error.hpp"
#include "tests/splashscreen/download_fixture.hpp"

namespace brinewell {
namespace {

using ::testing::HasSubstr;
using testing::write_file;
namespace fs = std::filesystem;

// Feeds TOML texts to the resource list loader and checks the entries or the error text that come
// back, then does the same for the path, error and HTTP status helpers. The load() helper writes
// its text under the name the loader looks for, so each call replaces the previous list. The
// member folder_ must stay declared before dir_, which is initialised from it.
class ResourceConfigTest : public ::testing::Test {
 protected:
  Result<std::vector<ResourceEntry>> load(const std::string& text) {
    write_file(dir_ / "taxdb_config.toml", text);
    return load_resource_config(dir_);
  }
  testing::TempFolder folder_{"brinewell-config-"};
  fs::path dir_ = folder_.path();
};

TEST_F(ResourceConfigTest, BothFormsLoadInOrderAndUnknownKeysAreIgnored) {
  auto entries = load(R"(
title = "reference files"
[owner]
name = "lab"

[[resource]]
file_name = "taxDB.gz"
file_url = "https://example.invalid/taxDB.gz"
checksum_compressed = "aa"
checksum_decompressed = ""
compressed = true
mirror = "ignored"

[[resource]]
file_name = "database.kdb.counts.gz"
file_url = "u2"
checksum_compressed = ""
checksum_decompressed = "bb"
compressed = true
)");
  ASSERT_TRUE(entries) << entries.error();
  std::vector<ResourceEntry> expected = {
      {"taxDB.gz", "https://example.invalid/taxDB.gz", (dir_ / "taxDB").string(), "aa", "", true},
      {"database.kdb.counts.gz", "u2", (dir_ / "database.kdb.counts").string(), "", "bb", true},
  };
  EXPECT_EQ(entries.value(), expected);

  // One list may mix both forms. The array form goes by position: file name, address, compressed
  // checksum, decompressed checksum, compressed flag.
  auto inline_form = load(R"(resource = [
  { file_name = "a.gz", file_url = "u", checksum_compressed = "", checksum_decompressed = "", compressed = false, extra = 1 },
  ["b.gz", "v", "C", "D", true, "values after the fifth are ignored"],
])");
  ASSERT_TRUE(inline_form) << inline_form.error();
  ASSERT_EQ(inline_form->size(), 2u);
  // With compressed false the .gz ending stays in the final name.
  EXPECT_EQ(inline_form->at(0).final_path, (dir_ / "a.gz").string());
  EXPECT_EQ(inline_form->at(1), (ResourceEntry{"b.gz", "v", (dir_ / "b").string(), "C", "D", true}));

  // An empty list is valid and gives no entries, unlike a text without the resource key, which is
  // an error.
  auto empty = load("resource = []\nother = 1\n");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(ResourceConfigTest, FinalNames) {
  // Endings are stripped only for compressed entries, and repeatedly, so database.idx.gz.gz
  // becomes database.idx. The match is case-sensitive and needs the dot, which leaves a.GZ and gz
  // as they are.
  struct Case {
    std::string file_name;
    bool compressed;
    std::string final_name;
  } cases[] = {
      {"taxDB.gz", true, "taxDB"},
      {"database.kdb.counts.gz", true, "database.kdb.counts"},
      {"database.idx.gz.gz", true, "database.idx"},
      {".gz", true, ""},
      {"x.gz", false, "x.gz"},
      {"plain.bin", true, "plain.bin"},
      {"a.GZ", true, "a.GZ"},
      {"gz", true, "gz"},
  };
  for (const auto& c : cases) {
    ResourceEntry e = final_resource_paths({c.file_name, "u", "", "", c.compressed}, dir_);
    // For .gz the final name is empty, and joining it to the folder gives the folder path with a
    // trailing separator.
    EXPECT_EQ(e.final_path, (dir_ / c.final_name).string()) << c.file_name;
    EXPECT_EQ(e.file_name, c.file_name);
  }
}

TEST_F(ResourceConfigTest, ReaderMessages) {
  // Holds the first two fields, so that each case using it adds the others and goes wrong in just
  // one place.
  const std::string entry_head = "[[resource]]\nfile_name = \"a.gz\"\nfile_url = \"u\"\n";
  struct Case {
    std::string text;
    // Each part must occur somewhere in the message, which leaves the rest of the parser's wording
    // free.
    std::vector<std::string> parts;
  } cases[] = {
      {"resource = [\n  { file_name = \"a\" \n", {"line 2", "column"}},
      {"title = 1\n", {"missing field `resource`"}},
      {entry_head + "checksum_compressed = \"\"\ncompressed = true\n", {"missing field `checksum_decompressed`"}},
      {"[[resource]]\nfile_name = \"a\"\nfile_name = \"b\"\n", {"line 3"}},
      {entry_head + "checksum_compressed = \"\"\nchecksum_decompressed = \"\"\ncompressed = \"true\"\n",
       {"invalid type: string \"true\", expected a boolean"}},
      {entry_head + "checksum_compressed = 5\nchecksum_decompressed = \"\"\ncompressed = true\n",
       {"invalid type: integer `5`, expected a string"}},
      {"resource = [5]\n", {"invalid type: integer `5`, expected struct ResourceTomlEntry"}},
      {"resource = \"all\"\n", {"invalid type: string \"all\", expected a sequence"}},
      {"resource = [[\"a\", \"b\", \"c\"]]\n", {"invalid length 3, expected struct ResourceTomlEntry with 5 elements"}},
      {"resource = [[\"a\", \"b\", \"c\", \"d\", 1]]\n", {"invalid type: integer `1`, expected a boolean"}},
  };
  for (const auto& c : cases) {
    auto r = load(c.text);
    ASSERT_FALSE(r) << c.text;
    for (const auto& part : c.parts) EXPECT_THAT(r.error(), HasSubstr(part)) << c.text;
  }
}

TEST_F(ResourceConfigTest, FileSystemMessages) {
  auto missing = load_resource_config(dir_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Config file not found at " + (dir_ / "taxdb_config.toml").string());

  // A directory under the config file's name exists but cannot be read as a file, so the error
  // must be the system's and not the "not found" text.
  fs::create_directories(dir_ / "taxdb_config.toml");
  auto directory = load_resource_config(dir_);
  ASSERT_FALSE(directory);
  EXPECT_THAT(directory.error(), HasSubstr("Is a directory"));
  // The directory has to go first, since load() could not open a file for writing under the same
  // name.
  fs::remove(dir_ / "taxdb_config.toml");

  // The bytes FF and FE never occur in UTF-8, and the loader must answer with this exact text
  // instead of a TOML syntax message.
  auto not_utf8 = load("title = \"\xff\xfe\"\nresource = []\n");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "stream did not contain valid UTF-8");
}

TEST(ResourceError, DebugFormEscapes) {
  EXPECT_EQ(debug_form(ResourceError::path_resolution("no home")), "PathResolution(\"no home\")");
  EXPECT_EQ(debug_form(ResourceError::other(std::string("a\"b\\c\nd\re\tf\0g\x01h\x7f", 16) + "é")),
            "Other(\"a\\\"b\\\\c\\nd\\re\\tf\\0g\\u{1}h\\u{7f}é\")");
}

TEST(HttpStatusText, ReasonPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(425), "425 Too Early");
  // No reason phrase is registered for 599, so the number is kept and a placeholder follows it.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace brinewell
