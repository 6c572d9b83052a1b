// The cast reply made part by part: the parts join to exactly the bytes of the reply made whole,
// each part is about the size asked for, and a text the reply cannot hold fails before any part.
#include <gtest/gtest.h>

#include <cmath>

#include "src/handle_ctd_data/ctd_reply.hpp"
#include "tests/handle_ctd_data/row_texts.hpp"

namespace brinewell::ctd {
namespace {

using fixtures::row_texts;

// `raw` rows down and up again; every third one is kept as processed when `processed` is set.
ProcessingResult<CtdReport> cast_result(std::size_t raw, bool processed, const std::string& unit = "m") {
  ProcessingResult<CtdReport> result{"Success", {}};
  auto raw_texts = row_texts("raw-1", unit);
  auto processed_texts = row_texts("proc-1", unit);
  UuidSource ids;
  for (std::size_t i = 0; i < raw; ++i) {
    RawCtdRow& row = result.report.raw_data.emplace_back();
    row.tstamp = 1701858099000 + 125 * static_cast<std::int64_t>(i);
    row.values[0] = 40.0 * std::sin(static_cast<double>(i) / 10.0);
    if (i % 4 != 0) row.values[3] = -1.5 + 0.001 * static_cast<double>(i);
    row.values[6] = std::nan("");
    row.id = ids.next();
    row.texts = raw_texts;
    if (processed && i % 3 == 0)
      result.report.processed_data.push_back(assign_processed_ids(row, processed_texts, ids));
  }
  return result;
}

std::string whole_reply(const ProcessingResult<CtdReport>& result) {
  std::string out;
  JsonWriter w(out);
  write_json(w, result);
  EXPECT_TRUE(w.ok());
  return out;
}

TEST(CtdReply, PartsJoinToTheReplyMadeWholeAndAreOfTheSizeAskedFor) {
  struct Case {
    const char* name;
    std::size_t raw;
    bool processed;
  };
  const Case casts[] = {{"both lists", 60, true}, {"no processed rows", 25, false}, {"no rows", 0, false}};
  for (const auto& c : casts) {
    for (std::size_t part_bytes : {std::size_t{1}, std::size_t{700}, std::size_t{5000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", parts of " + std::to_string(part_bytes));
      auto result = cast_result(c.raw, c.processed);
      const std::string whole = whole_reply(result);
      auto source = ctd_reply(std::move(result), part_bytes);
      ASSERT_TRUE(source) << source.error();
      std::string joined;
      std::vector<std::size_t> sizes;
      for (;;) {
        auto part = (*source)->next();
        ASSERT_TRUE(part) << part.error();
        if (part->empty()) break;
        sizes.push_back(part->size());
        joined += *part;
        ASSERT_LE(sizes.size(), whole.size()) << "parts without end";
      }
      EXPECT_EQ(joined, whole);
      // Every part but the last is filled to the size, and none goes past it by more than a row.
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], part_bytes) << "part " << i;
      for (std::size_t size : sizes) EXPECT_LT(size, part_bytes + 1000);
      // The end stays the end.
      auto after = (*source)->next();
      ASSERT_TRUE(after);
      EXPECT_TRUE(after->empty());
    }
  }
}

TEST(CtdReply, ATextTheReplyCannotHoldFailsBeforeTheFirstPart) {
  auto source = ctd_reply(cast_result(3, true, "m\xff"), 1);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), R"("invalid UTF-8 in a text value")");
}

}  // namespace
}  // namespace brinewell::ctd
