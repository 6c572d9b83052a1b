// download_resources through the dispatcher against the scripted server: what lies in the
// resources folder afterwards, what was printed, which events the pages received, the reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "src/splashscreen/download_resources.hpp"
#include "tests/splashscreen/download_fixture.hpp"

namespace brinewell {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;
using Mode = Served::Mode;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DownloadResources : public DownloadFixture {};

std::string path_of(const fs::path& p) { return p.string(); }

// The four calls share one folder, and each step starts from what the one before left, so their
// order matters.
TEST_F(DownloadResources, CommandFailsBeforeAnyFileWork) {
  // No list yet: the folder is created and the list reported missing.
  auto missing = run_call();
  EXPECT_FALSE(missing.reply.ok);
  EXPECT_EQ(missing.reply.value,
            "Could not load resource config: Config file not found at " + path_of(resources_ / "taxdb_config.toml"));
  // The folder is made before the list is read, which is why a call that fails for want of a list
  // still leaves it behind.
  EXPECT_TRUE(fs::is_directory(resources_));

  // An empty list succeeds without a request.
  write_list({});
  auto empty = run_call();
  EXPECT_TRUE(empty.reply.ok);
  // The command has no result value: success is a null reply.
  EXPECT_TRUE(empty.reply.value.is_null());
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(server_->requests().empty());

  app_->set_resource_dir_error(std::string("no \"home\" folder"));
  auto unresolved = run_call();
  // The reason appears in quoted form, so the quotes inside it come back escaped with a backslash.
  EXPECT_EQ(unresolved.reply.value, "Failed to get resource dir: PathResolution(\"no \\\"home\\\" folder\")");
  // Cleared again, or the next call would stop at this error and never reach the creation of the
  // folder.
  app_->set_resource_dir_error(std::nullopt);

  fs::remove_all(resources_);
  // A plain file now has the folder's name, so the directory cannot be created. The system's own
  // text follows the prefix, hence the substring match below.
  write_file(resources_, "a file in the way");
  auto blocked = run_call();
  EXPECT_FALSE(blocked.reply.ok);
  EXPECT_THAT(blocked.reply.value.get<std::string>(), HasSubstr("Failed to create resource directory: "));
}

TEST_F(DownloadResources, FetchesVerifiesAndUnpacksThenTrustsWhatIsInPlace) {
  std::string raw = sample_data(200000);
  std::string gz = gzip_bytes(raw);
  write_list({gz_entry("taxDB.gz", raw)});

  auto first = run_call();
  ASSERT_TRUE(first.reply.ok) << first.reply.raw;
  // The compressed download stays beside the unpacked file; the second call below relies on
  // finding both.
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"taxDB", "taxDB.gz", "taxdb_config.toml"}));
  EXPECT_EQ(read_file(resources_ / "taxDB"), raw);
  EXPECT_EQ(read_file(resources_ / "taxDB.gz"), gz);
  std::string final_path = path_of(resources_ / "taxDB");
  // Messages about the download use the bare file name, those about the unpacked file its full
  // path. The last line names the "_unchecked" file, the name it has before the rename.
  EXPECT_EQ(first.out,
            "Downloading new compressed: taxDB.gz\n"
            "✔ Compressed checksum OK => rename taxDB.gz\n"
            "Decompressing to final: " +
                final_path +
                "\n"
                "✔ Final decompressed OK => rename " +
                final_path + "_unchecked\n");

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-gzip");

  auto downloads = payloads("download-progress");
  ASSERT_FALSE(downloads.empty());
  // The last event has to account for the whole body, and the sizes are those of the compressed
  // data.
  EXPECT_EQ(downloads.back(),
            (nlohmann::json{{"file_name", "taxDB.gz"}, {"downloaded", gz.size()}, {"total_size", gz.size()}}));
  auto sums = payloads("checksum-progress");
  ASSERT_FALSE(sums.empty());
  for (const auto& s : sums) EXPECT_EQ(s["file_name"], "taxDB.gz");  // also while the unpacked file is hashed
  // The last hashing event belongs to the unpacked file: its count reaches the 200000 raw bytes,
  // not the size of the gzip data.
  EXPECT_EQ(sums.back()["hashed"], raw.size());
  // Unpacking reports how much compressed input it has read, not how much output it has written.
  EXPECT_EQ(payloads("decompression-progress").back()["compressed_read"], gz.size());
  EXPECT_EQ(app_->events_of("splashscreen").size(), app_->events_of("main").size());

  // Second call: both files are trusted by name, nothing is read or sent.
  std::size_t events_before = app_->events().size();
  auto second = run_call();
  ASSERT_TRUE(second.reply.ok) << second.reply.raw;
  EXPECT_EQ(second.out,
            "Skipping compressed re-check: taxDB.gz is verified\n"
            "Skipping final re-check: " +
                final_path + " is verified\n");
  // Hashing, unpacking and fetching each send events in the first call, so an unchanged count
  // shows that none of them ran again.
  EXPECT_EQ(app_->events().size(), events_before);
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(DownloadResources, DeclaredLengthIsReportedAsIsOrZero) {
  std::string body = sample_data(50000);
  // In this mode the server sends no Content-Length, so the total is unknown and reported as 0,
  // while "downloaded" still counts up to 50000.
  Served none{body, Mode::NoLength};
  // For a file that is not compressed, the checksum of the body goes in the field for the
  // compressed one; the field for the unpacked file stays empty.
  write_list({{"plain.bin", serve_file("plain.bin", none), sha256_hex(body), "", false}});
  auto r = run_call();
  ASSERT_TRUE(r.reply.ok) << r.reply.raw;
  auto ev = payloads("download-progress");
  ASSERT_FALSE(ev.empty());
  for (const auto& e : ev) EXPECT_EQ(e["total_size"], 0);
  EXPECT_EQ(ev.back()["downloaded"], body.size());
  EXPECT_EQ(read_file(resources_ / "plain.bin"), body);
}

