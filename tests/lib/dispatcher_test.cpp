#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "host/core/call_text.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"
#include "src/lib/progress.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/start_windows.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell {
namespace {

using testing::app_with_start_windows;
using testing::call;
using testing::start_call;

// Carries the parsed arguments back into the reply, where a test can see what reached the body.
struct EchoReport {
  ProcessingArgs args;
};
// Writes two fields in a fixed order, which the tests comparing raw reply text depend on.
void write_json(JsonWriter& w, const EchoReport& r) {
  w.begin_object().field("sample_id", r.args.ids.sample_id).key("file_paths").begin_array();
  for (const auto& p : r.args.file_paths) w.string(p);
  w.end_array().end_object();
}

// A table with test bodies in the shapes of the real commands, counting the bodies that ran.
struct TestCommands {
  // Atomic because bodies can run on worker threads while the test reads the count from its own.
  std::atomic<int> bodies{0};
  CommandTable table;
  // The handlers stored in the table capture this, so the object must outlive every call made with
  // its table.
  TestCommands() {
    // The checks run in a fixed order: empty paths, then the main window, then the progress event.
    // A test for a later error must therefore pass the earlier checks, for instance by giving
    // non-empty file_paths.
    auto echo = [this](const host::AppHandle& app,
                       ProcessingArgs args) -> Result<ProcessingResult<EchoReport>, AppError> {
      // Counted before any check, so a body that fails still counts as having run.
      ++bodies;
      if (args.file_paths.empty()) return fail(AppError::no_files());
      auto main = host::get_window(app, "main");
      if (!main) return fail(AppError::window_not_found());
      if (auto e = emit_progress(*main, 10, "Working...", "processing"); !e) return fail(e.error());
      return ProcessingResult<EchoReport>{success_status(), {std::move(args)}};
    };
    // Both data commands share one body and differ in the ArgOrder, which decides the key that is
    // checked first.
    table = {
        {"handle_ctd_data",
         [echo](host::InvokeRequest r) { invoke_processing<EchoReport>(std::move(r), ArgOrder::Ctd, echo); }},
        {"handle_sequence_data",
         [echo](host::InvokeRequest r) { invoke_processing<EchoReport>(std::move(r), ArgOrder::Sequence, echo); }},
        {"download_resources",
         [this](host::InvokeRequest r) {
           ++bodies;
           reply_status(r.resolver, Status<std::string>(Ok{}));
         }},
        {"close_splashscreen", invoke_close_splashscreen},
    };
  }
};

// Complete, valid arguments, built anew on each call so that a test can erase or replace keys
// freely.
nlohmann::json full_args() {
  return {{"sample_id", "s"},         {"org_id", "o"},
          {"user_id", "u"},           {"raw_data_id", "r"},
          {"processed_data_id", "p"}, {"file_paths", {"/a.rsk", "/b.rsk"}}};
}

TEST(Dispatcher, CamelCaseKeysAreMissingKeysAndNoBodyRuns) {
  TestCommands t;
  auto app = app_with_start_windows();
  auto reply = call(app, "handle_ctd_data",
                    {{"sampleId", "s"},
                     {"orgId", "o"},
                     {"userId", "u"},
                     {"rawDataId", "r"},
                     {"processedDataId", "p"},
                     {"filePaths", nlohmann::json::array()}},
                    t.table);
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(reply.value.is_string());
  std::string text = reply.value;
  EXPECT_NE(text.find("handle_ctd_data"), std::string::npos) << text;
  EXPECT_NE(text.find("sample_id"), std::string::npos) << text;
  EXPECT_EQ(t.bodies, 0);
  EXPECT_TRUE(app->events().empty());
}

TEST(Dispatcher, EachCommandReportsItsFirstMissingKey) {
  TestCommands t;
  auto app = app_with_start_windows();
  nlohmann::json args = full_args();
  // With both keys gone, the one named in the reply shows the order of checking: sample_id comes
  // first for Ctd, file_paths for Sequence.
  args.erase("file_paths");
  args.erase("sample_id");
  struct Case {
    const char* command;
    const char* key;
  } cases[] = {{"handle_ctd_data", "missing required key sample_id"},
               {"handle_sequence_data", "missing required key file_paths"}};
  for (const auto& c : cases) {
    auto reply = call(app, c.command, args, t.table);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find(c.key), std::string::npos) << reply.value;
    EXPECT_NE(reply.value.get<std::string>().find(c.command), std::string::npos) << reply.value;
  }
  EXPECT_EQ(t.bodies, 0);
}

TEST(Dispatcher, WrongTypesAreRejectedNamingTheKey) {
  TestCommands t;
  auto app = app_with_start_windows();
  struct Case {
    const char* key;
    // The cases cover a string where a list is due, a list with one entry that is no string, a
    // number, and a null under a key that is present.
    nlohmann::json value;
  } cases[] = {{"file_paths", "/one/path.rsk"}, {"file_paths", {"/a", 7}}, {"org_id", 42}, {"user_id", nullptr}};
  for (const auto& c : cases) {
    auto args = full_args();
    args[c.key] = c.value;
    auto reply = call(app, "handle_ctd_data", args, t.table);
    EXPECT_FALSE(reply.ok) << c.key;
    EXPECT_NE(reply.value.get<std::string>().find(c.key), std::string::npos) << reply.value;
  }
  EXPECT_EQ(t.bodies, 0);
}

