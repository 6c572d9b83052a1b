// The upload plug-in's download against misbehaving services and pages: refused headers, a file
// larger than the bound, a drip that never ends, and slow downloads that must not hold the
// workers every other call needs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "config/build_app_context.hpp"
#include "host/plugins/fs_plugin.hpp"
#include "host/plugins/registry.hpp"
#include "host/plugins/upload_plugin.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpConnection;
using testing::HttpRequest;

// There is no SetUp here: a test calls start() before download() or files_left(), because app is
// null and target_dir is empty until then.
struct UploadDownload : ::testing::Test {
  // The plug-ins on a runtime of `workers` workers, with the download's bound and stall rule.
  void start(host::plugins::UploadOptions options, std::size_t workers = 0) {
    // Both plug-ins receive the same FsScope object, so they work with one scope and not with a
    // copy each.
    auto scope = std::make_shared<host::plugins::FsScope>();
    host.add(std::make_shared<host::plugins::UploadPlugin>(scope, std::move(options)));
    host.add(std::make_shared<host::plugins::FsPlugin>(scope, std::make_shared<host::plugins::ResourceTable>()));
    ASSERT_TRUE(host.initialise(build_app_context()).ok());
    app = testing::app_with_start_windows(folder.path(), workers);
    target_dir = folder.path() / "resources";
    // The folder has to exist before files_left() walks it, since directory_iterator throws on a
    // missing folder.
    fs::create_directories(target_dir);
  }
  json download_args(const std::string& url, const std::string& name, json headers = json::object()) const {
    return {{"url", url}, {"filePath", (target_dir / name).string()}, {"headers", std::move(headers)}};
  }
  testing::Reply download(json args) {
    return testing::page_call(app, host, "plugin:upload|download", std::move(args));
  }
  // Counts entries under whatever name, so a result of 0 also rules out a partial file kept under
  // a temporary name.
  std::size_t files_left() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(target_dir), {}));
  }

  // Members are destroyed in reverse order, so app and host are gone before the folder declared
  // first is released.
  testing::TempFolder folder{"brinewell-upload-"};
  fs::path target_dir;
  host::plugins::PluginHost host;
  std::shared_ptr<host::HeadlessApp> app;
};

TEST_F(UploadDownload, HeadersThatWouldEndTheirLineAreRefusedBeforeAnythingIsSent) {
  start({});
  testing::HttpTestServer server(
      [](const HttpRequest&, HttpConnection& c) { c.send(testing::http_response(200, "OK", "x")); });
  const std::string url = server.base_url() + "/file.bin";
  // The first four cases break the value, the next two the name, and the last has no name at all.
  // The NUL case gives its length of 3 because a std::string built from the bare literal would
  // stop at the NUL and hold just "a", which is a valid value.
  struct Case {
    std::string name, value;
  } cases[] = {
      {"X-Token", "a\r\nHost: other.example"},
      {"X-Token", "a\nGET /smuggled HTTP/1.1"},
      {"X-Token", "a\rb"},
      {"X-Token", std::string("a\0b", 3)},
      {"X-Token\r\nHost: other.example\r\nX-Rest", "a"},
      {"X Token", "a"},
      {"", "a"},
  };
  for (const auto& c : cases) {
    auto reply = download(download_args(url, "file.bin", {{c.name, c.value}}));
    EXPECT_FALSE(reply.ok);
    // The message quotes the header's name as given, even when the name itself holds the line
    // break; the value is not repeated.
    EXPECT_EQ(reply.value, "failed to download " + url + ": the header \"" + c.name +
                               "\" holds a character that HTTP does not allow in a header (such as CR or LF)");
  }
  // Connections are counted rather than requests: 0 means that the refusal comes before a socket
  // to the server is opened.
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(files_left(), 0u);

  // A tab and bytes beyond ASCII are allowed in a value.
  auto fine = download(download_args(url, "file.bin", {{"X-Token", "a\tb\xC3\xA9"}}));
  ASSERT_TRUE(fine.ok) << fine.value;
  // The seven refused calls sent nothing, so this is the server's first request; the assertion
  // also guards the index 0 below.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Token"), "a\tb\xC3\xA9");
}