TEST_F(DownloadResources, FailedDownloadsAndWhatTheyLeave) {
  std::string body = sample_data(40000, 7);
  Served cut{body, Mode::CutShort};
  // The server declares 40000 bytes and closes after 10000, so the client sees a body that ends
  // too early.
  cut.cut_at = 10000;
  Served missing_reason{"", Mode::Status};
  missing_reason.status_line = "HTTP/1.1 599";
  // Each of the five entries fails in its own way, but the reply carries one message, that of the
  // first entry in the list.
  write_list({
      {"cut.bin", serve_file("cut.bin", cut), sha256_hex(body), "", false},
      {"gone.gz", server_->base_url() + "/gone.gz", "", "", true},
      {"odd.gz", serve_file("odd.gz", missing_reason), "", "", true},
      {"upper.bin", serve_file("upper.bin", {body}),
       [&] {
         std::string s = sha256_hex(body);
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }(),
       "", false},
      {"refused.gz", "http://127.0.0.1:1/refused.gz", "", "", true},
  });
  auto r = run_call();
  EXPECT_FALSE(r.reply.ok);
  EXPECT_THAT(r.reply.value.get<std::string>(), HasSubstr("Error reading chunk for cut.bin: "));
  // The partial download stays for the next call; nothing is left of the others.
  EXPECT_EQ(read_file(resources_ / "cut.bin_unchecked"), body.substr(0, 10000));
  // upper.bin arrived whole but failed its checksum, and its "_unchecked" file is gone. A broken
  // transfer keeps its partial file; a mismatch removes it.
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"cut.bin_unchecked", "taxdb_config.toml"}));

  // The messages of the later files, each on its own list.
  auto alone = [&](const ResourceTomlEntry& e) {
    // The new list replaces the old one, so the leftover of cut.bin plays no part in these calls.
    write_list({e});
    // A successful call replies null, and get<std::string>() throws on that, so an unexpected
    // success cannot pass unnoticed.
    return run_call().reply.value.get<std::string>();
  };
  // gone.gz was never registered with the server, which answers 404 for unknown names.
  EXPECT_EQ(alone({"gone.gz", server_->base_url() + "/gone.gz", "", "", true}),
            "Failed to download gone.gz. HTTP Status: 404 Not Found");
  // The status line had no reason phrase and 599 has no standard one, so a fixed placeholder takes
  // its place.
  EXPECT_EQ(alone({"odd.gz", server_->base_url() + "/odd.gz", "", "", true}),
            "Failed to download odd.gz. HTTP Status: 599 <unknown status code>");
  std::string upper = alone({"upper.bin", server_->base_url() + "/upper.bin", "ABC", "", false});
  // The expected checksum is printed exactly as the list gives it, whatever its length.
  EXPECT_EQ(upper, "Compressed checksum mismatch for upper.bin.\nExpected: ABC\nFound: " + sha256_hex(body));
  EXPECT_FALSE(fs::exists(resources_ / "upper.bin_unchecked"));
  EXPECT_FALSE(fs::exists(resources_ / "upper.bin"));
  EXPECT_THAT(alone({"refused.gz", "http://127.0.0.1:1/refused.gz", "", "", true}),
              HasSubstr("Failed to download refused.gz: "));
}

