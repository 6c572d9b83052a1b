// handle_ctd_data through the real dispatcher on the headless host: the reply and the events as
// the page receives them, on cast files written here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "host/core/reply_source.hpp"
#include "host/headless/headless_app.hpp"
#include "src/lib/dispatch_command.hpp"
#include "tests/handle_ctd_data/cast_fixture.hpp"
#include "tests/support/start_windows.hpp"

namespace brinewell::ctd {
namespace {

using json = nlohmann::ordered_json;
using testing::TempFolder;
using testing::write_cast;

// The command's answer as the resolver got it. Rejections carry JSON text too, so value() works
// for both outcomes.
struct Reply {
  bool ok = false;
  std::string text;
  json value() const { return json::parse(text); }
};

// The splash window is there in each app; the main window can be left out to bring about the
// WindowNotFound failure.
std::shared_ptr<host::HeadlessApp> make_app(bool with_main = true) {
  auto app = std::make_shared<host::HeadlessApp>();
  if (with_main) {
    EXPECT_TRUE(app->create_window(brinewell::testing::main_window_options()));
  }
  EXPECT_TRUE(app->create_window(brinewell::testing::splash_window_options()));
  return app;
}

// Only the paths vary between tests. The ids are fixed because the expected replies repeat them
// literally.
json args_for(std::vector<std::string> paths) {
  return json{{"sample_id", "sample-1"},       {"org_id", "org-1"},  {"user_id", "user-1"}, {"raw_data_id", "raw-1"},
              {"processed_data_id", "proc-1"}, {"file_paths", paths}};
}

// Sends one command through the dispatcher and waits for its answer, so the tests can read the
// reply and the app's recorded events in sequence.
Reply run(const std::shared_ptr<host::HeadlessApp>& app, const json& args) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  host::InvokeRequest request;
  request.command = "handle_ctd_data";
  // The test's ordered JSON and nlohmann::json are different types; going through text converts
  // one to the other.
  request.args = nlohmann::json::parse(args.dump());
  request.app = app;
  request.window = host::Window(app, "main");
  request.access = {"main", "app://localhost/", true};
  // The callback holds the local promise by reference. That works because run does not return
  // before the future has its value.
  request.resolver = host::Resolver([&](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); });
  EXPECT_TRUE(dispatch_command(std::move(request)));
  // Blocks until the resolver is called, so a command that never answers shows up as a hanging
  // test and not as a failed check.
  return future.get();
}

// Uses a new app with both windows, which the caller never sees; tests that look at events must
// make their own app and call run.
Reply run_file(const std::filesystem::path& file) { return run(make_app(), args_for({file.string()})); }

// Keeps the payloads as raw text, so that comparisons also cover key order and spacing.
std::vector<std::string> progress_messages(host::HeadlessApp& app, std::string_view window) {
  std::vector<std::string> out;
  for (const auto& e : app.events_of(window))
    if (e.event == "progress") out.push_back(e.payload);
  return out;
}

// 36 lowercase hexadecimal digits and hyphens, version 4, variant 10xx.
bool is_uuid_v4_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Compares in both directions: a hyphen missing at 8, 13, 18 or 23 fails, and so does one
    // anywhere else.
    if (hyphen != (id[i] == '-')) return false;
    if (!hyphen && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
  }
  // Position 14 holds the version digit and position 19 the variant digit; the bits 10xx leave
  // only 8, 9, a and b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Collects one key over all rows as doubles. A null becomes -999.0, so an unexpected gap fails the
// comparison instead of throwing from get.
std::vector<double> column(const json& rows, const char* key) {
  std::vector<double> out;
  for (const auto& row : rows) out.push_back(row.at(key).is_null() ? -999.0 : row.at(key).get<double>());
  return out;
}

// The nine channels of the instruments in use, with names in several letter cases.
const std::vector<testing::FixtureChannel> nine_channels = {
    {1, "Conductivity", "mS/cm"}, {2, "Temperature", "°C"},     {3, "Pressure", "dbar"},
    {4, "Chlorophyll a", "µg/l"}, {5, "Sea Pressure", "dbar"},  {6, "DEPTH", "m"},
    {7, "Salinity", "PSU"},       {8, "Speed of sound", "m/s"}, {9, "Specific conductivity", "µS/cm"},
};

