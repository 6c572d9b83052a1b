// The JSON form of the report: the shared text members written once must give exactly the bytes
// of writing every field, and a text that is not UTF-8 still fails the writer.
#include <gtest/gtest.h>

#include <limits>

#include "src/handle_ctd_data/ctd_rows.hpp"
#include "tests/handle_ctd_data/row_texts.hpp"

namespace brinewell::ctd {
namespace {

using fixtures::row_texts;

CtdReport sample_report(const std::string& unit) {
  CtdReport report;
  auto raw_texts = row_texts("raw-1", unit);
  auto processed_texts = row_texts("proc-1", unit);
  UuidSource ids;
  for (int i = 0; i < 3; ++i) {
    RawCtdRow& row = report.raw_data.emplace_back();
    row.tstamp = 1000 + i;
    row.values[0] = 0.1 * i;
    row.values[1] = std::numeric_limits<double>::infinity();
    row.values[5] = -1e-300;
    row.id = ids.next();
    row.texts = raw_texts;
  }
  report.processed_data.push_back(assign_processed_ids(report.raw_data[2], processed_texts, ids));
  return report;
}

// The report's JSON text in `out`; false where the writer failed.
bool write_report(const CtdReport& report, std::string& out) {
  JsonWriter w(out);
  serialize_ctd_report(w, report);
  return w.ok();
}

TEST(CtdReportJson, SharedMembersWriteTheSameBytesAsEveryField) {
  CtdReport report = sample_report("m/s\t");
  std::string whole;
  ASSERT_TRUE(write_report(report, whole));

  std::string expected;
  JsonWriter e(expected);
  e.begin_object().key("raw_data").begin_array();
  for (const auto& row : report.raw_data) serialize_raw_ctd_row(e, row);
  e.end_array().key("processed_data").begin_array();
  for (const auto& row : report.processed_data) serialize_processed_ctd_row(e, row);
  e.end_array().end_object();
  EXPECT_EQ(whole, expected);
  EXPECT_NE(whole.find(R"("sample_id":"sam\"ple\n1","org_id":"org\\1","user_id":"","raw_data_id":"raw-1"})"),
            std::string::npos);
  EXPECT_NE(whole.find(R"("tstamp":1001,"depth":0.1,"pressure":null,)"), std::string::npos);
  EXPECT_NE(whole.find(R"("processed_data_id":"proc-1"}]})"), std::string::npos);
}

TEST(CtdReportJson, TextThatIsNotUtf8FailsTheWriter) {
  std::string out;
  EXPECT_FALSE(write_report(sample_report("\xff"), out));
}

}  // namespace
}  // namespace brinewell::ctd
