#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "config/build_app_context.hpp"
#include "host/core/binary_call.hpp"
#include "host/core/call_text.hpp"
#include "host/plugins/dialog_plugin.hpp"
#include "host/plugins/fs_plugin.hpp"
#include "host/plugins/registry.hpp"
#include "host/testing/scripted_dialogs.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;
using host::plugins::ScriptedDialogs;
using nlohmann::json;
using testing::page_call;
using testing::read_file;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The application's scope over folders in a fresh temporary directory: the XDG folders and the
// resource folder of the headless host, with the fs and dialog plug-ins as the application has them.
struct FsScopeTest : ::testing::Test {
  void SetUp() override {
    root = folder.path();
    setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "xdg-cache").c_str(), 1);
    appdata = root / "xdg-data" / "io.mervox.brinewell";
    resource = root / "res";
    outside = root / "outside";
    fs::create_directories(appdata);
    fs::create_directories(resource);
    fs::create_directories(outside);
    put(outside / "secret.txt", "secret");

    scope = std::make_shared<host::plugins::FsScope>();
    auto resources = std::make_shared<host::plugins::ResourceTable>();
    dialogs = std::make_shared<ScriptedDialogs>(json::array({(outside / "export.json").string()}));
    plugins.add(std::make_shared<host::plugins::ResourcesPlugin>(resources));
    plugins.add(std::make_shared<host::plugins::FsPlugin>(scope, resources));
    plugins.add(std::make_shared<host::plugins::DialogPlugin>(dialogs, scope));
    ASSERT_TRUE(plugins.initialise(build_app_context()).ok());
    app = testing::app_with_start_windows(resource);
  }
  testing::Reply fs_call(const std::string& command, json args) {
    return page_call(app, plugins, "plugin:fs|" + command, std::move(args));
  }

  testing::TempFolder folder{"brinewell-fs-"};
  fs::path root, appdata, resource, outside;
  std::shared_ptr<host::plugins::FsScope> scope;
  std::shared_ptr<ScriptedDialogs> dialogs;
  host::plugins::PluginHost plugins;
  std::shared_ptr<host::HeadlessApp> app;
};

bool forbidden(const testing::Reply& r) {
  return !r.ok && r.value.is_string() && r.value.get<std::string>().starts_with("forbidden path: ");
}

TEST_F(FsScopeTest, AdmitsTheConfiguredFoldersAndRefusesEverythingElse) {
  put(resource / "a" / "b" / "c" / "deep.txt", "deep");
  put(appdata / "top.txt", "top");
  put(appdata / "sub" / "nested.txt", "nested");
  fs::create_symlink(outside, resource / "escape");
  fs::create_symlink(resource / "a" / "b" / "c" / "deep.txt", appdata / "inner-link");
  fs::create_symlink("a/b/c/deep.txt", resource / "tree-link");
  const fs::path cwd = fs::current_path();

  struct Case {
    std::string path;
    bool admitted;
    std::string contents;
  } cases[] = {
      {(resource / "a/b/c/deep.txt").string(), true, "deep"},      // any depth below $RESOURCE
      {(appdata / "top.txt").string(), true, "top"},               // a direct entry of $APPDATA
      {(appdata / "sub/nested.txt").string(), false, ""},          // two levels below $APPDATA
      {(resource / "../outside/secret.txt").string(), false, ""},  // "../" out of the scope
      {(resource / "a/b/../../../outside/secret.txt").string(), false, ""},
      {(resource / "escape/secret.txt").string(), false, ""},  // a link out of the scope
      {(resource / "tree-link").string(), true, "deep"},       // a link that stays in the tree
      {(appdata / "inner-link").string(), false, ""},          // no links where only direct entries are
      {(appdata / "sub/../top.txt").string(), true, "top"},
      {fs::relative(resource / "a/b/c/deep.txt", cwd).string(), true, "deep"},  // relative paths
      {fs::relative(outside / "secret.txt", cwd).string(), false, ""},
      {(outside / "secret.txt").string(), false, ""},
      {"/etc/hostname", false, ""},
  };
  for (const auto& c : cases) {
    auto reply = fs_call("read_text_file", {{"path", c.path}});
    if (c.admitted) {
      EXPECT_TRUE(reply.ok) << c.path << ": " << reply.value;
      EXPECT_EQ(reply.value, c.contents) << c.path;
    } else {
      EXPECT_TRUE(forbidden(reply)) << c.path << ": " << reply.value;
    }
  }

  // The folders themselves and a direct subfolder of $APPDATA can be listed.
  EXPECT_TRUE(fs_call("read_dir", {{"path", resource.string()}}).ok);
  EXPECT_TRUE(fs_call("read_dir", {{"path", (appdata / "sub").string()}}).ok);
  EXPECT_TRUE(fs_call("mkdir", {{"path", (root / "xdg-config/io.mervox.brinewell").string()},
                                {"options", {{"recursive", true}}}})
                  .ok);
  EXPECT_TRUE(fs::is_directory(root / "xdg-config/io.mervox.brinewell"));
}