TEST(HandleCtdData, RowsCarryTheEightQuantitiesUnitsAndIdsInKeyOrder) {
  TempFolder dir;
  // The values stand in the order of nine_channels. The first, 30.5, belongs to plain
  // conductivity, which is not reported; the seventh, 1.36, is the depth.
  auto file = write_cast(dir / "c.rsk", nine_channels,
                         {"1000, 30.5, 4.25, 11.5, 0.75, 1.3675, 1.36, 33.5, 1450.5, 53000.0",
                          "1500, 30.6, 4.5, 12.5, 0.5, 2.3675, 2.36, 33.6, 1451.5, 53001.0"});
  ::testing::internal::CaptureStdout();
  auto app = make_app();
  Reply reply = run(app, args_for({file.string()}));
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.ok) << reply.text;
  json v = reply.value();
  EXPECT_EQ(v.begin().key(), "status");
  EXPECT_EQ(v["status"], "Success");
  const json& raw = v["report"]["raw_data"];
  const json& processed = v["report"]["processed_data"];
  ASSERT_EQ(raw.size(), 2u);
  ASSERT_EQ(processed.size(), 2u);

  std::vector<std::string> keys;
  // JSON equality of single fields would not show the order of keys, so the names are gathered in
  // the order of the reply.
  for (auto it = raw[0].begin(); it != raw[0].end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected_keys = {"tstamp",
                                                  "depth",
                                                  "pressure",
                                                  "sea_pressure",
                                                  "temperature",
                                                  "chlorophyll_a",
                                                  "salinity",
                                                  "speed_of_sound",
                                                  "specific_conductivity",
                                                  "depth_unit",
                                                  "pressure_unit",
                                                  "sea_pressure_unit",
                                                  "temperature_unit",
                                                  "chlorophyll_a_unit",
                                                  "salinity_unit",
                                                  "speed_of_sound_unit",
                                                  "specific_conductivity_unit",
                                                  "id",
                                                  "sample_id",
                                                  "org_id",
                                                  "user_id",
                                                  "raw_data_id"};
  EXPECT_EQ(keys, expected_keys);
  auto processed_keys = expected_keys;
  // The two lists differ only in their last key, which names the raw or the processed data set.
  processed_keys.back() = "processed_data_id";
  keys.clear();
  for (auto it = processed[0].begin(); it != processed[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, processed_keys);

  // The row id differs from run to run, so it is taken from the row itself; everything else is
  // compared with fixed values.
  EXPECT_EQ(raw[0],
            json::parse(R"({"tstamp":1000,"depth":1.36,"pressure":11.5,"sea_pressure":1.3675,
      "temperature":4.25,"chlorophyll_a":0.75,"salinity":33.5,"speed_of_sound":1450.5,"specific_conductivity":53000,
      "depth_unit":"m","pressure_unit":"dbar","sea_pressure_unit":"dbar","temperature_unit":"°C",
      "chlorophyll_a_unit":"µg/l","salinity_unit":"PSU","speed_of_sound_unit":"m/s",
      "specific_conductivity_unit":"µS/cm","id":")" +
                        raw[0]["id"].get<std::string>() +
                        R"(","sample_id":"sample-1","org_id":"org-1","user_id":"user-1","raw_data_id":"raw-1"})"));
  // Depth rises from 1.36 to 2.36, so the second row outlives the upcast removal and is still at
  // index 1.
  EXPECT_EQ(processed[1]["processed_data_id"], "proc-1");
  EXPECT_EQ(processed[1]["tstamp"], 1500);
  EXPECT_EQ(processed[1]["sea_pressure"], 2.3675);
  EXPECT_EQ(processed[1]["temperature_unit"], "°C");

  // Five progress events, to the main page and the splash page alike, in order.
  const std::vector<std::string> texts = {"Opening RSK file...", "Reading channel metadata...",
                                          "Reading raw measurements...", "Removing upcasts...",
                                          "Processing complete..."};
  // Each window is checked by itself, so an event that reached only one of the two pages would be
  // noticed.
  for (const char* window : {"main", "splashscreen"}) {
    auto events = progress_messages(*app, window);
    ASSERT_EQ(events.size(), 5u) << window;
    // The percentages are 10, 20, 30, 40 and 50: the closing message comes with 50, not 100.
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(events[i], R"({"processing_state":"processing","progress_percentage":)" + std::to_string(10 * (i + 1)) +
                               R"(,"status_message":")" + texts[i] + "\"}");
  }
  // One diagnostic line per raw row.
  EXPECT_EQ(printed, "Processed data id end: proc-1\nProcessed data id end: proc-1\n");
}