TEST_F(DownloadResources, UppercaseChecksumIsFetchedWholeThenRemoved) {
  std::string body = sample_data(30000);
  // The digest is right except for its letters, which become capitals: "ab" in the list would not
  // match a computed "AB", nor the other way round. Checksums are compared as text.
  std::string upper = sha256_hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_list({{"u.bin", serve_file("u.bin", {body}), upper, "", false}});
  auto r = run_call();
  EXPECT_EQ(r.reply.value,
            "Compressed checksum mismatch for u.bin.\nExpected: " + upper + "\nFound: " + sha256_hex(body));
  // The mismatch can be known only after the last byte, so the whole body is fetched first.
  EXPECT_EQ(payloads("download-progress").back()["downloaded"], body.size());
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"taxdb_config.toml"}));
}

TEST_F(DownloadResources, LeftoversAreCheckedFirst) {
  // Both have the same size and differ only by seed, so the checksum has to tell them apart, not
  // the length.
  std::string good = sample_data(20000, 1), old = sample_data(20000, 2);
  std::string url = serve_file("ref.bin", {good});

  // A matching leftover replaces a verified file without a request.
  write_list({{"ref.bin", url, sha256_hex(good), "", false}});
  write_file(resources_ / "ref.bin", old);
  // The final name holds old data and the leftover the right data. The leftover is looked at first
  // and its rename replaces the old file.
  write_file(resources_ / "ref.bin_unchecked", good);
  auto matched = run_call();
  ASSERT_TRUE(matched.reply.ok) << matched.reply.raw;
  EXPECT_EQ(matched.out, "✔ Compressed checksum OK => rename ref.bin\n");
  EXPECT_EQ(read_file(resources_ / "ref.bin"), good);
  EXPECT_EQ(requests_for("ref.bin"), 0u);

  // A leftover that differs is removed and fetched again in the same call.
  write_file(resources_ / "ref.bin_unchecked", old);
  // ref.bin already holds the right bytes at this point, yet the leftover is still handled first,
  // and its mismatch leads to a new download.
  auto differs = run_call();
  ASSERT_TRUE(differs.reply.ok) << differs.reply.raw;
  EXPECT_EQ(differs.out,
            "✘ Compressed checksum mismatch for ref.bin => re-download\n"
            "Downloading new compressed: ref.bin\n"
            "✔ Compressed checksum OK => rename ref.bin\n");
  EXPECT_EQ(read_file(resources_ / "ref.bin"), good);
  EXPECT_EQ(requests_for("ref.bin"), 1u);
  EXPECT_FALSE(fs::exists(resources_ / "ref.bin_unchecked"));
}

