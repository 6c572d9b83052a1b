// Real read files, made outside the project, through the whole command.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "tests/krakenuniq/command_harness.hpp"
#include "tests/krakenuniq/fixtures.hpp"

namespace brinewell {
namespace {

using nlohmann::json;

// Candidates are tried in order, so a folder named by BRINEWELL_REALDATA wins if it has a "fastq"
// folder inside. When none has one, the first candidate comes back all the same, and the skip
// message in SetUp can name a place to look. The two fixed candidates keep the list from being
// empty, so front() is valid.
std::filesystem::path realdata_fastq() {
  // The shared folder sits beside the source tree, or one level further up.
  std::vector<std::filesystem::path> candidates;
  if (const char* root = std::getenv("BRINEWELL_REALDATA")) candidates.emplace_back(root);
  candidates.push_back(std::filesystem::path(BRINEWELL_SOURCE_DIR) / "../shared/realdata");
  candidates.push_back(std::filesystem::path(BRINEWELL_SOURCE_DIR) / "../../shared/realdata");
  for (const auto& c : candidates)
    if (std::filesystem::exists(c / "fastq")) return c / "fastq";
  return candidates.front() / "fastq";
}

// Gives the text of a read file, inflated when its name ends in .gz. gzread returns 0 at the end
// of the data, which ends the loop.
std::string contents(const std::filesystem::path& path) {
  std::string bytes = testing::read_file(path.string());
  if (path.extension() != ".gz") return bytes;
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// One id serves for all five fields, because the tests below compare the rows' header values and
// errors, not the command's ids.
json args_for(const std::string& file) {
  const std::string id = "11111111-2222-4333-8444-555555555555";
  return {{"file_paths", {file}}, {"processed_data_id", id}, {"raw_data_id", id}, {"user_id", id},
          {"org_id", id},         {"sample_id", id}};
}

class RealData : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. One k-mer is enough of a database: the
  // tests look at row counts, header fields and errors, not at which taxon a read gets.
  void SetUp() override {
    if (!std::filesystem::exists(realdata_fastq())) GTEST_SKIP() << "no real data at " << realdata_fastq();
    testing::TinyDatabase db;
    db.kmers = {{"GATGT", 2}};
    db.taxonomy_lines = {"1\t1\troot\tno rank", "2\t1\tsomething\tspecies"};
    db.write(dir.path() / "resources");
  }
  // Belongs to the fixture, so the database written by SetUp stays on disk until the test body has
  // ended, and each test gets a folder of its own.
  testing::TempDir dir;
};

TEST_F(RealData, EveryGoodFileGivesOneRawRowPerRecord) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(realdata_fastq())) {
    const auto& path = entry.path();
    // The iterator does not go into subfolders, so the "malformed" folder is passed over here and
    // left to the next test.
    if (!entry.is_regular_file() || (path.extension() != ".fastq" && !path.string().ends_with(".fastq.gz"))) continue;
    ++files;
    std::string text = contents(path);
    // Four lines make a record, and a last line without its newline still counts. Seven newlines
    // and an open last line are 7 + 1 = 8 lines, so 2 records; an empty text gives (0 + 1) / 4 =
    // 0.
    const std::size_t records =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + (text.ends_with('\n') ? 0 : 1)) / 4;

    auto app = testing::headless_app(dir.path().string());
    auto reply = testing::run_dispatcher(app, args_for(path.string()));
    app->runtime().join();
    ASSERT_TRUE(reply.ok) << path << ": " << reply.reply.substr(0, 300);
    json report = json::parse(reply.reply)["report"];
    const json& raw = report["raw_sequences"];
    EXPECT_EQ(raw.size(), records) << path;
    EXPECT_EQ(report["processed_kraken_uniq_stdout"].size(), records) << path;