TEST(Dispatcher, PathsHoldingNulAreRefusedBeforeAnyFileIsOpened) {
  // The system would read such a path only up to the NUL: "<dir>/cast.rsk" here, which the cast
  // command would even create.
  testing::TempFolder folder("brinewell-nul-");
  const std::string dir = folder.path();
  const std::string cut = dir + "/cast.rsk";
  // The NUL is added as a counted string, because a literal converted to std::string would end at
  // it.
  const std::string with_nul = cut + std::string(1, '\0') + ".fastq";
  auto app = app_with_start_windows(dir);
  for (const char* command : {"handle_ctd_data", "handle_sequence_data"}) {
    SCOPED_TRACE(command);
    auto args = full_args();
    // The good path comes first, so a command that opened files while still checking the list
    // would have touched first.rsk. Entries are counted from 1, which makes the bad one entry 2.
    args["file_paths"] = {dir + "/first.rsk", with_nul};
    auto reply = call(app, command, args);  // the real commands
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "invalid args for command " + std::string(command) +
                               ": key file_paths has an invalid value: entry 2 holds a NUL character, which no file "
                               "path can contain");
  }
  EXPECT_TRUE(app->events().empty());
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_FALSE(std::filesystem::exists(dir + "/first.rsk"));
}

TEST(Dispatcher, UnknownAndWrongCaseNamesAreNotFound) {
  TestCommands t;
  auto app = app_with_start_windows();
  // Names must match exactly: case counts, and the trailing space is not trimmed.
  for (const char* name : {"handle_CTD_data", "handle_range_finder", "", "close_splashscreen "}) {
    auto reply = call(app, name, full_args(), t.table);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(t.bodies, 0);
}

TEST(Dispatcher, EmptyFilePathsReachesTheBody) {
  TestCommands t;
  auto app = app_with_start_windows();
  auto args = full_args();
  // An empty list is a valid argument; it is the body that refuses it, as the count of 1 shows.
  args["file_paths"] = nlohmann::json::array();
  auto reply = call(app, "handle_ctd_data", args, t.table);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "NoFiles");
  EXPECT_EQ(t.bodies, 1);
}

TEST(Dispatcher, UnknownKeysIgnoredAndResultWritten) {
  TestCommands t;
  auto app = app_with_start_windows();
  auto args = full_args();
  args["extra"] = {1, 2};
  auto reply = call(app, "handle_sequence_data", args, t.table);
  ASSERT_TRUE(reply.ok) << reply.value;
  // Raw text is compared so that key order counts too; the unknown key leaves no trace.
  EXPECT_EQ(reply.raw, R"({"status":"Success","report":{"sample_id":"s","file_paths":["/a.rsk","/b.rsk"]}})");
}

TEST(Dispatcher, CommandWithoutArgumentsAcceptsNoArgumentObject) {
  TestCommands t;
  auto app = app_with_start_windows();
  auto reply = call(app, "download_resources", nullptr, t.table);
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
}

TEST(Dispatcher, ProgressReachesEveryWindowAndRefusalIsProgressError) {
  TestCommands t;
  auto app = app_with_start_windows();
  ASSERT_TRUE(call(app, "handle_ctd_data", full_args(), t.table).ok);
  auto main_events = app->events_of("main");
  auto splash_events = app->events_of("splashscreen");
  // The body emits once, through the main window, yet the splash window receives the same payload.
  ASSERT_EQ(main_events.size(), 1u);
  ASSERT_EQ(splash_events.size(), 1u);
  EXPECT_EQ(splash_events[0].event, "progress");
  EXPECT_EQ(splash_events[0].payload, main_events[0].payload);
  EXPECT_EQ(main_events[0].payload,
            R"({"processing_state":"processing","progress_percentage":10,"status_message":"Working..."})");

  // From here on emitting fails, so the body stops at its progress step and the given text comes
  // back inside the error.
  app->set_emit_error("the event loop is gone");
  auto reply = call(app, "handle_ctd_data", full_args(), t.table);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.raw, R"({"ProgressError":"the event loop is gone"})");
}

TEST(Dispatcher, MissingMainWindowIsWindowNotFound) {
  TestCommands t;
  auto app = std::make_shared<host::HeadlessApp>();
  (void)app->create_window(testing::splash_window_options());
  // The paths are not empty, so the body gets past its first check and fails at the window lookup.
  auto reply = call(app, "handle_ctd_data", full_args(), t.table);
  EXPECT_EQ(reply.value, "WindowNotFound");
}