TEST_F(DownloadResources, EmptyChecksumsHashNothing) {
  std::string raw = sample_data(60000);
  // Kept in a variable because the stored gzip file is compared with s.body further down.
  Served s{gzip_bytes(raw)};
  write_list({{"db.gz", serve_file("db.gz", s), "", "", true}});
  auto r = run_call();
  ASSERT_TRUE(r.reply.ok) << r.reply.raw;
  EXPECT_TRUE(payloads("checksum-progress").empty());
  EXPECT_FALSE(payloads("decompression-progress").empty());
  EXPECT_EQ(read_file(resources_ / "db"), raw);
  // No line with a check mark appears, since nothing was compared; the files are renamed without a
  // word.
  EXPECT_EQ(r.out, "Downloading new compressed: db.gz\nDecompressing to final: " + path_of(resources_ / "db") + "\n");

  // Without a checksum a leftover cannot be told from a partial file: it is fetched afresh.
  write_file(resources_ / "db.gz_unchecked", "partial");
  // db.gz is in place from the first call, but the leftover beside it takes precedence, so the
  // number of requests rises from 1 to 2.
  auto again = run_call();
  ASSERT_TRUE(again.reply.ok) << again.reply.raw;
  EXPECT_EQ(read_file(resources_ / "db.gz"), s.body);
  EXPECT_EQ(requests_for("db.gz"), 2u);
  EXPECT_TRUE(payloads("checksum-progress").empty());

  // The same for an unpacking cut short: it is removed and the verified download unpacked again.
  fs::remove(resources_ / "db");
  write_file(resources_ / "db_unchecked", raw.substr(0, 100));
  auto unpacked = run_call();
  ASSERT_TRUE(unpacked.reply.ok) << unpacked.reply.raw;
  EXPECT_EQ(read_file(resources_ / "db"), raw);
  EXPECT_FALSE(fs::exists(resources_ / "db_unchecked"));
  // Still 2: unpacking again starts from the db.gz on disk and needs no request.
  EXPECT_EQ(requests_for("db.gz"), 2u);
}

TEST_F(DownloadResources, EmptyBodyAndNamesWithoutGz) {
  Served empty{""};
  // Unpacking needs both the flag and a name ending in ".gz". kept.gz has only the name and
  // packed.bin only the flag, and neither body is gzip data, so an attempt to unpack either one
  // would fail the call.
  write_list({
      {"empty.bin", serve_file("empty.bin", empty), sha256_hex(""), "", false},
      {"kept.gz", serve_file("kept.gz", {"not unpacked"}), "", "", false},
      {"packed.bin", serve_file("packed.bin", {"not gzip either"}), "", "", true},
  });
  auto r = run_call();
  ASSERT_TRUE(r.reply.ok) << r.reply.raw;
  EXPECT_TRUE(fs::exists(resources_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(resources_ / "empty.bin"), 0u);
  EXPECT_EQ(read_file(resources_ / "kept.gz"), "not unpacked");
  // A compressed entry without ".gz" is its own final file: nothing is unpacked.
  EXPECT_EQ(read_file(resources_ / "packed.bin"), "not gzip either");
  // The final name is the download's own name here, so the second stage finds the file just stored
  // and skips it.
  EXPECT_THAT(r.out, HasSubstr("Skipping final re-check: " + path_of(resources_ / "packed.bin") + " is verified\n"));
  EXPECT_TRUE(payloads("decompression-progress").empty());
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"empty.bin", "kept.gz", "packed.bin", "taxdb_config.toml"}));
}

TEST_F(DownloadResources, DataThatIsNotGzipLeavesThePartialUnpacking) {
  // Without checksums nothing stops the bad data earlier, so the unpacking is the first step to
  // notice it.
  write_list({{"bad.gz", serve_file("bad.gz", {"this is not gzip data"}), "", "", true}});
  auto r = run_call();
  EXPECT_THAT(r.reply.value.get<std::string>(), HasSubstr("Error decompressing bad.gz: "));
  // The download already has its final name when unpacking fails. The output is written under
  // "_unchecked", and the name "bad" would be given only after a complete unpacking.
  EXPECT_TRUE(fs::exists(resources_ / "bad.gz"));
  EXPECT_TRUE(fs::exists(resources_ / "bad_unchecked"));
  EXPECT_FALSE(fs::exists(resources_ / "bad"));
}

