// The cast files of real instruments through the invoke tool, checked against the same files
// read with the sqlite3 shell.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/handle_ctd_data/cast_fixture.hpp"
#include "tests/support/files.hpp"

namespace brinewell::ctd {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Gives an empty path when there is no folder of real data. The tests then look for the bare file
// name, and skip if it does not exist.
fs::path rsk_dir() {
  auto realdata = brinewell::testing::realdata_folder();
  return realdata ? *realdata / "rsk" : fs::path();
}

// Quotes for the shell, not for SQL: a single quote ends the string, is added escaped, and a new
// string starts. it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command and returns its output by lines. An exit status other than zero fails the
// test, but the lines read so far are still returned.
std::vector<std::string> run_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  // Lives across reads, because a line may begin in one buffer and end in the next.
  std::string current;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n')
        lines.push_back(std::move(current)), current.clear();
      else
        current += buf[i];
    }
  }
  // Keeps a last line that has no newline at its end.
  if (!current.empty()) lines.push_back(current);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return lines;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(line);
  while (std::getline(in, item, sep)) out.push_back(item);
  // getline yields nothing after a final separator: "5|Depth|" would give two fields, and reading
  // the empty unit with at(2) would throw.
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

// ASCII is enough here, since the names it is compared with are plain ASCII. The cast to unsigned
// char is needed because tolower is undefined for negative values.
std::string ascii_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Pairs the key in the reply with the lower-cased long name in the file. The order also fixes the
// columns of the shell's SELECT, so position i here is field i + 1 there.
const std::vector<std::pair<std::string, std::string>> quantities = {
    {"depth", "depth"},
    {"pressure", "pressure"},
    {"sea_pressure", "sea pressure"},
    {"temperature", "temperature"},
    {"chlorophyll_a", "chlorophyll a"},
    {"salinity", "salinity"},
    {"speed_of_sound", "speed of sound"},
    {"specific_conductivity", "specific conductivity"},
};

// The file as the shell reads it: units by quantity, and every timed row in time order.
// "M E" as the shell's ieee754 functions give it: the exact value M * 2^E.
double exact_double(const std::string& text) {
  std::istringstream in(text);
  long long mantissa = 0;
  int exponent = 0;
  in >> mantissa >> exponent;
  // "181 -2" gives 181 / 4 = 45.25. Mantissa and exponent carry the stored double without decimal
  // rounding, which is what lets the test compare with ==.
  return std::ldexp(static_cast<double>(mantissa), exponent);
}

// tstamps and values run in parallel, one entry per row. Each map has all eight keys, with nullopt
// where the shell gave no value.
struct ShellCast {
  std::map<std::string, std::string> units;  // row key -> unit
  std::vector<std::int64_t> tstamps;
  std::vector<std::map<std::string, std::optional<double>>> values;
};

ShellCast read_with_shell(const fs::path& file) {
  ShellCast cast;
  std::map<std::string, int> channel_of;
  for (const auto& line :
       run_lines("sqlite3 -readonly " + quoted(file.string()) +
                 " \"SELECT channelID || '|' || ifnull(longName, '') || '|' || ifnull(units, '') FROM Channels\"")) {
    auto f = split(line, '|');
    // A later channel with the same name replaces the earlier one, for its id as well as its unit.
    // A NULL name is stored under the empty key, which matches no quantity.
    channel_of[ascii_lower(f.at(1))] = std::stoi(f.at(0));
    for (const auto& [key, name] : quantities)
      if (ascii_lower(f.at(1)) == name) cast.units[key] = f.at(2);
  }
  std::string select = "SELECT tstamp";
  for (const auto& q : quantities) {
    auto it = channel_of.find(q.second);
    // A quantity without a channel still takes up a column, as NULL, so that the fields after it
    // keep their positions.
    select += it == channel_of.end()
                  ? ", NULL"
                  : ", ieee754_mantissa(\"" + testing::channel_column(it->second) +
                        "\") || ' ' || ieee754_exponent(\"" + testing::channel_column(it->second) + "\")";
  }
  select += " FROM data WHERE tstamp IS NOT NULL ORDER BY tstamp";
  for (const auto& line : run_lines("sqlite3 -readonly " + quoted(file.string()) + " \"" + select + "\"")) {
    auto f = split(line, '|');
    cast.tstamps.push_back(std::stoll(f.at(0)));
    auto& row = cast.values.emplace_back();
    // Field 0 is the tstamp, so the quantities start at field 1; the shell prints NULL as an empty
    // field.
    for (std::size_t i = 0; i < quantities.size(); ++i)
      row[quantities[i].first] = f.at(i + 1).empty() ? std::nullopt : std::optional<double>(exact_double(f[i + 1]));
  }
  return cast;
}