TEST_F(UploadDownload, AFileLargerThanTheBoundFailsAndLeavesNothing) {
  host::plugins::UploadOptions bounded;
  // The bound is inclusive: the bodies of 300000 bytes fail, the one of exactly 100000 passes.
  bounded.max_bytes = 100000;
  start(bounded);
  const std::string big(300000, 'b');
  // The "/undeclared" answer has no Content-Length and ends when the connection closes, so its
  // size shows only as the bytes arrive. The bound therefore has to hold during the transfer as
  // well as against a declared length.
  testing::HttpTestServer server([&](const HttpRequest& r, HttpConnection& c) {
    if (r.target == "/declared")
      c.send(testing::http_response(200, "OK", big));
    else if (r.target == "/undeclared")
      c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
    else
      c.send(testing::http_response(200, "OK", std::string(100000, 's')));
  });
  for (const char* path : {"/declared", "/undeclared"}) {
    const std::string url = server.base_url() + path;
    auto reply = download(download_args(url, "big.bin"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "failed to download " + url + ": the download is larger than 100000 bytes");
    EXPECT_EQ(files_left(), 0u) << path;
  }
  auto at_bound = download(download_args(server.base_url() + "/exact", "exact.bin"));
  ASSERT_TRUE(at_bound.ok) << at_bound.value;
  EXPECT_EQ(fs::file_size(target_dir / "exact.bin"), 100000u);
}

TEST_F(UploadDownload, ADripThatNeverEndsFailsAtTheLowSpeedDeadline) {
  host::plugins::UploadOptions impatient;
  // The server drips about ten bytes a second, far below 1000, yet it is never silent for long. A
  // limit on idle time alone would be reset by every byte and would not end this download.
  impatient.low_speed_limit = 1000;
  impatient.low_speed_seconds = 1;
  start(impatient);
  testing::HttpTestServer server([](const HttpRequest&, HttpConnection& c) {
    // Both send() and pause() report when to give up, which lets the handler leave early;
    // otherwise 300 rounds of 100 ms end it after about 30 seconds.
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
    // One byte every 100 ms, for at most the test's own bound.
    for (int i = 0; i < 300 && c.send("d"); ++i)
      if (!c.pause(std::chrono::milliseconds(100))) return;
  });
  const std::string url = server.base_url() + "/drip";
  auto reply = download(download_args(url, "drip.bin"));
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.get<std::string>().starts_with("failed to download " + url + ": Operation too slow"))
      << reply.value;
  EXPECT_EQ(files_left(), 0u);
  server.stop();
}

// Eight downloads that wait on a silent server hold none of the two workers: file-system calls
// still answer at once, and each download ends with its own error when the server goes.
TEST_F(UploadDownload, SlowDownloadsHoldNoWorker) {
  // Two workers against eight downloads: if a download kept its worker while waiting, the
  // file-system calls below would stay in the queue.
  start({}, 2);
  // Three of the 1000 declared bytes arrive and then nothing, so each download waits in the middle
  // of its body.
  testing::HttpTestServer server([](const HttpRequest&, HttpConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
    c.pause(std::chrono::minutes(5));
  });
  std::vector<std::future<testing::Reply>> downloads;
  // Every download gets its own name, slow0 to slow7, so no two write to the same file.
  for (int i = 0; i < 8; ++i)
    downloads.push_back(testing::start_page_call(
        app, host, "plugin:upload|download", download_args(server.base_url() + "/slow", "slow" + std::to_string(i))));
  // Waits up to 500 times 20 ms, about 10 seconds, for all eight requests to reach the server;
  // checking earlier would prove nothing about waiting downloads.
  for (int i = 0; i < 500 && server.requests().size() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server.requests().size(), 8u) << "all eight downloads are in flight";

  for (int i = 0; i < 4; ++i) {
    auto exists = testing::start_page_call(app, host, "plugin:fs|exists", {{"path", (target_dir / "none").string()}});
    // A bounded wait makes a blocked call fail here, where get() alone would hang the test.
    ASSERT_EQ(exists.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "an fs call waited for a download";
    EXPECT_EQ(exists.get().value, false);
  }
  // A wait of zero only asks for the state. All eight must still be pending, or the calls above
  // might have been answered after the downloads had ended.
  for (auto& d : downloads) EXPECT_EQ(d.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  server.stop();
  for (auto& d : downloads) {
    ASSERT_EQ(d.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(d.get().ok);
  }
  // The server sent "abc" to each download, and those partial files must be gone too.
  EXPECT_EQ(files_left(), 0u);
}

}  // namespace
}  // namespace brinewell
