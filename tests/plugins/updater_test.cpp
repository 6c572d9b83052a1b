/*
 * Takes the updater plug-in through whole updates against a local HTTPS server. A check asks the
 * release endpoint and returns a rid for a newer release, and download, install or
 * download_and_install then work on that rid. The program is replaced only if its signature
 * verifies with the configured key and the signed comment names the offered version, so the tests
 * compare the installed file as well as the error text. Each test calls plugins() with a key first
 * and then sets the server's answers through fixture fields. The last two tests try signature
 * checking and version ordering on their own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/build_app_context.hpp"
#include "host/plugins/minisign.hpp"
#include "host/plugins/registry.hpp"
#include "host/plugins/semver.hpp"
#include "host/plugins/updater_plugin.hpp"
#include "tests/plugins/minisign_signer.hpp"
#include "tests/support/call_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;
using host::plugins::verify_minisign;
using nlohmann::json;
using testing::page_call;
using testing::read_file;

// The literal is split because "\x7fE" would be read as one longer hex escape. The given length
// takes 16 bytes, up to the end of "program", and with the 40000 letters the download is 40016
// bytes long. It starts as a Linux executable does.
const std::string kNewProgram = std::string(
                                    "\x7f"
                                    "ELF new program ",
                                    16) +
                                std::string(40000, 'n');

// The trusted comment minisign writes for a release file of that version.
std::string release_comment(const std::string& version) {
  // The updater finds the version in the file name after "file:", which a tab separates from the
  // timestamp. Version "0.3.0" gives "file:brinewell_0.3.0_amd64.AppImage".
  return "timestamp:1765850000\tfile:brinewell_" + version + "_amd64.AppImage";
}

// The update service on a local HTTPS server: the release answer and the download, per test.
struct UpdaterTest : ::testing::Test {
  // The certificates are made once and shared by all tests of the suite. The temporary stream
  // closes at the end of its statement, so ca.pem is complete before a test hands its path to the
  // updater.
  static void SetUpTestSuite() {
    certificates = new testing::TestCertificates(testing::make_test_certificates());
    ca_folder = new testing::TempFolder("brinewell-updater-ca-");
    ca_file = new fs::path(*ca_folder / "ca.pem");
    std::ofstream(*ca_file) << certificates->ca_pem;
  }
  static void TearDownTestSuite() {
    delete ca_file;
    delete ca_folder;
    delete certificates;
  }

  void SetUp() override {
    root = folder.path();
    installed = root / "brinewell";
    // Known contents for the installed program. A test that expects a refusal reads this text back
    // to show that nothing was replaced.
    std::ofstream(installed) << "old program";
    // The handler reads release_answer and download_status when a request arrives, so a test can
    // change them between calls without a new server. Any target other than the download gets the
    // release answer.
    server = std::make_unique<testing::HttpTestServer>(
        [this](const testing::HttpRequest& request, testing::HttpConnection& c) {
          if (request.target == "/download/brinewell.bin") {
            c.send(download_status == 200 ? testing::http_response(200, "OK", kNewProgram)
                                          : testing::http_response(download_status, "Oops", "no"));
            return;
          }
          c.send(release_answer);
        },
        certificates->server);
  }
  // The handler uses the fixture's fields, and release_answer is declared after the server and so
  // destroyed before it. Stopping here ends the serving while those fields still exist.
  void TearDown() override { server->stop(); }

  // Builds the plug-in host with the application's grants and this test's endpoint and key.
  host::plugins::PluginHost& plugins(const std::string& pubkey) {
    // Only the plug-in settings are replaced; the grants stay those of the application. The double
    // braces are placeholders that the updater fills in for each check. The plug-in is added to
    // the fixture's single host, so call this once in a test, and after SetUp, since it needs the
    // server's address.
    auto context = build_app_context();
    context.plugins_json = json{
        {"updater",
         {{"endpoints", {server->base_url() + "/update/mervox/brinewell/{{target}}-{{arch}}/{{current_version}}"}},
          {"pubkey", pubkey}}}}.dump();
    // The CA file is what lets the updater accept the test server's certificate, and the installer
    // is pointed at the temporary program file.
    host.add(std::make_shared<host::plugins::UpdaterPlugin>(std::make_shared<host::plugins::FileInstaller>(installed),
                                                            host::plugins::UpdaterOptions{"", "", ca_file->string()}));
    EXPECT_TRUE(host.initialise(context).ok());
    return host;
  }
  std::string release(const std::string& version, const std::optional<std::string>& signature) {
    json r{{"version", version},
           {"notes", "Faster imports"},
           {"pub_date", "2026-12-01T10:00:00Z"},
           {"url", server->base_url() + "/download/brinewell.bin"}};
    // No value leaves the field out of the JSON, while an empty string is sent as an empty field.
    // The missing-signature test needs both forms.
    if (signature) r["signature"] = *signature;
    return testing::http_response(200, "OK", r.dump(), {{"Content-Type", "application/json"}});
  }
  testing::Reply call(const std::string& command, json args = json::object()) {
    return page_call(app, host, "plugin:updater|" + command, std::move(args));
  }

  static inline testing::TestCertificates* certificates = nullptr;
  static inline testing::TempFolder* ca_folder = nullptr;
  static inline fs::path* ca_file = nullptr;
  testing::TempFolder folder{"brinewell-updater-"};
  fs::path root, installed;
  std::unique_ptr<testing::HttpTestServer> server;
  std::string release_answer;
  int download_status = 200;
  host::plugins::PluginHost host;
  std::shared_ptr<brinewell::host::HeadlessApp> app = testing::app_with_start_windows();
  testing::MinisignKey key;
};

// Having nothing newer is a successful check with available false, not an error. The four answers
// are an empty 204, the running version, an older one, and a pre-release of the running version,
// which ranks below it: 0.2.2-rc.1 < 0.2.2.
TEST_F(UpdaterTest, NoUpdate) {
  plugins(key.public_key());
  for (const std::string& answer :
       {testing::http_response(204, "No Content", ""), release("0.2.2", key.sign(kNewProgram)),
        release("0.2.1", key.sign(kNewProgram)), release("0.2.2-rc.1", key.sign(kNewProgram))}) {
    release_answer = answer;
    auto reply = call("check");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["available"], false);
  }
  // The endpoint is asked with this platform, processor and the running version.
  ASSERT_FALSE(server->requests().empty());
  EXPECT_EQ(server->requests()[0].target, "/update/mervox/brinewell/linux-x86_64/0.2.2");
  EXPECT_EQ(read_file(installed), "old program");
}

TEST_F(UpdaterTest, AGoodSignatureIsInstalled) {
  plugins(key.public_key());
  // The signed comment has to name the same version as the offer, or the install below would be
  // refused in spite of a valid signature.
  release_answer = release("0.3.0", key.sign(kNewProgram, true, release_comment("0.3.0")));
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value;
  EXPECT_EQ(checked.value["available"], true);
  EXPECT_EQ(checked.value["version"], "0.3.0");
  EXPECT_EQ(checked.value["currentVersion"], "0.2.2");
  EXPECT_EQ(checked.value["body"], "Faster imports");

  // The rid from the check ties this call to that release, and onEvent names the event that
  // carries the progress messages, from Started to Finished.
  auto done = call("download_and_install", {{"rid", checked.value["rid"]}, {"onEvent", "update-progress"}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(read_file(installed), kNewProgram);
  // Adding the owner's execute bit changes nothing only when it is already set, so this equality
  // tests for that bit.
  EXPECT_TRUE(fs::status(installed).permissions() == (fs::status(installed).permissions() | fs::perms::owner_exec));
  auto events = app->events_of("main");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::parse(events.front().payload)["event"], "Started");
  EXPECT_EQ(json::parse(events.back().payload)["event"], "Finished");
  // The update is gone once installed.
  EXPECT_FALSE(call("install", {{"rid", checked.value["rid"]}}).ok);
}

TEST_F(UpdaterTest, DownloadThenInstallAndTheOlderMinisignForm) {
  plugins(key.public_key());
  // With false the signature covers the program bytes themselves instead of their digest. The
  // updater has to accept both forms.
  release_answer = release("1.0.0", key.sign(kNewProgram, false, release_comment("1.0.0")));
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value;
  auto early = call("install", {{"rid", checked.value["rid"]}});
  EXPECT_FALSE(early.ok);  // nothing downloaded and verified yet
  EXPECT_EQ(read_file(installed), "old program");
  // The two steps do separately what download_and_install does in one. The download is verified
  // and kept under the rid, the program on disk is still the old one afterwards, and only install
  // replaces it.
  ASSERT_TRUE(call("download", {{"rid", checked.value["rid"]}}).ok);
  EXPECT_EQ(read_file(installed), "old program");
  ASSERT_TRUE(call("install", {{"rid", checked.value["rid"]}}).ok);
  EXPECT_EQ(read_file(installed), kNewProgram);
}

TEST_F(UpdaterTest, ABadSignatureIsRefusedAndNothingInstalled) {
  testing::MinisignKey other;
  // Each case breaks a different part: the signing key, the signed bytes, the comment shown in
  // place of the signed one, and the format as a whole. The first two carry a comment that names
  // no version, yet the error is about the signature, so verification comes before the version
  // comparison.
  struct Case {
    const char* what;
    std::string signature;
    std::string reason;
  } cases[] = {
      {"another key", other.sign(kNewProgram), "not with the configured key"},
      {"other bytes", key.sign(kNewProgram + "tampered"), "does not match"},
      {"altered trusted comment", key.sign(kNewProgram, true, "timestamp:1", "timestamp:2"), "trusted comment"},
      {"not a signature", testing::base64("hello"), "not a minisign signature"},
  };
  plugins(key.public_key());
  for (const auto& c : cases) {
    release_answer = release("0.3.0", c.signature);
    auto checked = call("check");
    // The check succeeds even with a bad signature, because the program bytes it covers have not
    // been downloaded yet. The refusal comes with download_and_install.
    ASSERT_TRUE(checked.ok) << c.what << ": " << checked.value;
    auto done = call("download_and_install", {{"rid", checked.value["rid"]}});
    EXPECT_FALSE(done.ok) << c.what;
    const std::string message = done.value.get<std::string>();
    EXPECT_TRUE(message.starts_with("update 0.3.0 is refused: ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(read_file(installed), "old program") << c.what;
  }
  // The one entry is the installed program, so a temporary file left next to it would make the
  // count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no leftovers
}

// A release validly signed by the trusted key is installed only as the version it was signed as,
// and only when that is newer than the running one.
TEST_F(UpdaterTest, AReleaseIsInstalledOnlyAsTheVersionItsSignatureNames) {
  // All four signatures are valid, so only the signed comment can cause the refusal. An old
  // release offered as 9.9.9 is refused, and so is one signed as 0.3.1 but offered as 0.3.0: the
  // versions must be equal, and a newer signed one does not do. The last two show a comment
  // without a file and a file name without a version.
  struct Case {
    const char* offered;
    std::string comment;
    std::string error;
  } cases[] = {
      {"9.9.9", release_comment("0.1.0"),
       "update 9.9.9 is refused: its signature is for \"brinewell_0.1.0_amd64.AppImage\", not for release 9.9.9"},
      {"0.3.0", release_comment("0.3.1"),
       "update 0.3.0 is refused: its signature is for \"brinewell_0.3.1_amd64.AppImage\", not for release 0.3.0"},
      {"0.3.0", "timestamp:1765850000", "update 0.3.0 is refused: its signature names no release file"},
      {"0.3.0", "timestamp:1765850000\tfile:update.bin",
       "update 0.3.0 is refused: the signed file \"update.bin\" names no version"},
  };
  plugins(key.public_key());
  for (const auto& c : cases) {
    release_answer = release(c.offered, key.sign(kNewProgram, true, c.comment));
    auto checked = call("check");
    ASSERT_TRUE(checked.ok) << checked.value;
    auto done = call("download_and_install", {{"rid", checked.value["rid"]}});
    EXPECT_FALSE(done.ok) << c.offered;
    EXPECT_EQ(done.value, c.error);
    EXPECT_EQ(read_file(installed), "old program");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no leftovers

  // Build metadata does not change the version.
  release_answer = release("0.3.0", key.sign(kNewProgram, true, release_comment("0.3.0+build.7")));
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value;
  auto done = call("download_and_install", {{"rid", checked.value["rid"]}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(read_file(installed), kNewProgram);
}

// An absent and an empty signature are treated alike. Unlike a wrong signature, this is known from
// the release answer alone, so the check itself fails and there is nothing to download.
TEST_F(UpdaterTest, AMissingSignatureIsRefused) {
  plugins(key.public_key());
  for (const std::optional<std::string>& signature : {std::optional<std::string>(), std::optional<std::string>("")}) {
    release_answer = release("0.3.0", signature);
    auto checked = call("check");
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.value, "update 0.3.0 is refused: it carries no signature");
  }
  EXPECT_EQ(read_file(installed), "old program");
}

TEST_F(UpdaterTest, ServerErrors) {
  plugins(key.public_key());
  release_answer = testing::http_response(500, "Internal Server Error", "down");
  auto checked = call("check");
  EXPECT_FALSE(checked.ok);
  EXPECT_EQ(checked.value, "update check failed: the update endpoint answered HTTP 500");

  // A 200 answer whose body is not JSON is reported as an error and not as having no update.
  release_answer = testing::http_response(200, "OK", "not json");
  EXPECT_FALSE(call("check").ok);

  release_answer = release("0.3.0", key.sign(kNewProgram));
  // The release answer is still good, so the check passes and only the download fails. The error
  // names the HTTP status, which shows that the body of a failed answer is not put through
  // signature checking.
  download_status = 503;
  checked = call("check");
  ASSERT_TRUE(checked.ok);
  auto done = call("download_and_install", {{"rid", checked.value["rid"]}});
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.value, "update 0.3.0 could not be downloaded: the server answered HTTP 503");
  EXPECT_EQ(read_file(installed), "old program");

  // No check here returned this rid, and an unknown one is an error.
  EXPECT_FALSE(call("download_and_install", {{"rid", 999}}).ok);
}

TEST_F(UpdaterTest, ASplashPageCannotUpdate) {
  plugins(key.public_key());
  release_answer = release("0.3.0", key.sign(kNewProgram));
  auto reply = page_call(app, host, "plugin:updater|check", json::object(), {"splashscreen", true});
  EXPECT_EQ(reply.value, testing::not_allowed("plugin:updater|check"));
  // The grant is checked before the plug-in runs, so a refused page does not even cause a request
  // to the update server.
  EXPECT_TRUE(server->requests().empty());
}

TEST(Minisign, RefusesAMalformedPublicKey) {
  testing::MinisignKey key;
  // Shows first that a matching key and signature pass, so the failure below is due to the key.
  // The comment here names no version either, which verify_minisign does not mind: that rule
  // belongs to the updater.
  EXPECT_TRUE(verify_minisign("m", key.sign("m"), key.public_key()).ok());
  // The text has the shape of a key file, but "AAAA" can hold only 3 bytes, while a key line holds
  // 42: the 2-letter mark, 8 bytes of id and 32 of key.
  auto bad = verify_minisign("m", key.sign("m"), testing::base64("untrusted comment: x\nAAAA\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "the configured public key is not a minisign Ed25519 key");

  // The application's configured key is a minisign key: what it refuses is our signature.
  const auto settings = json::parse(build_app_context().plugins_json);
  auto theirs = verify_minisign("m", key.sign("m"), settings["updater"]["pubkey"].get<std::string>());
  ASSERT_FALSE(theirs.ok());
  EXPECT_NE(theirs.error().find("not with the configured key"), std::string::npos) << theirs.error();
}

TEST(SemVer, OrdersReleasesAndPreReleases) {
  using host::plugins::compare_semver;
  using host::plugins::parse_semver;
  // The list covers the ordering rules pair by pair. A pre-release ranks below its release, a
  // longer one above its own prefix (alpha < alpha.1), and a number below a word (alpha.1 <
  // alpha.beta). Numbers compare by value, so beta.2 < beta.11 and 0.2.2 < 0.10.0, where text
  // order would say the opposite. A leading "v" is accepted.
  const char* ascending[] = {"0.2.1",         "0.2.2-alpha", "0.2.2-alpha.1", "0.2.2-alpha.beta", "0.2.2-beta.2",
                             "0.2.2-beta.11", "0.2.2-rc.1",  "0.2.2",         "0.10.0",           "v1.0.0"};
  // Stops one short of the end because each step also reads the next entry: 10 versions give 9
  // pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(compare_semver(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])), 0) << ascending[i];
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  // Rejected in turn: an empty text, too few numbers, too many, a leading zero, a part that is not
  // a number, and a hyphen with no pre-release after it.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-"}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace brinewell