TEST(HandleCtdData, EveryRowHasItsOwnVersion4Id) {
  TempFolder dir;
  std::vector<std::string> rows;
  // Depths run 0.2, 1.2, up to 49.2. They rise all the way and start above 0.1, so the processed
  // list keeps all 50 rows.
  for (int i = 0; i < 50; ++i) rows.push_back(std::to_string(i) + ", " + std::to_string(0.2 + i));
  auto file = write_cast(dir / "c.rsk", {{6, "Depth", "m"}}, rows);
  Reply reply = run_file(file);
  ASSERT_TRUE(reply.ok) << reply.text;
  json v = reply.value();
  std::set<std::string> ids;
  for (const char* list : {"raw_data", "processed_data"}) {
    ASSERT_EQ(v["report"][list].size(), 50u);
    for (const auto& row : v["report"][list]) {
      std::string id = row["id"];
      EXPECT_TRUE(is_uuid_v4_text(id)) << id;
      ids.insert(id);
    }
  }
  // 50 raw and 50 processed rows give 100 different ids, so a processed row does not reuse the id
  // of the raw row it came from.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(HandleCtdData, LaterOfTwoSameNamedChannelsGivesValueAndUnit) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", {{1, "Temperature", "°C"}, {2, "TEMPERATURE", "K"}}, {"1, 4.0, 277.15"});
  Reply reply = run_file(file);
  ASSERT_TRUE(reply.ok) << reply.text;
  const json row = reply.value()["report"]["raw_data"][0];
  // Value and unit must both come from channel 2; mixing the two channels would give 4.0 with the
  // unit K.
  EXPECT_EQ(row["temperature"], 277.15);
  EXPECT_EQ(row["temperature_unit"], "K");
}

// Nulls arise in two ways here: no channel matches the quantity, or the stored number cannot be
// written in JSON. SQLite reads 1e999 as infinity because it is beyond the range of a double.
TEST(HandleCtdData, MissingChannelsGiveNullAndEmptyUnits) {
  TempFolder dir;
  // Pressure has no units; salinity's long name is NULL, so nothing matches it; no depth channel.
  auto file = write_cast(dir / "c.rsk", {{3, "Pressure", std::nullopt}, {7, std::nullopt, "PSU"}},
                         {"1, 10.5, 33.0", "2, 1e999, 33.0"});
  Reply reply = run_file(file);
  ASSERT_TRUE(reply.ok) << reply.text;
  json v = reply.value();
  const json& raw = v["report"]["raw_data"];
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0]["pressure"], 10.5);
  EXPECT_EQ(raw[0]["pressure_unit"], "");
  EXPECT_TRUE(raw[1]["pressure"].is_null());  // an infinite value is written as null
  // Salinity is the telling case: its column holds 33.0 and its units are PSU, yet without a long
  // name neither reaches the reply.
  for (const char* key : {"depth", "salinity", "temperature", "specific_conductivity"}) {
    EXPECT_TRUE(raw[0][key].is_null()) << key;
    EXPECT_EQ(raw[0][std::string(key) + "_unit"], "") << key;
  }
  // Without a depth channel nothing survives the upcast removal.
  EXPECT_TRUE(v["report"]["processed_data"].empty());
}

TEST(HandleCtdData, UntimedRowsAreLeftOutAndTheRestSortedStably) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", {{1, "Depth", "m"}, {2, "Salinity", "PSU"}},
                         {"30, 3.0, 1", "NULL, 9.0, 2", "10, 1.0, 3", "20, 2.0, 4", "10, 1.5, 5", "NULL, 9.5, 6"});
  Reply reply = run_file(file);
  ASSERT_TRUE(reply.ok) << reply.text;
  json v = reply.value();
  // The salinity values number the rows as they were written, so they show where each one went.
  // Rows 3 and 5 share tstamp 10 and must stay in that order; rows 2 and 6 have no time and
  // disappear.
  EXPECT_EQ(column(v["report"]["raw_data"], "tstamp"), (std::vector<double>{10, 10, 20, 30}));
  EXPECT_EQ(column(v["report"]["raw_data"], "salinity"), (std::vector<double>{3, 5, 4, 1}));
  // The upcast runs on the sorted rows: 1.0, 1.5, 2.0, 3.0 all rise.
  EXPECT_EQ(column(v["report"]["processed_data"], "salinity"), (std::vector<double>{3, 5, 4, 1}));
}