TEST_F(DownloadResources, RefusedEmissionEndsTheDownload) {
  std::string body = sample_data(100000);
  write_list({{"e.bin", serve_file("e.bin", {body}), "", "", false}});
  // Set before the call, so the first progress event is refused.
  app_->set_emit_error(std::string("the pages are gone"));
  auto r = run_call();
  EXPECT_EQ(r.reply.value, "Failed to emit download progress: the pages are gone");
  EXPECT_TRUE(fs::exists(resources_ / "e.bin_unchecked"));
  // The partial file is shorter than the body: progress is sent while the data arrives, and a
  // refused event stops the transfer instead of being ignored.
  EXPECT_LT(fs::file_size(resources_ / "e.bin_unchecked"), body.size());
  EXPECT_FALSE(fs::exists(resources_ / "e.bin"));
}

TEST_F(DownloadResources, FirstFailureInListOrderAfterEveryFileHasFinished) {
  std::string raw = sample_data(150000, 5);
  Served slow{gzip_bytes(raw)};
  // The delay makes the second file finish well after its neighbours have failed. A reply sent at
  // the first failure would come before that file was in place.
  slow.delay = std::chrono::milliseconds(400);
  Served late_fail{"", Mode::Status};
  late_fail.status_line = "HTTP/1.1 500 Internal Server Error";
  write_list({
      {"first.gz", server_->base_url() + "/first.gz", "", "", true},
      {"second.gz", serve_file("second.gz", slow), sha256_hex(slow.body), sha256_hex(raw), true},
      {"third.gz", serve_file("third.gz", late_fail), "", "", true},
  });
  auto r = run_call();
  // The third file fails too, but its place in the list decides, not the time at which it failed.
  EXPECT_EQ(r.reply.value, "Failed to download first.gz. HTTP Status: 404 Not Found");
  // By the time of the reply the second file is in place.
  EXPECT_EQ(read_file(resources_ / "second"), raw);
  // The failure of the first entry did not keep the third from being requested.
  EXPECT_EQ(requests_for("third.gz"), 1u);
}

TEST_F(DownloadResources, AStalledServerFailsItsFileWithinTheLowSpeedLimit) {
  std::string body = sample_data(50000);
  Served stall{body, Mode::Stall};  // the headers, then nothing
  stall.cut_at = 0;
  std::string ok_body = sample_data(1000, 9);
  // The second file is served normally, to show that a stalled neighbour does not hold it back.
  write_list({
      {"stall.bin", serve_file("stall.bin", stall), "", "", false},
      {"fine.bin", serve_file("fine.bin", {ok_body}), sha256_hex(ok_body), "", false},
  });
  HttpClientSettings settings;
  // One second keeps the test short. The function is called directly below because the command run
  // by run_call() takes no settings.
  settings.low_speed_time = 1;
  auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStdout();
  auto result = host::wait_for(download_resources(app_, settings));
  ::testing::internal::GetCapturedStdout();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("Error reading chunk for stall.bin: "));
  // The server would stay silent for 30 seconds, so ending within 10 shows that the client gave up
  // by itself.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(read_file(resources_ / "fine.bin"), ok_body);
  // The file exists although no byte of the body came: it is created before the first chunk
  // arrives.
  EXPECT_TRUE(fs::exists(resources_ / "stall.bin_unchecked"));
}

TEST_F(DownloadResources, NamesAndAddressesFromTheListCannotLeaveTheFolder) {
  std::string raw = sample_data(5000);
  Served s{gzip_bytes(raw)};
  std::string url = serve_file("x.gz", s);
  // The last field is a part of the message expected. ".gz" fails because nothing is left as a
  // name once the ending is removed; the last case has a valid name, and its address is what gets
  // refused.
  struct Case {
    std::string file_name;
    std::string url;
    std::string part;
  } cases[] = {
      {"../x.gz", url, "Refusing to fetch \"../x.gz\": the file name must be a plain file name"},
      {"/tmp/x.gz", url, "absolute"},
      {"sub/x.gz", url, "path separator"},
      {"..", url, "\"..\""},
      {".gz", url, "the unpacked file's name"},
      {"x.gz", "file:///etc/hostname", "Failed to download x.gz: only http and https addresses are fetched"},
  };
  for (const auto& c : cases) {
    // The refused entry comes first, so its message is the one in the reply, and the valid entry
    // after it must still be processed.
    write_list({{c.file_name, c.url, "", "", true}, {"ok.gz", url, "", "", true}});
    auto r = run_call();
    ASSERT_FALSE(r.reply.ok) << c.file_name;
    EXPECT_THAT(r.reply.value.get<std::string>(), HasSubstr(c.part)) << c.file_name;
    // The valid entry of the same list still arrives.
    EXPECT_EQ(read_file(resources_ / "ok"), raw);
  }
  // "../x.gz" would have landed in this folder, one level above the resources, so it may hold
  // nothing but that directory.
  EXPECT_EQ(listing(root_ / "app"), (std::vector<std::string>{"resources"}));
  EXPECT_EQ(listing(root_), (std::vector<std::string>{"app"}));
  EXPECT_FALSE(fs::exists("/tmp/x.gz_unchecked"));
  EXPECT_EQ(requests_for("x.gz"), 1u);  // only for the valid entry, which is then in place
}