TEST(Dispatcher, TwoLongCallsOfOneCommandRunTogetherOnDifferentWorkers) {
  // At least two workers are needed: with one, the first call would hold it until its wait ran out
  // and end with "ran alone".
  auto app = std::make_shared<host::HeadlessApp>(std::filesystem::path{}, 4);
  (void)app->create_window(testing::main_window_options());
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> workers;
  // Captures the locals above by reference, so both calls must have ended before the test returns.
  ProcessingBody<EchoReport> body = [&](const host::AppHandle&,
                                        ProcessingArgs args) -> Result<ProcessingResult<EchoReport>, AppError> {
    // Guards arrived and workers. The wait below releases it, which lets the second call in to
    // raise arrived to 2.
    std::unique_lock lock(m);
    workers.insert(std::this_thread::get_id());
    ++arrived;
    cv.notify_all();
    // Each call waits until the other has started: they can only both end if they overlap.
    bool both = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
    if (!both) return fail(AppError::other("ran alone"));
    return ProcessingResult<EchoReport>{success_status(), {std::move(args)}};
  };
  CommandTable table = {{"handle_ctd_data", [body](host::InvokeRequest r) {
                           invoke_processing<EchoReport>(std::move(r), ArgOrder::Ctd, body);
                         }}};
  auto a = full_args();
  // Different ids show that each reply belongs to its own call.
  a["sample_id"] = "first";
  auto b = full_args();
  b["sample_id"] = "second";
  auto fa = start_call(app, "handle_ctd_data", a, table);
  auto fb = start_call(app, "handle_ctd_data", b, table);
  // Both results are collected before the first assertion, which could leave the test while a body
  // still used its locals.
  auto ra = fa.get();
  auto rb = fb.get();
  ASSERT_TRUE(ra.ok) << ra.value;
  ASSERT_TRUE(rb.ok) << rb.value;
  EXPECT_EQ(ra.value["report"]["sample_id"], "first");
  EXPECT_EQ(rb.value["report"]["sample_id"], "second");
  EXPECT_EQ(workers.size(), 2u);
}

}  // namespace
}  // namespace brinewell

namespace brinewell {
namespace {

// Valid sequences such as C3 A9 stay as they are. F4 opens a longer sequence that the following
// "t" breaks off, so it becomes one replacement character (EF BF BD) and the "t" survives; FF can
// never occur in UTF-8.
TEST(ReplyText, OnlyBytesThatAreNotUtf8AreReplaced) {
  EXPECT_EQ(json_string("Cannot open /d\xC3\xA9p\xF4t/\xFF.rsk"),
            "\"Cannot open /d\xC3\xA9p\xEF\xBF\xBDt/\xEF\xBF\xBD.rsk\"");
  EXPECT_EQ(json_string("caf\xC3\xA9 \"q\""), "\"caf\xC3\xA9 \\\"q\\\"\"");
}

}  // namespace
}  // namespace brinewell

namespace brinewell {
namespace {

TEST(Dispatcher, BadTextInAnArgumentNamesTheCommandAndTheKey) {
  TestCommands t;
  auto app = app_with_start_windows();
  // The calls are raw text, as bad bytes and lone surrogates must pass through parse_call first.
  // In the third case sample_id is good, so the reply names org_id, not the bad key that follows
  // it.
  struct Case {
    std::string call;
    std::string command, key;
  } cases[] = {
      {R"({"cmd":"handle_ctd_data","args":{"sample_id":"\ud800","org_id":"o"}})", "handle_ctd_data", "sample_id"},
      {"{\"cmd\":\"handle_sequence_data\",\"args\":{\"file_paths\":[\"/ok\",\"/d\xFF\"]}}", "handle_sequence_data",
       "file_paths"},
      {"{\"cmd\":\"handle_ctd_data\",\"args\":{\"sample_id\":\"s\",\"org_id\":\"\\udc00x\",\"\xFF\":1}}",
       "handle_ctd_data", "org_id"},
  };
  for (const auto& c : cases) {
    // This local hides the call helper, which is why the helper is written with its namespace
    // below.
    nlohmann::json call = host::parse_call(c.call);
    ASSERT_TRUE(call.is_object()) << c.call;
    auto reply = testing::call(app, call["cmd"].get<std::string>(), call["args"], t.table);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "invalid args for command " + c.command + ": key " + c.key +
                               " holds text that is not valid Unicode (a lone surrogate or bytes that are not UTF-8)");
  }
  EXPECT_EQ(t.bodies, 0);
  // Text that is no JSON at all stays unreadable; good text is read as it is.
  EXPECT_TRUE(host::parse_call("not json").is_discarded());
  // Replacing a bad byte does not rescue text that breaks off inside a string.
  EXPECT_TRUE(host::parse_call("{\"cmd\":\"a\xFF").is_discarded());
  EXPECT_EQ(host::parse_call(R"({"cmd":"x","args":{"p":"caf\u00e9"}})")["args"]["p"], "caf\xC3\xA9");
}

}  // namespace
}  // namespace brinewell