// What one run of the tool printed, sorted by kind. ok stays empty if the tool gave no successful
// reply.
struct InvokeRun {
  std::vector<json> events;
  std::optional<json> ok;
  std::size_t printed_lines = 0;
};

InvokeRun invoke_on(const fs::path& file) {
  json args = {{"sample_id", "s"},         {"org_id", "o"},
               {"user_id", "u"},           {"raw_data_id", "r"},
               {"processed_data_id", "p"}, {"file_paths", {file.string()}}};
  InvokeRun out;
  // Tells the lines apart by how they begin. Anything unknown fails the test, cut to 200
  // characters because a reply line can be very long.
  for (const auto& line : run_lines(std::string(BRINEWELL_INVOKE) + " handle_ctd_data --args " + quoted(args.dump()))) {
    if (line == "Processed data id end: p")
      ++out.printed_lines;
    else if (line.starts_with("{\"event\""))
      out.events.push_back(json::parse(line));
    else if (line.starts_with("{\"ok\""))
      out.ok = json::parse(line)["ok"];
    else
      ADD_FAILURE() << "unexpected output: " << line.substr(0, 200);
  }
  return out;
}

// Indices of the samples that a downcast-only profile keeps, by the rule on the shell's depths.
std::vector<std::size_t> expected_kept(const ShellCast& cast) {
  std::vector<std::size_t> kept;
  // Starts below any depth, so the first sample is held back only by the 0.1 m limit. Depths 0.5,
  // 1.0, 0.8, 1.0 keep indices 0, 1 and 3; a missing depth is passed over.
  double deepest = -INFINITY;
  for (std::size_t i = 0; i < cast.values.size(); ++i) {
    auto d = cast.values[i].at("depth");
    if (d && *d >= deepest && *d > 0.1) kept.push_back(i), deepest = *d;
  }
  return kept;
}

// The parameter is the name of a cast file in the rsk folder.
class RealCast : public ::testing::TestWithParam<std::string> {};

TEST_P(RealCast, MatchesTheShellsReadingOfTheFile) {
  fs::path original = rsk_dir() / GetParam();
  if (!fs::exists(original)) GTEST_SKIP() << "real cast files not found at " << rsk_dir();
  testing::TempFolder dir;  // the command opens files read-write; the shared copy stays untouched
  fs::path file = dir / GetParam();
  fs::copy_file(original, file);

  ShellCast shell = read_with_shell(original);
  ASSERT_FALSE(shell.tstamps.empty());
  // All eight quantities must have a channel in these files; the lookups of units below rely on
  // it.
  ASSERT_EQ(shell.units.size(), 8u);
  InvokeRun run = invoke_on(file);
  ASSERT_TRUE(run.ok) << "no successful reply";
  EXPECT_EQ((*run.ok)["status"], "Success");
  EXPECT_EQ(run.events.size(), 10u);  // five each to the main and the splash page

  const json& raw = (*run.ok)["report"]["raw_data"];
  ASSERT_EQ(raw.size(), shell.tstamps.size());
  EXPECT_EQ(run.printed_lines, raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    ASSERT_EQ(raw[i]["tstamp"].get<std::int64_t>(), shell.tstamps[i]) << "row " << i;
    for (const auto& [key, name] : quantities) {
      auto expected = shell.values[i].at(key);
      ASSERT_EQ(raw[i][key].is_null(), !expected) << key << " row " << i;
      if (expected) {
        // Exact equality is intended: both sides come from the same stored double.
        ASSERT_EQ(raw[i][key].get<double>(), *expected) << key << " row " << i;
      }
      ASSERT_EQ(raw[i][key + "_unit"], shell.units.at(key));
    }
  }

  const json& processed = (*run.ok)["report"]["processed_data"];
  auto kept = expected_kept(shell);
  ASSERT_EQ(processed.size(), kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // kept[k] leads from a place in the processed list back to the sample in the file.
    ASSERT_EQ(processed[k]["tstamp"].get<std::int64_t>(), shell.tstamps[kept[k]]);
    ASSERT_EQ(processed[k]["depth"].get<double>(), *shell.values[kept[k]].at("depth"));
    ASSERT_EQ(processed[k]["processed_data_id"], "p");
  }
}