TEST_F(DownloadResources, AnInterruptedRunIsCompletedByTheNextCall) {
  std::string kdb = sample_data(120000, 11), idx = sample_data(90000, 12);
  std::string kdb_gz = gzip_bytes(kdb), idx_gz = gzip_bytes(idx);
  Served cut{kdb_gz, Mode::CutShort};
  cut.cut_at = kdb_gz.size() / 2;
  // Built by hand because gz_entry() has no way to set where the body is cut.
  ResourceTomlEntry kdb_entry{"database.kdb.gz", serve_file("database.kdb.gz", cut), sha256_hex(kdb_gz),
                              sha256_hex(kdb), true};
  ResourceTomlEntry idx_entry = gz_entry("database.idx.gz", idx);
  write_list({kdb_entry, idx_entry});

  // The server cuts the first file mid-body.
  auto interrupted = run_call();
  EXPECT_THAT(interrupted.reply.value.get<std::string>(), HasSubstr("Error reading chunk for database.kdb.gz"));
  EXPECT_TRUE(fs::exists(resources_ / "database.kdb.gz_unchecked"));
  // The second file's unpacking is killed midway: what a killed process leaves is the verified
  // download beside a partial "_unchecked" unpacking, and no final file.
  fs::remove(resources_ / "database.idx");
  // A third of the real data: the right beginning, so only the checksum shows that the rest is
  // missing.
  write_file(resources_ / "database.idx_unchecked", idx.substr(0, idx.size() / 3));

  // Replaces the cut version under the same address, so the list written above stays valid.
  serve_file("database.kdb.gz", {kdb_gz});
  auto resumed = run_call();
  ASSERT_TRUE(resumed.reply.ok) << resumed.reply.raw;
  // The half that was kept is not continued: it fails its checksum, is removed, and the file is
  // fetched from the start.
  EXPECT_THAT(resumed.out, HasSubstr("✘ Compressed checksum mismatch for database.kdb.gz => re-download\n"));
  EXPECT_THAT(resumed.out,
              HasSubstr("✘ Decompressed mismatch => removing " + path_of(resources_ / "database.idx_unchecked")));
  EXPECT_EQ(read_file(resources_ / "database.kdb"), kdb);
  EXPECT_EQ(read_file(resources_ / "database.idx"), idx);
  EXPECT_EQ(read_file(resources_ / "database.kdb.gz"), kdb_gz);
  // No "_unchecked" file is left for either entry.
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"database.idx", "database.idx.gz", "database.kdb",
                                                           "database.kdb.gz", "taxdb_config.toml"}));
  EXPECT_EQ(requests_for("database.idx.gz"), 1u);  // the verified download was not fetched again
}

