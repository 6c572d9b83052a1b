// resources_in_place through the dispatcher: which files of the list are not yet usable, read from
// the folder without a request, a download or a change.
#include <gtest/gtest.h>

#include "tests/splashscreen/download_fixture.hpp"

namespace brinewell {
namespace {

using namespace testing;

class ResourcesInPlace : public DownloadFixture {
 protected:
  Reply check() { return call(app_, "resources_in_place", nullptr); }
};

TEST_F(ResourcesInPlace, NamesTheFilesWhoseFinalFileIsMissingInListOrder) {
  std::string raw = sample_data(1000);
  ResourceTomlEntry plain{"names.txt", serve_file("names.txt", {}), "", "", false};
  write_list({gz_entry("database.kdb.gz", raw), plain, gz_entry("taxDB.gz", raw)});

  struct Case {
    const char* what;
    std::vector<std::string> present;
    nlohmann::json missing;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, {"database.kdb.gz", "names.txt", "taxDB.gz"}},
      // only the downloads, or only leftovers, are not usable files
      {"downloads not unpacked",
       {"database.kdb.gz", "taxDB.gz", "names.txt_unchecked"},
       {"database.kdb.gz", "names.txt", "taxDB.gz"}},
      {"one final file", {"taxDB", "database.kdb_unchecked"}, {"database.kdb.gz", "names.txt"}},
      // the sequence command has unpacked the downloads again and removed them
      {"every final file, without the downloads", {"database.kdb", "names.txt", "taxDB"}, nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(resources_))
      if (entry.path().filename() != "taxdb_config.toml") fs::remove_all(entry.path());
    for (const auto& name : c.present) write_file(resources_ / name, "in place");
    auto before = listing(resources_);
    Reply reply = check();
    ASSERT_TRUE(reply.ok) << c.what << ": " << reply.raw;
    EXPECT_EQ(reply.value, c.missing) << c.what;
    EXPECT_EQ(listing(resources_), before) << c.what << ": the folder is left as it was";
  }
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(app_->events_of("main").empty());
}

TEST_F(ResourcesInPlace, FailsWithTheTextsOfTheDownloadCommand) {
  Reply missing_list = check();
  EXPECT_FALSE(missing_list.ok);
  EXPECT_EQ(missing_list.value,
            "Could not load resource config: Config file not found at " + (resources_ / "taxdb_config.toml").string());
  EXPECT_FALSE(fs::exists(resources_)) << "the check creates no folder";

  app_->set_resource_dir_error(std::string("no home"));
  EXPECT_EQ(check().value, "Failed to get resource dir: PathResolution(\"no home\")");
}

}  // namespace
}  // namespace brinewell