// Test names may hold only letters, digits and underscores, so the first six characters of the
// file name stand for it, as in file_230975.
INSTANTIATE_TEST_SUITE_P(Files, RealCast,
                         ::testing::Values("230975_20231206_1027.rsk", "208039_20211215_1003.rsk",
                                           "208041_20230120_1643.rsk"),
                         [](const auto& param) { return "file_" + param.param.substr(0, 6); });

// 208041 holds three profiles (down and up each). The running maximum never falls, so the
// processed list holds the whole first downcast (151 samples to 14.30 m), then only the 11
// samples of the second downcast below 14.30 m (to 15.74 m), then the 164 samples of the third
// below 15.74 m (to 46.10 m): 326 of 3034 samples, none from an upcast.
TEST(RealCastProfiles, ThreeProfilesKeepOnlyTheRisingRunningMaximum) {
  fs::path original = rsk_dir() / "208041_20230120_1643.rsk";
  if (!fs::exists(original)) GTEST_SKIP() << "real cast files not found at " << rsk_dir();
  testing::TempFolder dir;
  fs::path file = dir / "three.rsk";
  fs::copy_file(original, file);
  ShellCast shell = read_with_shell(original);
  InvokeRun run = invoke_on(file);
  ASSERT_TRUE(run.ok);
  const json& processed = (*run.ok)["report"]["processed_data"];
  ASSERT_EQ(processed.size(), 326u);

  // The profiles: runs of more than 20 samples deeper than 0.1 m.
  std::vector<std::pair<std::int64_t, std::int64_t>> profiles;  // first and last tstamp
  std::optional<std::size_t> start;
  // Goes one step past the last sample, where under is false, so that a run still open at the end
  // is closed too. Each sample must have a depth, as it is read without a check.
  for (std::size_t i = 0; i <= shell.values.size(); ++i) {
    bool under = i < shell.values.size() && *shell.values[i].at("depth") > 0.1;
    if (under && !start) start = i;
    if (!under && start) {
      // The run covers start to i - 1: from 5 to 25, with i at 26, makes 21 samples, just enough
      // to count.
      if (i - *start > 20) profiles.push_back({shell.tstamps[*start], shell.tstamps[i - 1]});
      start.reset();
    }
  }
  ASSERT_EQ(profiles.size(), 3u);
  std::array<std::size_t, 3> per_profile{};
  std::array<double, 3> bottom{};
  // Processed rows do not say which profile they belong to, so their time decides. Depths never
  // fall along the list, so the last one written to bottom is the deepest kept in that profile.
  for (const auto& row : processed) {
    auto t = row["tstamp"].get<std::int64_t>();
    for (std::size_t p = 0; p < 3; ++p)
      if (t >= profiles[p].first && t <= profiles[p].second) ++per_profile[p], bottom[p] = row["depth"];
  }
  // The three counts add up to 326, the size of the whole list, so no kept sample lies outside a
  // profile.
  EXPECT_EQ(per_profile, (std::array<std::size_t, 3>{151, 11, 164}));
  EXPECT_NEAR(bottom[0], 14.3012, 1e-4);
  EXPECT_NEAR(bottom[1], 15.7378, 1e-4);
  EXPECT_NEAR(bottom[2], 46.0997, 1e-4);
  // The first profile fills indices 0 to 150, so 151 is the first sample kept from the second.
  EXPECT_NEAR(processed[151]["depth"].get<double>(), 14.3349,
              1e-4);  // the second profile starts below the first bottom
}

}  // namespace
}  // namespace brinewell::ctd
