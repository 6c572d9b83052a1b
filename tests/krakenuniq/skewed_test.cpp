// The whole command on a skewed sample, where one taxon takes almost every hit (as in most real
// samples): eight threads give the reply of one thread, row ids aside, and the same report rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/classifier/support.hpp"
#include "tests/krakenuniq/command_harness.hpp"
#include "tests/krakenuniq/fixtures.hpp"

namespace brinewell {
namespace {

using nlohmann::json;

TEST(SkewedSample, EightThreadsGiveTheReplyAndReportRowsOfOneThread) {
  testing::TempDir dir;
  const auto sample = classifier::test::write_skewed_sample(dir.path() / "sample", 30000);
  std::filesystem::rename(sample.db, dir.path() / "resources");
  const std::string reads = dir.file("reads.fastq.gz");
  testing::write_file(reads, testing::gzip_bytes(testing::read_file(sample.reads.string()), 1));
  const std::string id = "11111111-2222-4333-8444-555555555555";
  const json args = {{"file_paths", {reads}}, {"processed_data_id", id}, {"raw_data_id", id}, {"user_id", id},
                     {"org_id", id},          {"sample_id", id}};

  const std::string one = testing::reply_on_threads(dir.path().string(), args, 1);
  const std::string eight = testing::reply_on_threads(dir.path().string(), args, 8);
  EXPECT_EQ(one.size(), eight.size());
  EXPECT_TRUE(testing::without_row_ids(one, {id}) == testing::without_row_ids(eight, {id}));

  const json a = json::parse(one)["report"], b = json::parse(eight)["report"];
  ASSERT_EQ(a["processed_kraken_uniq_stdout"].size(), 30000u);
  ASSERT_EQ(a["raw_sequences"].size(), 30000u);

  // The skew: one taxon takes at least 90 % of the k-mer hits.
  std::vector<std::string> lists;
  for (const auto& row : a["processed_kraken_uniq_stdout"]) lists.push_back(row["hit_data"].get<std::string>());
  const auto hits = classifier::test::hits_per_taxon(lists);
  std::uint64_t total = 0;
  for (const auto& [t, n] : hits) total += n;
  EXPECT_GE(static_cast<double>(hits.at(362663)), 0.9 * static_cast<double>(total));

  // Report rows field by field; the links between rows by the taxa they name.
  const json& ra = a["processed_kraken_uniq_report"];
  const json& rb = b["processed_kraken_uniq_report"];
  ASSERT_EQ(ra.size(), rb.size());
  ASSERT_GE(ra.size(), 8u);
  auto taxa_of = [](const json& rows) {
    std::map<std::string, std::uint64_t> taxon;
    for (const auto& row : rows) taxon[row["id"].get<std::string>()] = row["tax_id"].get<std::uint64_t>();
    return taxon;
  };
  const auto ta = taxa_of(ra), tb = taxa_of(rb);
  auto linked = [](const json& row, const std::map<std::string, std::uint64_t>& taxon) {
    std::vector<std::uint64_t> out;
    out.push_back(row["parent_id"].is_null() ? 0 : taxon.at(row["parent_id"].get<std::string>()));
    const std::string children = row["children_ids"].get<std::string>();  // {"id","id",...}
    for (std::size_t at = children.find('"'); at != std::string::npos; at = children.find('"', at + 38))
      out.push_back(taxon.count(children.substr(at + 1, 36)) ? taxon.at(children.substr(at + 1, 36)) : 1);
    return out;
  };
  for (std::size_t i = 0; i < ra.size(); ++i) {
    SCOPED_TRACE("report row " + std::to_string(i) + ", taxon " + ra[i]["tax_id"].dump());
    ASSERT_EQ(ra[i].size(), rb[i].size());
    for (const auto& [key, value] : ra[i].items()) {
      if (key == "id" || key == "parent_id" || key == "children_ids") continue;
      ASSERT_TRUE(rb[i].contains(key)) << key;
      EXPECT_EQ(value, rb[i][key]) << key;
    }
    EXPECT_EQ(linked(ra[i], ta), linked(rb[i], tb));
  }
}

}  // namespace
}  // namespace brinewell
