// Read files made to take all memory, through the invoke tool as a separate process under an
// address-space limit of 3 GiB (the figures of the damaged files that ended the application): each
// gets its error and the process ends by itself with its reply.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "tests/krakenuniq/command_harness.hpp"
#include "tests/krakenuniq/fixtures.hpp"
#include "tests/support/invoke_reply.hpp"
#include "tests/support/limited_run.hpp"

namespace brinewell {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::uint64_t kAddressSpace = 3ull << 30;

// A gzip file of `head`, then `repeat` copies of `unit`, deflated as it is written.
void write_gzip(const std::string& path, const std::string& head, const std::string& unit, std::size_t repeat) {
  gzFile out = gzopen(path.c_str(), "wb1");
  ASSERT_NE(out, nullptr);
  gzbuffer(out, 1 << 20);
  gzwrite(out, head.data(), static_cast<unsigned>(head.size()));
  std::string block;
  const std::size_t per_block = std::max<std::size_t>(1, (1 << 20) / unit.size());
  for (std::size_t i = 0; i < per_block; ++i) block += unit;
  for (std::size_t done = 0; done < repeat; done += per_block) {
    const std::size_t n = std::min(per_block, repeat - done);
    ASSERT_EQ(gzwrite(out, block.data(), static_cast<unsigned>(n * unit.size())), static_cast<int>(n * unit.size()));
  }
  ASSERT_EQ(gzclose(out), Z_OK);
}

json args_for(const std::string& file) {
  return {{"file_paths", {file}},
          {"processed_data_id", "11111111-2222-4333-8444-555555555555"},
          {"raw_data_id", "99999999-8888-4777-8666-555555555555"},
          {"user_id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},
          {"org_id", "01234567-89ab-4cde-8f01-23456789abcd"},
          {"sample_id", "fedcba98-7654-4321-8fed-cba987654321"}};
}

TEST(HostileReads, FilesThatWouldTakeAllMemoryFailAndTheProcessLives) {
  if (!testing::address_space_limits_work()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  testing::TempDir dir;
  testing::TinyDatabase db;
  db.kmers = {{"AAAAC", 562}};
  db.taxonomy_lines = {"1\t1\troot\tno rank", "562\t1\tSpecies\tspecies"};
  db.write(dir.path() / "resources");

  // A failed copy: a header, then zeros (a hole, so it takes no disk).
  const std::string zeros = dir.file("zeros.fastq");
  testing::write_file(zeros, "@r1\n");
  ASSERT_EQ(::truncate(zeros.c_str(), 1ll << 30), 0);
  const std::string long_line = dir.file("long_line.fastq.gz");
  write_gzip(long_line, "@r1\n", std::string(1 << 20, 'A'), 2048);  // one line of 2 GiB
  const std::string many = dir.file("many.fastq.gz");
  write_gzip(many, "", "@r\nA\n+\nI\n", 150'000'000);  // 150 million reads in a few MB

  struct Case {
    const char* name;
    std::string file;
    json error;
  };
  const Case cases[] = {
      {"a device that never ends", "/dev/zero", {{"Other", "line 1 of /dev/zero is longer than 67108864 bytes"}}},
      {"zeros after a header", zeros, {{"Other", "line 2 of " + zeros + " is longer than 67108864 bytes"}}},
      {"one line of 2 GiB", long_line, {{"Other", "line 2 of " + long_line + " is longer than 67108864 bytes"}}},
      {"more reads than memory", many, {{"DataError", "not enough memory to hold the reads of " + many}}},
  };
  // Only the end of what is printed is kept: a run that should have failed would print gigabytes.
  auto run_command = [&](const std::string& file) {
    const std::string command = testing::shell_quote(BRINEWELL_INVOKE_TOOL) + " handle_sequence_data --args " +
                                testing::shell_quote(args_for(file).dump()) + " --resource-dir " +
                                testing::shell_quote(dir.path().string()) + " | tail -c 2000";
    return testing::run_limited({"/bin/sh", "-c", command}, kAddressSpace, std::chrono::seconds(240));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_command(c.file);
    ASSERT_TRUE(run.exited) << "timed out: " << run.timed_out << ", signal " << run.signal;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(testing::invoke_reply(run.out), json({{"err", c.error}}));
    std::cout << c.name << ": " << run.seconds << " s, peak " << (run.peak_rss >> 20) << " MiB\n";
  }
  // Fewer reads pass the reading: the engine may still run out of memory (a DataError of its
  // own), but the reply, made while it is sent, never holds its rows, so a run that the engine
  // holds replies whole. Only the end of what is printed is kept here (a reply of gigabytes).
  for (std::size_t reads : {5'000'000u, 3'000'000u}) {
    SCOPED_TRACE(reads);
    const std::string file = dir.file(std::to_string(reads) + ".fastq.gz");
    write_gzip(file, "", "@r\nA\n+\nI\n", reads);
    const std::string command = testing::shell_quote(BRINEWELL_INVOKE_TOOL) + " handle_sequence_data --args " +
                                testing::shell_quote(args_for(file).dump()) + " --resource-dir " +
                                testing::shell_quote(dir.path().string()) + " | tail -c 300";
    auto run = testing::run_limited({"/bin/sh", "-c", command}, kAddressSpace, std::chrono::seconds(240));
    ASSERT_TRUE(run.exited) << "timed out: " << run.timed_out << ", signal " << run.signal;
    const bool whole = run.out.ends_with("\"raw_data_id\":\"99999999-8888-4777-8666-555555555555\"}]}}}\n");
    const auto err = run.out.rfind("{\"err\":");
    if (!whole) {
      ASSERT_NE(err, std::string::npos) << run.out;
      auto reply = nlohmann::json::parse(run.out.substr(err));
      EXPECT_TRUE(reply["err"].value("DataError", "").starts_with("not enough memory ")) << reply.dump();
    }
    std::cout << reads << " reads: " << (whole ? "the whole reply" : run.out.substr(err)) << ", " << run.seconds
              << " s, peak " << (run.peak_rss >> 20) << " MiB\n";
  }
}

}  // namespace
}  // namespace brinewell