TEST(HandleCtdData, ProcessedRowsFollowTheDownwardDepths) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", {{6, "Depth", "m"}},
                         {"1, 0.05", "2, 0.5", "3, 1.0", "4, 0.8", "5, 1.0", "6, 1.2", "7, 0.1"});
  Reply reply = run_file(file);
  ASSERT_TRUE(reply.ok) << reply.text;
  json v = reply.value();
  EXPECT_EQ(v["report"]["raw_data"].size(), 7u);
  // 0.05 is too shallow, 0.8 lies above the 1.0 already reached, and the last 0.1 is far above
  // 1.2. The second 1.0 stays, because a depth equal to the maximum so far still counts as going
  // down.
  EXPECT_EQ(column(v["report"]["processed_data"], "depth"), (std::vector<double>{0.5, 1.0, 1.0, 1.2}));
  EXPECT_EQ(column(v["report"]["processed_data"], "tstamp"), (std::vector<double>{2, 3, 5, 6}));

  // A depth of exactly 0.1 is dropped, so the limit itself is excluded.
  auto shallow = write_cast(dir / "shallow.rsk", {{6, "Depth", "m"}}, {"1, 0.1"});
  Reply dropped = run_file(shallow);
  ASSERT_TRUE(dropped.ok);
  EXPECT_TRUE(dropped.value()["report"]["processed_data"].empty());
}

TEST(HandleCtdData, EmptyDataTableSucceedsWithTwoEmptyLists) {
  TempFolder dir;
  auto file = write_cast(dir / "c.rsk", nine_channels, {});
  Reply reply = run_file(file);
  EXPECT_TRUE(reply.ok);
  // Compares the whole text, which fixes the key order, the lack of spaces, and that empty lists
  // are written as [] and not left out.
  EXPECT_EQ(reply.text, R"({"status":"Success","report":{"raw_data":[],"processed_data":[]}})");
}

TEST(HandleCtdData, OnlyTheFirstPathIsRead) {
  TempFolder dir;
  auto first = write_cast(dir / "first.rsk", {{6, "Depth", "m"}}, {"1, 0.5"});
  auto second = dir / "second.rsk";  // would be created empty if it were opened
  Reply reply = run(make_app(), args_for({first.string(), second.string()}));
  ASSERT_TRUE(reply.ok) << reply.text;
  // One row is what the first file holds, so the unusable second path neither adds rows nor makes
  // the command fail.
  EXPECT_EQ(reply.value()["report"]["raw_data"].size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(second));
}

// A host that takes parts is handed the reply's source, which makes the reply the page reads; a
// failure still comes as a rejection, before any part.
TEST(HandleCtdData, AHostThatTakesPartsIsHandedTheReplyAsASource) {
  TempFolder dir;
  auto good = write_cast(dir / "good.rsk", nine_channels,
                         {"1000, 30.5, 4.25, 11.5, 0.75, 1.3675, 1.36, 33.5, 1450.5, 53000.0",
                          "1500, 30.6, 4.5, 12.5, 0.5, 2.3675, 2.36, 33.6, 1451.5, 53001.0"});
  // Holds one of two outcomes: whole for a reply delivered as text, source for one delivered in
  // parts.
  struct Answer {
    std::optional<Reply> whole;
    host::ReplySourcePtr source;
  };
  // Does what run does, but with a resolver that also accepts a source.
  auto call = [](const std::filesystem::path& file) {
    auto app = make_app();
    std::promise<Answer> promise;
    auto future = promise.get_future();
    host::InvokeRequest request;
    request.command = "handle_ctd_data";
    request.args = nlohmann::json::parse(args_for({file.string()}).dump());
    request.app = app;
    request.window = host::Window(app, "main");
    request.access = {"main", "app://localhost/", true};
    // The first callback takes a complete text and the last one a source; the one between is left
    // empty. Both set the same promise, which accepts a single value, so a second answer would
    // throw.
    request.resolver = host::Resolver(
        [&](bool ok, std::string text) {
          promise.set_value({Reply{ok, text}, {}});
        },
        {},
        [&](host::ReplySourcePtr source) {
          promise.set_value({{}, std::move(source)});
        });
    EXPECT_TRUE(dispatch_command(std::move(request)));
    Answer answer = future.get();
    // The answer is taken first, and the join comes while the promise that the callbacks refer to
    // still exists.
    app->runtime().join();
    return answer;
  };
  ::testing::internal::CaptureStdout();
  Answer answer = call(good);
  ::testing::internal::GetCapturedStdout();
  // The message is evaluated only when the assertion fails, and in that case whole is set and can
  // be read.
  ASSERT_FALSE(answer.whole) << answer.whole->text;
  ASSERT_TRUE(answer.source);
  // Joins the parts into one text, which must then parse as the same kind of reply that other
  // hosts get in one piece.
  auto reply = host::gather_reply(*answer.source);
  ASSERT_TRUE(reply) << reply.error();
  json v = json::parse(*reply);
  EXPECT_EQ(v["status"], "Success");
  EXPECT_EQ(v["report"]["raw_data"].size(), 2u);
  EXPECT_EQ(v["report"]["processed_data"].size(), 2u);

  Answer failed = call(dir / "missing.rsk");
  // Both sides are checked: no source may be handed out, and the rejection must come through the
  // callback for whole replies.
  EXPECT_FALSE(failed.source);
  ASSERT_TRUE(failed.whole);
  EXPECT_FALSE(failed.whole->ok);
  EXPECT_EQ(failed.whole->value(),
            json({{"IoError", (dir / "missing.rsk").string() + ": unable to open database file"}}));
}

