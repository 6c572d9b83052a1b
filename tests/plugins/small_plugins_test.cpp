/*
 * Runs the smaller plug-ins side by side on one host under the application's own grants and
 * compares their replies as a page would see them. The window and webview plug-ins get a stub that
 * echoes each query, so a test can see which label and query name reached it without real windows.
 * The app's resource directory is a temporary folder, and downloads come from a local HTTP server
 * into a folder below it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/build_app_context.hpp"
#include "host/plugins/fs_plugin.hpp"
#include "host/plugins/http_plugin.hpp"
#include "host/plugins/registry.hpp"
#include "host/plugins/upload_plugin.hpp"
#include "host/plugins/window_plugins.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;
using host::plugins::Json;
using host::plugins::Reply;
using nlohmann::json;
using testing::page_call;

// Answers every window query with the query's name and the window's label.
struct EchoQueries final : host::plugins::WindowQueries {
  // Calls done before returning, so the plug-ins under test get their answer while still inside
  // the query call.
  void query(const std::string& label, const std::string& query, std::function<void(Reply)> done) override {
    done(Json{{"label", label}, {"query", query}});
  }
};

struct SmallPlugins : ::testing::Test {
  void SetUp() override {
    resource = folder.path();
    auto queries = std::make_shared<EchoQueries>();
    // The upload and fs plug-ins hold the same scope object, so both judge a path by the same
    // rules.
    auto scope = std::make_shared<host::plugins::FsScope>();
    host.add(std::make_shared<host::plugins::AppPlugin>());
    host.add(std::make_shared<host::plugins::PathPlugin>());
    host.add(std::make_shared<host::plugins::WindowPlugin>(queries));
    host.add(std::make_shared<host::plugins::WebviewPlugin>(queries));
    host.add(std::make_shared<host::plugins::PositionerPlugin>());
    host.add(std::make_shared<host::plugins::UploadPlugin>(scope));
    host.add(std::make_shared<host::plugins::HttpPlugin>());
    host.add(std::make_shared<host::plugins::FsPlugin>(scope, std::make_shared<host::plugins::ResourceTable>()));
    ASSERT_TRUE(host.initialise(build_app_context()).ok());
    app = testing::app_with_start_windows(resource);
  }
  testing::Reply call(const std::string& key, json args = json::object()) {
    return page_call(app, host, key, std::move(args));
  }

  // Declared first and therefore destroyed last, after the host and the app that work with paths
  // inside it.
  testing::TempFolder folder{"brinewell-plugins-"};
  fs::path resource;
  host::plugins::PluginHost host;
  std::shared_ptr<brinewell::host::HeadlessApp> app;
};

// The fetch key is granted, since the error speaks of the URL scope and not of the ACL. The
// plug-in itself does the refusing, and it repeats the address as given, so the empty one yields
// the bare prefix.
TEST_F(SmallPlugins, HttpRefusesEveryAddress) {
  for (const char* url : {"https://example.org/", "http://127.0.0.1:1/x", ""}) {
    auto reply = call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, std::string("url not allowed on the configured scope: ") + url);
  }
  // No fetch above was accepted, so there is no open request that this rid could name.
  EXPECT_FALSE(call("plugin:http|fetch_send", {{"rid", 1}}).ok);
}

// A position may come as a name or as a number, and a name other than the centre is refused
// although the key is granted. The last call shows a granted command that the plug-in does not
// answer, which gives the not-found text.
TEST_F(SmallPlugins, PositionerCentresTheCallingWindow) {
  auto reply = call("plugin:positioner|move_window", {{"position", "Center"}});
  EXPECT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(app->requests().back(), "center main");
  auto numeric = call("plugin:positioner|move_window", {{"position", 8}});
  EXPECT_TRUE(numeric.ok) << numeric.value;
  auto other = call("plugin:positioner|move_window", {{"position", "TopLeft"}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(call("plugin:positioner|set_tray_icon_state").value,
            testing::not_found("plugin:positioner|set_tray_icon_state"));
}

TEST_F(SmallPlugins, AppPathWindowAndWebviewQueries) {
  EXPECT_EQ(call("plugin:app|name").value, "brinewell");
  EXPECT_EQ(call("plugin:app|version").value, "0.2.2");
  EXPECT_TRUE(call("plugin:app|host_version").value.is_string());

  // The parts are joined and then normalised: "/a/b/../c/d.txt" loses "b" to the ".." and becomes
  // "/a/c/d.txt".
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a/b", "../c", "d.txt"}}}).value, "/a/c/d.txt");
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b/report.json"}, {"ext", ".json"}}).value, "report");
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a/b/report.json"}}).value, "/a/b");
  EXPECT_EQ(call("plugin:path|extname", {{"path", "/a/b/report.json"}}).value, "json");
  // The "." is dropped, "b/.." cancels out and the trailing slash goes, which leaves "/a/c".
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "/a/./b/../c/"}}).value, "/a/c");
  EXPECT_EQ(call("plugin:path|is_absolute", {{"path", "a/b"}}).value, false);
  // Directory 11 resolves to the app's resource directory, here the temporary folder, and the path
  // is appended to it. A number without a directory, such as 99, is an error and not an empty
  // path.
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 11}, {"path", "resources"}}).value,
            (resource / "resources").string());
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", 99}}).ok);

  // This is answered with the plain list of labels. Had it gone through the stub, the reply would
  // be an object with label and query.
  EXPECT_EQ(call("plugin:window|get_all_windows").value, json({"main", "splashscreen"}));
  EXPECT_EQ(call("plugin:window|title", {{"label", "splashscreen"}}).value,
            json({{"label", "splashscreen"}, {"query", "title"}}));
  // Without a label argument the query is about the calling window, so the stub reports "main".
  EXPECT_EQ(call("plugin:window|inner_size").value, json({{"label", "main"}, {"query", "inner_size"}}));
  // The webview's size is asked for under the window's query name, inner_size, which the echo
  // makes visible.
  EXPECT_EQ(call("plugin:webview|webview_size").value, json({{"label", "main"}, {"query", "inner_size"}}));
  EXPECT_EQ(call("plugin:webview|get_all_webviews").value.size(), 2u);
  EXPECT_EQ(call("plugin:webview|internal_toggle_devtools").value,
            testing::not_found("plugin:webview|internal_toggle_devtools"));
}

TEST_F(SmallPlugins, UploadDownloadsIntoTheScopeWithProgress) {
  const std::string body(200000, 'r');
  // The server's handler captures this by reference, so setting it to 500 further down changes the
  // answers of the server that is already running.
  int status = 200;
  testing::HttpTestServer server([&](const testing::HttpRequest& request, testing::HttpConnection& c) {
    if (request.target != "/file.bin") return (void)c.send(testing::http_response(404, "Not Found", ""));
    c.send(status == 200 ? testing::http_response(200, "OK", body) : testing::http_response(status, "Oops", "x"));
  });
  const fs::path target = resource / "resources" / "file.bin";
  fs::create_directories(target.parent_path());

  // onProgress names the event under which progress is reported to the calling window, here "dl".
  auto reply = call("plugin:upload|download",
                    {{"url", server.base_url() + "/file.bin"}, {"filePath", target.string()}, {"onProgress", "dl"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
  auto events = app->events_of("main");
  // Fatal, because back() on an empty list is undefined. The last event must report the whole
  // body, 200000 bytes, both as received and as expected size.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "dl");
  EXPECT_EQ(json::parse(events.back().payload)["progressTotal"], body.size());
  EXPECT_EQ(json::parse(events.back().payload)["total"], body.size());

  // Outside the scope: refused before anything is fetched.
  const auto asked = server.requests().size();
  // The request count taken just before must not change, which shows that the path is checked
  // ahead of any network traffic.
  auto outside = call("plugin:upload|download", {{"url", server.base_url() + "/file.bin"}, {"filePath", "/tmp/x.bin"}});
  EXPECT_FALSE(outside.ok);
  EXPECT_TRUE(outside.value.get<std::string>().starts_with("forbidden path: ")) << outside.value;
  EXPECT_EQ(server.requests().size(), asked);

  // A failed download leaves neither a file nor a partial one.
  status = 500;
  const fs::path failed = resource / "resources" / "failed.bin";
  auto bad = call("plugin:upload|download", {{"url", server.base_url() + "/file.bin"}, {"filePath", failed.string()}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(fs::exists(failed));
  // The one entry is file.bin from the first download. A leftover from the failed one, under
  // whatever name, would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  // Only the download half of this plug-in is granted, so upload is refused by the grants before
  // the plug-in sees it.
  EXPECT_EQ(call("plugin:upload|upload").value, testing::not_allowed("plugin:upload|upload"));
}

}  // namespace
}  // namespace brinewell