TEST_F(DownloadResources, FetchesOverTlsAndChecksTheCertificate) {
  auto certs = make_test_certificates();
  std::string body = sample_data(30000);
  // The handler reads body by reference; body is declared before the server and so outlives it.
  HttpTestServer tls_server(
      [&](const HttpRequest&, HttpConnection& conn) { conn.send(http_response(200, "OK", body)); }, certs.server);
  // Stored outside the resources folder, so it does not mix with the downloaded files.
  write_file(root_ / "ca.pem", certs.ca_pem);
  write_list({{"t.bin", tls_server.base_url() + "/t.bin", sha256_hex(body), "", false}});
  HttpClientSettings trusted;
  trusted.ca_file = path_of(root_ / "ca.pem");
  ::testing::internal::CaptureStdout();
  auto fetched = host::wait_for(download_resources(app_, trusted));
  // With t.bin still in place the second call would accept it by name and succeed without
  // connecting, and the certificate would not be tested.
  fs::remove(resources_ / "t.bin");
  auto untrusted = host::wait_for(download_resources(app_));  // the system's authorities do not know the test one
  ::testing::internal::GetCapturedStdout();
  // Checked only after the capture has ended, because a failed ASSERT leaves the test at once and
  // would keep the output captured.
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error(), HasSubstr("Failed to download t.bin: "));
  EXPECT_FALSE(fs::exists(resources_ / "t.bin"));
}

TEST_F(DownloadResources, UnpacksRealGzipFiles) {
  auto realdata = realdata_folder();
  // The files may be absent on a machine, in which case the test is skipped and not failed.
  if (!realdata) GTEST_SKIP() << "no real data folder";
  std::vector<ResourceTomlEntry> entries;
  std::map<std::string, std::string> expected;
  for (const char* file : {"fastq/SRR059298_first5000.fastq.gz", "genomes/dwv.fasta.gz"}) {
    std::string gz = read_file(*realdata / file);
    // The expected contents come from the test's own unpacking, independent of the code under
    // test.
    std::string raw = gunzip_all(gz);
    std::string name = fs::path(file).filename().string();
    entries.push_back({name, serve_file(name, {gz}), sha256_hex(gz), sha256_hex(raw), true});
    // Drops the three characters of ".gz", so "dwv.fasta.gz" is expected as "dwv.fasta".
    expected[name.substr(0, name.size() - 3)] = raw;
  }
  write_list(entries);
  auto r = run_call();
  ASSERT_TRUE(r.reply.ok) << r.reply.raw;
  for (const auto& [name, raw] : expected) EXPECT_EQ(read_file(resources_ / name), raw) << name;
}