// The failures and how far the command got before each: the reply and the progress events sent.
TEST(HandleCtdData, FailuresEndTheCommandAtTheirStep) {
  TempFolder dir;
  auto no_data = dir / "no_data.rsk";
  // This file has a valid Channels table but no data table, so the command gets past the metadata
  // and fails at the measurements.
  testing::exec_sql(
      no_data, std::string(testing::channels_table_sql) + "INSERT INTO Channels VALUES (6, 'd', 'Depth', 'm', 0, 1);");
  // SQLite keeps text that is no number as TEXT even in a REAL column, so the wrong type reaches
  // the reader.
  auto text_value = write_cast(dir / "text.rsk", {{6, "Depth", "m"}}, {"1, 'deep'"});
  // A readable cast, so that the cases using it can fail only because of the window or the event.
  auto good = write_cast(dir / "good.rsk", {{6, "Depth", "m"}}, {"1, 0.5"});
  auto missing = dir / "missing.rsk";

  // Every failure of the file names it: its path, then the failure's own text.
  auto error = [](const char* kind, const std::filesystem::path& file, const std::string& text) {
    // Gives the exact reply text, an object with the kind of error as its single key.
    return json{{kind, file.string() + ": " + text}}.dump();
  };
  // One way to fail, with the reply it must give. Without an emit_error the app sends events
  // normally.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool with_main;
    std::optional<std::string> emit_error;
    std::string reply;
    std::size_t events;  // progress events the main page received
  };
  // The first case has two faults, no paths and no main window, and expects NoFiles: the paths are
  // checked before the window. The counts show the step reached: a file that cannot be opened
  // fails after the first event, and a bad data table after the second, before the third is sent.
  const Case cases[] = {
      {"no files, no main window", {}, false, {}, R"("NoFiles")", 0},
      {"no main window", {good.string()}, false, {}, R"("WindowNotFound")", 0},
      {"event refused", {good.string()}, true, "window closed", R"({"ProgressError":"window closed"})", 0},
      {"directory", {dir.path().string()}, true, {}, error("IoError", dir.path(), "disk I/O error"), 1},
      {"missing file", {missing.string()}, true, {}, error("IoError", missing, "unable to open database file"), 1},
      {"no data table", {no_data.string()}, true, {}, error("DataError", no_data, "no such table: data"), 2},
      {"text measurement",
       {text_value.string()},
       true,
       {},
       error("DataError", text_value, "unexpected TEXT value in column 1 (channel06)"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case keeps recorded events and a refused emit from reaching the next one.
    auto app = make_app(c.with_main);
    if (c.emit_error) app->set_emit_error(c.emit_error);
    Reply reply = run(app, args_for(c.paths));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.reply);
    // Without a main window there is no main page to ask, so the splash page, which otherwise gets
    // the same events, must show that nothing was sent.
    EXPECT_EQ(progress_messages(*app, c.with_main ? "main" : "splashscreen").size(), c.events);
  }
  // The path that did not exist still does not.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace brinewell::ctd