TEST_F(FsScopeTest, NothingOutsideTheScopeIsWrittenMovedOrRemoved) {
  put(resource / "mine.txt", "mine");
  fs::create_symlink(outside / "planted.txt", resource / "dangling");
  fs::create_symlink(outside, resource / "escape");

  EXPECT_TRUE(forbidden(fs_call("write_text_file", {{"path", (resource / "dangling").string()}, {"data", "x"}})));
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_TRUE(forbidden(fs_call("write_text_file", {{"path", (resource / "escape/new.txt").string()}, {"data", "x"}})));
  EXPECT_TRUE(forbidden(fs_call(
      "rename", {{"oldPath", (resource / "mine.txt").string()}, {"newPath", (outside / "mine.txt").string()}})));
  EXPECT_TRUE(forbidden(fs_call(
      "copy_file", {{"fromPath", (outside / "secret.txt").string()}, {"toPath", (resource / "s.txt").string()}})));
  EXPECT_TRUE(forbidden(fs_call("remove", {{"path", (resource / "escape/secret.txt").string()}})));
  EXPECT_TRUE(forbidden(fs_call("open", {{"path", (outside / "secret.txt").string()}})));
  EXPECT_TRUE(forbidden(fs_call("exists", {{"path", (outside / "secret.txt").string()}})));
  EXPECT_EQ(read_file(resource / "mine.txt"), "mine");
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(resource / "s.txt"));

  // Removing a link inside the scope removes the link, not what it points to.
  EXPECT_TRUE(fs_call("remove", {{"path", (resource / "escape").string()}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(resource / "escape")));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
}

TEST_F(FsScopeTest, APathPickedInADialogJoinsTheScopeForTheRun) {
  const fs::path chosen = outside / "export.json";
  EXPECT_TRUE(forbidden(fs_call("write_text_file", {{"path", chosen.string()}, {"data", "{}"}})));

  auto picked = page_call(app, plugins, "plugin:dialog|save",
                          {{"options",
                            {{"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}},
                             {"defaultPath", "kraken-analysis-2026-12-16.json"}}}});
  ASSERT_TRUE(picked.ok) << picked.value;
  EXPECT_EQ(picked.value, chosen.string());
  auto written = fs_call("write_text_file", {{"path", chosen.string()}, {"data", "{\n  \"a\": 1\n}"}});
  EXPECT_TRUE(written.ok) << written.value;
  EXPECT_EQ(read_file(chosen), "{\n  \"a\": 1\n}");

  // Only the picked file joined: its neighbours stay out.
  EXPECT_TRUE(forbidden(fs_call("read_text_file", {{"path", (outside / "secret.txt").string()}})));
  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["dialog"], "save");
  EXPECT_EQ(requests[0]["filters"][0]["extensions"][0], "json");

  // The script has run out: the next dialog is cancelled and answers null.
  auto cancelled = page_call(app, plugins, "plugin:dialog|save", json::object());
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
}