TEST_F(DownloadResources, CallsWaitingOnAStalledFileHoldNoWorker) {
  // A separate host with two workers, fewer than the eight calls below; the fixture's own host is
  // not used for them.
  auto app = app_with_start_windows(root_ / "app", 2);
  Served stall{sample_data(50000), Mode::Stall};  // the headers, then nothing
  stall.cut_at = 0;
  write_list({{"stall.bin", serve_file("stall.bin", stall), "", "", false}});
  ::testing::internal::CaptureStdout();
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(start_call(app, "download_resources", nullptr, command_table()));
  // Polls for up to about 10 seconds until one call has reached the server and is stuck there.
  for (int i = 0; i < 500 && requests_for("stall.bin") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(requests_for("stall.bin"), 1u) << "one call fetches; seven wait for the folder";

  // This command needs a worker too, so its prompt answer shows that the eight waiting calls
  // occupy neither of the two.
  auto closed = start_call(app, "close_splashscreen", nullptr, command_table(), "splashscreen");
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(closed.get().ok);
  EXPECT_FALSE(app->has_window("splashscreen"));
  // All eight are still pending, so the window was closed during the stall and not after it.
  for (auto& c : calls) EXPECT_EQ(c.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The server goes: the first call fails on its body, the others in turn on their requests.
  server_->stop();
  for (auto& c : calls) {
    // The wait is per call, since the calls go through the folder one after another and the later
    // ones fail later.
    ASSERT_EQ(c.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(c.get().ok);
  }
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(DownloadResources, RedirectsThatAreNotFollowedSayWhereTheyPointed) {
  // "/loop" points to itself for ever; other targets point to an address that is neither http nor
  // https.
  HttpTestServer redirecting([](const HttpRequest& req, HttpConnection& conn) {
    if (req.target == "/loop")
      conn.send(http_response(302, "Found", "", {{"Location", "/loop"}}));
    else
      conn.send(http_response(302, "Found", "", {{"Location", "file:///etc/hostname"}}));
  });
  write_list({{"loop.bin", redirecting.base_url() + "/loop", "", "", false}});
  // The message repeats the last Location as the server sent it, "/loop", not resolved to a full
  // address.
  EXPECT_EQ(run_call().reply.value,
            "Failed to download loop.bin: too many redirects (more than 10); the last one "
            "pointed to \"/loop\"");
  write_list({{"file.bin", redirecting.base_url() + "/file", "", "", false}});
  EXPECT_EQ(run_call().reply.value,
            "Failed to download file.bin: the redirect to \"file:///etc/hostname\" was "
            "refused: only http and https addresses are fetched");
  // Both fail before a body is accepted, so not even an "_unchecked" file is created.
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"taxdb_config.toml"}));
}

// A download that starts on https never goes on over plain http; within https it follows.
TEST_F(DownloadResources, AnHttpsDownloadIsNotFollowedToHttp) {
  const auto certificates = make_test_certificates();
  const fs::path ca_file = root_ / "ca.pem";
  write_file(ca_file, certificates.ca_pem);
  const std::string raw = sample_data(5000);
  // Two servers take part: this one speaks TLS, the fixture's speaks plain http. "/to-http" leads
  // to the other server, while "/to-https" has a relative Location and so stays here.
  HttpTestServer secure(
      [&](const HttpRequest& req, HttpConnection& conn) {
        if (req.target == "/to-http")
          conn.send(http_response(302, "Found", "", {{"Location", server_->base_url() + "/plain.bin"}}));
        else if (req.target == "/to-https")
          conn.send(http_response(301, "Moved", "", {{"Location", "/file.bin"}}));
        else
          conn.send(http_response(200, "OK", raw));
      },
      certificates.server);
  Served plain;
  plain.body = raw;
  // The plain server really has the file, so following the redirect would succeed, and only the
  // rule against it can make the call fail.
  serve_file("plain.bin", plain);
  // Passes the test authority's certificate, so that the TLS connection succeeds and the redirect
  // alone decides the outcome.
  auto run_with_ca = [&] {
    ::testing::internal::CaptureStdout();
    auto r = host::wait_for(download_resources(app_, HttpClientSettings{1, 60, ca_file.string()}));
    (void)::testing::internal::GetCapturedStdout();
    return r;
  };

  write_list({{"plain.bin", secure.base_url() + "/to-http", "", "", false}});
  auto refused = run_with_ca();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to download plain.bin: the redirect to \"" + server_->base_url() +
                                 "/plain.bin\" was refused: a download over https is not followed to http");
  // The redirect is refused before the plain server is contacted, not after its answer.
  EXPECT_EQ(requests_for("plain.bin"), 0u);
  EXPECT_EQ(listing(resources_), (std::vector<std::string>{"taxdb_config.toml"}));

  write_list({{"file.bin", secure.base_url() + "/to-https", "", "", false}});
  auto followed = run_with_ca();
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(read_file(resources_ / "file.bin"), raw);
  secure.stop();
}

TEST_F(DownloadResources, AnOverlappingCallWaitsForTheFirst) {
  std::string raw = sample_data(100000);
  Served slow{gzip_bytes(raw)};
  // Keeps the call that comes first busy for at least 300 ms, long enough for the other to start
  // and have to wait.
  slow.delay = std::chrono::milliseconds(300);
  write_list({{"slow.gz", serve_file("slow.gz", slow), sha256_hex(slow.body), sha256_hex(raw), true}});
  ::testing::internal::CaptureStdout();
  auto a = start_call(app_, "download_resources", nullptr, command_table());
  // Uses an empty object where the first call passes null; the command accepts both.
  auto b = start_call(app_, "download_resources", nlohmann::json::object(), command_table());
  ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // One capture covers both calls. Which of them gets the folder first is not fixed, so the checks
  // look at the joint output and the number of requests, not at either call alone.
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(a.get().ok);
  EXPECT_TRUE(b.get().ok);
  // One call fetched the file; the other found it in place.
  EXPECT_EQ(requests_for("slow.gz"), 1u);
  EXPECT_THAT(out, HasSubstr("Skipping compressed re-check: slow.gz is verified\n"));
  EXPECT_EQ(read_file(resources_ / "slow"), raw);
}

}  // namespace
}  // namespace brinewell
