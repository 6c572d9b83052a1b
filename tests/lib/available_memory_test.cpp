// The memory the machine can still give, read from fixture files laid out as /proc and the
// cgroup file system lay them out.
#include <gtest/gtest.h>

#include <fstream>

#include "base/available_memory.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell {
namespace {

// Creates missing parent folders, so a case can name a deep path directly, and replaces old
// content, so the same file can be rewritten for each case.
void put(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(AvailableMemory, TheLeastOfTheMachineAndEveryGroupLimitAbove) {
  testing::TempFolder dir;
  const std::string meminfo = dir.file("meminfo"), self = dir.file("cgroup"), root = dir.file("fs");
  put(meminfo, "MemTotal:       16000000 kB\nMemFree:          100 kB\nMemAvailable:    8000000 kB\n");
  struct Case {
    const char* name;
    std::string self;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::uint64_t> room;
  };
  // The expected figure is MemAvailable, not the much smaller MemFree, and a kB in meminfo is 1024
  // bytes.
  const std::uint64_t machine = 8'000'000ull * 1024;
  // Room is the limit less usage, where page cache does not count as usage: 1000000 - (700000 -
  // 300000) = 600000. In the version 1 case total_cache counts and cache does not: 3000000 -
  // (2000000 - 1000000) = 2000000. A group over its limit gives 0, as an unsigned difference must
  // not wrap.
  const Case cases[] = {
      {"no limit (version 2)",
       "0::/user/app\n",
       {{"fs/user/app/memory.max", "max\n"}, {"fs/user/app/memory.current", "5000\n"}},
       machine},
      {"a limit on the group, page cache given back",
       "0::/user/app\n",
       {{"fs/user/app/memory.max", "1000000\n"},
        {"fs/user/app/memory.current", "700000\n"},
        {"fs/user/app/memory.stat", "anon 400000\nfile 300000\n"}},
       600'000},
      {"a tighter limit on a parent group",
       "0::/user/app\n",
       {{"fs/user/app/memory.max", "1000000\n"},
        {"fs/user/app/memory.current", "0\n"},
        {"fs/user/memory.max", "500000\n"},
        {"fs/user/memory.current", "400000\n"}},
       100'000},
      {"a group over its limit", "0::/a\n", {{"fs/a/memory.max", "10\n"}, {"fs/a/memory.current", "20\n"}}, 0},
      {"the memory controller of version 1",
       "4:memory:/box\n0::/\n",
       {{"fs/memory/box/memory.limit_in_bytes", "3000000\n"},
        {"fs/memory/box/memory.usage_in_bytes", "2000000\n"},
        {"fs/memory/box/memory.stat", "cache 5\ntotal_cache 1000000\n"}},
       2'000'000},
      {"no cgroup files at all", "0::/gone\n", {}, machine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Limits left by the previous case would otherwise still apply to the next one.
    std::filesystem::remove_all(root);
    put(self, c.self);
    for (const auto& [file, text] : c.files) put(dir / file, text);
    EXPECT_EQ(available_memory(meminfo, self, root), c.room);
  }
  // Without a meminfo file there is no figure to start from, so the result is empty rather than 0.
  EXPECT_EQ(available_memory(dir.file("none"), dir.file("none"), root), std::nullopt);
  EXPECT_TRUE(available_memory().has_value());  // this machine's
}

}  // namespace
}  // namespace brinewell