TEST_F(FsScopeTest, FileOperationsInsideTheScope) {
  const fs::path dir = resource / "work";
  EXPECT_TRUE(fs_call("mkdir", {{"path", (dir / "x/y").string()}, {"options", {{"recursive", true}}}}).ok);
  const std::string bin = (dir / "data.bin").string();
  EXPECT_TRUE(fs_call("write_file", {{"path", bin}, {"data", {0, 1, 2, 255}}}).ok);
  EXPECT_EQ(fs_call("read_file", {{"path", bin}}).value, json({0, 1, 2, 255}));
  EXPECT_TRUE(fs_call("write_file", {{"path", bin}, {"data", {7}}, {"options", {{"append", true}}}}).ok);
  EXPECT_EQ(fs_call("stat", {{"path", bin}}).value["size"], 5);
  EXPECT_FALSE(fs_call("write_file", {{"path", bin}, {"data", {256}}}).ok);
  EXPECT_EQ(fs_call("exists", {{"path", (dir / "none").string()}}).value, false);
  EXPECT_TRUE(fs_call("copy_file", {{"fromPath", bin}, {"toPath", (dir / "copy.bin").string()}}).ok);
  EXPECT_TRUE(
      fs_call("rename", {{"oldPath", (dir / "copy.bin").string()}, {"newPath", (dir / "moved.bin").string()}}).ok);
  auto listing = fs_call("read_dir", {{"path", dir.string()}});
  ASSERT_TRUE(listing.ok);
  std::vector<std::string> names;
  for (const auto& e : listing.value) names.push_back(e["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "moved.bin", "x"}));

  auto rid = fs_call("open", {{"path", bin}, {"options", {{"read", true}, {"write", true}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_EQ(fs_call("seek", {{"rid", rid.value}, {"offset", 3}, {"whence", 0}}).value, 3);
  EXPECT_EQ(fs_call("read", {{"rid", rid.value}, {"len", 10}}).value, json({255, 7}));
  EXPECT_EQ(fs_call("read", {{"rid", rid.value}, {"len", 10}}).value, json::array());
  EXPECT_TRUE(page_call(app, plugins, "plugin:resources|close", {{"rid", rid.value}}).ok);
  EXPECT_FALSE(fs_call("read", {{"rid", rid.value}, {"len", 1}}).ok);

  EXPECT_TRUE(fs_call("remove", {{"path", dir.string()}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(dir));
  auto missing = fs_call("read_file", {{"path", (dir / "data.bin").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(forbidden(missing)) << missing.value;  // in scope, just not there
  EXPECT_FALSE(fs_call("read_file", json::object()).ok);
}

TEST_F(FsScopeTest, BytesTravelAsBytesWhereTheCallCarriesThem) {
  // As the binary path hands them over: the bytes as a binary argument, the reply as raw bytes.
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  const fs::path file = resource / "export.png";
  auto call = [&](std::string command, json args) {
    auto done = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
    host::InvokeRequest r;
    r.command = "plugin:fs|" + command;
    r.args = std::move(args);
    r.app = app;
    r.window = host::Window(app, "main");
    r.access = {"main", "app://localhost/index.html", true};
    r.resolver = host::Resolver(
        [done](bool ok, std::string text) {
          done->set_value({ok ? "json" : "error", text});
        },
        [done](std::string bytes) {
          done->set_value({"bytes", std::move(bytes)});
        });
    host::route_page_call({}, plugins, std::move(r));
    auto f = done->get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  };
  const std::vector<std::uint8_t> raw(content.begin(), content.end());
  EXPECT_EQ(call("write_file", {{"path", file.string()}, {"data", host::bridge_bytes(raw)}}),
            (std::pair<std::string, std::string>{"json", "null"}));
  EXPECT_EQ(read_file(file), content);
  auto read = call("read_file", {{"path", file.string()}});
  EXPECT_EQ(read.first, "bytes");
  EXPECT_TRUE(read.second == content);
  // The same read without a binary path answers with byte values, as before.
  put(resource / "small.bin", std::string("\x00\x7f\xff", 3));
  EXPECT_EQ(fs_call("read_file", {{"path", (resource / "small.bin").string()}}).value, json({0, 127, 255}));
}

TEST_F(FsScopeTest, AnExportIsWrittenInLargePiecesThroughOneOpenFile) {
  // As the FASTQ export writes: the path the user picked, opened once, pieces of several MiB of
  // bytes from the binary path, closed; each write answers with its byte count.
  auto picked = page_call(app, plugins, "plugin:dialog|save", {{"options", json::object()}});
  ASSERT_TRUE(picked.ok) << picked.value;
  const std::string path = picked.value.get<std::string>();
  put(path, std::string(1 << 20, 'x'));  // an older file of that name, longer than nothing
  auto rid = fs_call("create", {{"path", path}});
  ASSERT_TRUE(rid.ok) << rid.value;
  std::string expected;
  for (std::size_t piece : {std::size_t{8} << 20, std::size_t{3} << 20, std::size_t{1}}) {
    std::vector<std::uint8_t> bytes(piece);
    for (std::size_t i = 0; i < piece; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + expected.size()) >> 3);
    expected.append(bytes.begin(), bytes.end());
    auto wrote = fs_call("write", {{"rid", rid.value}, {"data", host::bridge_bytes(std::move(bytes))}});
    ASSERT_TRUE(wrote.ok) << wrote.value;
    EXPECT_EQ(wrote.value, piece);
  }
  ASSERT_TRUE(page_call(app, plugins, "plugin:resources|close", {{"rid", rid.value}}).ok);
  EXPECT_TRUE(read_file(path) == expected);
  // a closed file takes no more writes; a failed export removes what it wrote
  EXPECT_FALSE(fs_call("write", {{"rid", rid.value}, {"data", host::bridge_bytes({1, 2, 3})}}).ok);
  ASSERT_TRUE(fs_call("remove", {{"path", path}}).ok);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FsScopeTest, AFileTooLargeToHoldIsRefusedAndCopiedInPieces) {
  // A terabyte of holes: a page can make one in a call, and a read of it whole cannot be held.
  const fs::path big = resource / "big.bin";
  put(big, "head");
  ASSERT_TRUE(fs_call("truncate", {{"path", big.string()}, {"len", 1000000000000}}).ok);
  const std::string refused =
      "failed to read " + big.string() + ": it holds more than 1073741824 bytes, the most a whole-file read takes";
  for (const char* command : {"read_file", "read_text_file"}) {
    auto r = fs_call(command, {{"path", big.string()}});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.value, refused) << command;
  }
  // A copy goes piece by piece and keeps the holes, so it takes neither the memory nor the disk.
  const fs::path copy = resource / "copy.bin";
  auto copied = fs_call("copy_file", {{"fromPath", big.string()}, {"toPath", copy.string()}});
  ASSERT_TRUE(copied.ok) << copied.value;
  EXPECT_EQ(fs::file_size(copy), 1000000000000u);
  std::ifstream in(copy, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "head");
  // Files of every other size still read and copy whole, the process going on as before; a copy
  // over a longer file replaces all of it, and one onto the file itself keeps it.
  put(resource / "small.txt", "small");
  EXPECT_EQ(fs_call("read_text_file", {{"path", (resource / "small.txt").string()}}).value, "small");
  ASSERT_TRUE(fs_call("copy_file", {{"fromPath", (resource / "small.txt").string()}, {"toPath", copy.string()}}).ok);
  EXPECT_EQ(read_file(copy), "small");
  const std::string self = (resource / "small.txt").string();
  ASSERT_TRUE(fs_call("copy_file", {{"fromPath", self}, {"toPath", self}}).ok);
  EXPECT_EQ(read_file(self), "small");
}

TEST(PluginReplies, AnAllocationThatFailsRejectsTheCallAlone) {
  host::InvokeRequest r;
  r.command = "plugin:fs|read_file";
  std::pair<bool, std::string> got;
  r.resolver = host::Resolver([&](bool ok, std::string text) { got = {ok, std::move(text)}; });
  host::plugins::in_background(std::move(r),
                               [](const host::InvokeRequest&) -> host::plugins::Reply { throw std::bad_alloc(); });
  EXPECT_EQ(got, (std::pair<bool, std::string>{false, "\"not enough memory for plugin:fs|read_file\""}));
}

TEST_F(FsScopeTest, ATextThatIsNotUnicodeIsRefusedNotWritten) {
  // The plain path reads bad text as a binary value; only the binary path's bytes are written.
  const fs::path file = resource / "notes.txt";
  for (std::string data : {std::string("\"\\ud800\""), std::string("\"a\xff\xfe\"")}) {
    auto call = host::parse_call(R"({"cmd":"plugin:fs|write_file","args":{"path":)" + json(file.string()).dump() +
                                 R"(,"data":)" + data + "}}");
    ASSERT_TRUE(call["args"]["data"].is_binary()) << data;
    auto r = fs_call("write_file", call["args"]);
    EXPECT_FALSE(r.ok) << data;
    EXPECT_EQ(r.value, "invalid arguments: `data` is not valid Unicode text");
    EXPECT_FALSE(fs::exists(file)) << data;
  }
}

TEST_F(FsScopeTest, TheProgramAndItsFolderAreOutOfReach) {
  // A program installed below the resource folder, as when the resource folder holds it.
  const fs::path bin = resource / "bin";
  put(bin / "brinewell", "program");
  put(bin / "libengine.so", "library");
  scope->protect(host::plugins::ProgramFiles::of(bin / "brinewell"));
  fs::create_hard_link(bin / "brinewell", resource / "alias");
  put(resource / "payload", "any code");

  EXPECT_TRUE(forbidden(fs_call("write_text_file", {{"path", (bin / "brinewell.new").string()}, {"data", "x"}})));
  EXPECT_TRUE(forbidden(
      fs_call("rename", {{"oldPath", (resource / "payload").string()}, {"newPath", (bin / "brinewell").string()}})));
  EXPECT_TRUE(forbidden(fs_call("write_text_file", {{"path", (resource / "alias").string()}, {"data", "x"}})));
  EXPECT_TRUE(forbidden(fs_call("write_file", {{"path", (bin / "libengine.so").string()}, {"data", {1}}})));
  EXPECT_TRUE(forbidden(fs_call("read_file", {{"path", (bin / "brinewell").string()}})));
  EXPECT_TRUE(forbidden(fs_call("read_dir", {{"path", bin.string()}})));
  EXPECT_TRUE(forbidden(fs_call("remove", {{"path", bin.string()}, {"options", {{"recursive", true}}}})));
  EXPECT_TRUE(forbidden(fs_call("rename", {{"oldPath", bin.string()}, {"newPath", (resource / "moved").string()}})));
  EXPECT_TRUE(forbidden(fs_call("truncate", {{"path", (resource / "alias").string()}})));
  EXPECT_EQ(read_file(bin / "brinewell"), "program");
  EXPECT_EQ(read_file(bin / "libengine.so"), "library");
  EXPECT_FALSE(fs::exists(bin / "brinewell.new"));
  // Everything else in the resource folder stays usable.
  EXPECT_TRUE(fs_call("write_text_file", {{"path", (resource / "payload").string()}, {"data", "data"}}).ok);
  EXPECT_TRUE(fs_call("read_dir", {{"path", resource.string()}}).ok);
}

TEST_F(FsScopeTest, AFolderSwappedForALinkMeanwhileNeverLeadsOutside) {
  // Another process keeps turning a folder of the scope into a link to the outside and back,
  // while the page reads and writes through it.
  const fs::path swap = resource / "swap", aside = resource / "swap-aside";
  put(swap / "data.txt", "inside");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ec;
    while (!stop) {
      fs::rename(swap, aside, ec);
      fs::create_directory_symlink(outside, swap, ec);
      std::this_thread::yield();
      fs::remove(swap, ec);
      fs::rename(aside, swap, ec);
      std::this_thread::sleep_for(std::chrono::microseconds(20));  // the folder is back for a moment
    }
  });
  int read_inside = 0, outside_seen = 0;
  for (int i = 0; i < 20000 && (i < 400 || read_inside == 0); ++i) {
    auto r = fs_call("read_text_file", {{"path", (swap / "data.txt").string()}});
    if (r.ok && r.value == "inside") ++read_inside;
    if (r.ok && r.value != "inside") ++outside_seen;
    fs_call("write_text_file", {{"path", (swap / "planted.txt").string()}, {"data", "planted"}});
    fs_call("read_text_file", {{"path", (swap / "secret.txt").string()}});
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside_seen, 0);
  EXPECT_GT(read_inside, 0);
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
}

TEST_F(FsScopeTest, ASizeBelowAFolderCountsNothingALinkPointsTo) {
  put(resource / "tree" / "a.bin", std::string(10, 'a'));
  put(resource / "tree" / "sub" / "b.bin", std::string(5, 'b'));
  put(outside / "big.bin", std::string(1000, 'x'));
  fs::create_directory_symlink(outside, resource / "tree" / "out");
  fs::create_symlink(outside / "big.bin", resource / "tree" / "big-link");
  fs::create_symlink("a.bin", resource / "tree" / "inner-link");
  auto size = fs_call("size", {{"path", (resource / "tree").string()}});
  ASSERT_TRUE(size.ok) << size.value;
  EXPECT_EQ(size.value, 15);
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Files opened by resource id belong to their window: it holds a bounded number, and they close
// when its page goes (a reload, or the window closed), whatever the page did not close itself.
TEST_F(FsScopeTest, OpenFilesAreBoundedPerWindowAndGoWithItsPage) {
  put(resource / "data.bin", "data");
  const std::string file = (resource / "data.bin").string();
  const std::size_t before = open_descriptors();
  std::vector<json> rids;
  for (std::size_t i = 0; i < host::plugins::ResourceTable::kMaxPerWindow; ++i) {
    auto rid = fs_call("open", {{"path", file}});
    ASSERT_TRUE(rid.ok) << i << ": " << rid.value;
    rids.push_back(rid.value);
  }
  auto over = fs_call("open", {{"path", file}});
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "too many open files: a window holds at most 128 at a time; close one first");
  EXPECT_EQ(open_descriptors(), before + rids.size());
  // One closed makes room for one.
  EXPECT_TRUE(page_call(app, plugins, "plugin:resources|close", {{"rid", rids.back()}}).ok);
  auto again = fs_call("open", {{"path", file}});
  ASSERT_TRUE(again.ok);
  rids.back() = again.value;
  // Another window's page going leaves them; this window's closes every one.
  plugins.page_left("splashscreen");
  EXPECT_TRUE(fs_call("read", {{"rid", rids.front()}, {"len", 4}}).ok);
  plugins.page_left("main");
  EXPECT_EQ(open_descriptors(), before);
  for (const json& rid : {rids.front(), rids.back()}) {
    auto gone = fs_call("read", {{"rid", rid}, {"len", 1}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.value, "resource id " + rid.dump() + " is invalid");
  }
  EXPECT_TRUE(fs_call("open", {{"path", file}}).ok);
}

}  // namespace
}  // namespace brinewell