    // Decided once for the whole file: a single header with a run id holds every record of that
    // file to the checks below.
    const bool nanopore = text.find(" runid=") != std::string::npos;
    for (const auto& row : raw) {
      EXPECT_EQ(row["sequence"].get<std::string>().size(), row["quality"].get<std::string>().size());
      EXPECT_EQ(row["parent_read_id"], row["feature_id"]);
      EXPECT_FALSE(row["feature_id"].get<std::string>().empty());
      if (!nanopore) continue;
      EXPECT_EQ(row["run_id"].get<std::string>().size(), 40u) << path;
      EXPECT_GT(row["read"].get<int>(), 0) << path;
      EXPECT_GT(row["ch"].get<int>(), 0) << path;
      EXPECT_EQ(row["start_time"].get<std::string>().size(), 20u) << path;
      EXPECT_EQ(row["feature_id"].get<std::string>().size(), 36u) << path;
    }
    if (path.filename().string().starts_with("poly_nanosavseq")) {
      ASSERT_EQ(raw.size(), 4u);
      EXPECT_EQ(raw[0]["feature_id"], "e3cc70d5-90ef-49b6-bbe1-cfef99537d73");
      EXPECT_EQ(raw[0]["run_id"], "99790f25859e24307203c25273f3a8be8283e7eb");
      EXPECT_EQ(raw[0]["read"], 13956);
      EXPECT_EQ(raw[0]["ch"], 53);
      EXPECT_EQ(raw[0]["start_time"], "2020-11-11T01:49:01Z");
      EXPECT_EQ(raw[0]["flow_cell_id"], "AEI083");
      EXPECT_EQ(raw[0]["protocol_group_id"], "NanoSav2");
      EXPECT_EQ(raw[0]["sample_id_fastq"], "nanosavseq2");
      EXPECT_EQ(raw[0]["barcode"], "");
    }
  }
  // Without a lower bound the test would pass on an empty folder, as the loop would check nothing.
  EXPECT_GE(files, 6);
}

TEST_F(RealData, EveryMalformedFileGivesTheErrorOfItsKind) {
  // The reading stops at the first failure: nanosavseq_noquality also ends after a header, which
  // is found before its blank quality line is checked.
  const std::map<std::string, std::string> expected = {
      {"nanosavseq_emptyseq.fastq", "FASTQ error: Missing FASTQ sequence"},
      {"nanosavseq_noidentifier.fastq", "FASTQ error: Missing FASTQ header"},
      {"nanosavseq_noplus.fastq", "FASTQ error: Missing FASTQ quality scores"},
      {"nanosavseq_noquality.fastq", "FASTQ error: Missing FASTQ sequence"},
      {"nanosavseq_noquality2.fastq", "FASTQ error: Missing FASTQ quality scores"},
      {"nanosavseq_noseq.fastq", "FASTQ error: Missing FASTQ sequence"},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(realdata_fastq() / "malformed")) {
    const std::string name = entry.path().filename().string();
    auto want = expected.find(name);
    ASSERT_NE(want, expected.end()) << "no expectation for " << name;
    ++seen;
    auto app = testing::headless_app(dir.path().string());
    auto reply = testing::run_dispatcher(app, args_for(entry.path().string()));
    app->runtime().join();
    EXPECT_FALSE(reply.ok) << name;
    // the text of its kind, after the file's path
    const std::string text = want->second.substr(0, 13) + entry.path().string() + ": " + want->second.substr(13);
    // The first 13 characters are "FASTQ error: ", so the path goes between them and the message,
    // as in "FASTQ error: <path>: Missing FASTQ sequence".
    EXPECT_EQ(json::parse(reply.reply), json({{"Other", text}})) << name;
    EXPECT_EQ(app->events_of("main").size(), 4u) << name;
  }
  // Each file found has an entry in the map, and names in one folder are distinct, so equal counts
  // mean that no expected file is absent.
  EXPECT_EQ(seen, expected.size());
}

}  // namespace
}  // namespace brinewell
