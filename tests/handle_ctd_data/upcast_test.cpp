// Removing the upcast: only samples deeper than 0.1 on a never-falling running maximum stay.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "src/handle_ctd_data/upcast.hpp"

namespace brinewell::ctd {
namespace {

// The filter over a whole profile in time order, in place, as the command applies it to the rows.
void remove_upcasts(std::vector<ProcessedCtdRow>& rows) {
  UpcastFilter filter;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!filter.keep(rows[i].value(CtdQuantity::Depth))) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

std::vector<std::optional<double>> kept_depths(const std::vector<std::optional<double>>& depths) {
  std::vector<ProcessedCtdRow> rows;
  for (std::size_t i = 0; i < depths.size(); ++i) {
    ProcessedCtdRow& row = rows.emplace_back();
    row.tstamp = static_cast<std::int64_t>(i);
    row.values[static_cast<std::size_t>(CtdQuantity::Depth)] = depths[i];
  }
  remove_upcasts(rows);
  std::vector<std::optional<double>> out;
  for (const auto& row : rows) out.push_back(row.value(CtdQuantity::Depth));
  return out;
}

using Depths = std::vector<std::optional<double>>;

TEST(RemoveUpcasts, KeepsTheRisingRunningMaximum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Depths in, out;
  };
  const Case cases[] = {
      {{0.05, 0.5, 1.0, 0.8, 1.0, 1.2}, {0.5, 1.0, 1.0, 1.2}},
      {{0.1, 0.1000001}, {0.1000001}},  // exactly min_cast_depth is dropped
      {{std::nullopt, 0.5, std::nullopt, 0.6}, {0.5, 0.6}},
      {{nan, 0.5, nan, 0.4, 0.7}, {0.5, 0.7}},  // NaN never passes, and leaves the maximum alone
      {{-3.0, 0.2, 0.15, 0.2}, {0.2, 0.2}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_depths(c.in), c.out);
}

TEST(RemoveUpcasts, KeepsTheRowsWholeAndInOrder) {
  std::vector<ProcessedCtdRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].tstamp = 10 * i;
    rows[i].values[0] = 1.0 + i;
    rows[i].values[4] = 100.0 + i;
    rows[i].id = UuidSource().next();
  }
  auto copy = rows;
  rows[1].values[0] = 0.5;
  remove_upcasts(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, copy[0].id);
  EXPECT_EQ(rows[1].id, copy[2].id);
  EXPECT_EQ(rows[1].tstamp, 20);
  EXPECT_EQ(rows[1].values[4], 102.0);
}

}  // namespace
}  // namespace brinewell::ctd
