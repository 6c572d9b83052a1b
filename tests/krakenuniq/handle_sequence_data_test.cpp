/*
 * Runs the handle_sequence_data command from its arguments to its reply, on a small database and a
 * few reads written to a temporary folder. Tests that look at printed lines start the invoke tool
 * as a process of its own; those that need host failures, a shared app or a thread limit go
 * through the dispatcher in this process. The progress percentages serve as a trace of how far a
 * run came: 10 and 20 before the database is unpacked, 30 before classification, 40 after it and
 * 50 at the end. Later tests let runs overlap on one folder, damage its files, and compare one
 * thread with many.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <set>

#include "tests/krakenuniq/command_harness.hpp"
#include "tests/krakenuniq/fixtures.hpp"
#include "tests/krakenuniq/small_run.hpp"

namespace brinewell {
namespace {

using nlohmann::json;
using testing::TempDir;

using testing::args_for;
using testing::small_database;

// Three reads for three outcomes: r1 goes to taxon 562, r2 to 561, and r3 has 4 bases, too few for
// a single 5-base k-mer. The constant qualities give known medians: 'I' is 73 and '!' is 33. Only
// r1 carries header fields.
const std::string reads =
    "@r1 runid=run1 read=5 ch=9 start_time=2020-01-01T00:00:00Z\nAAAACAAAAC\n+\nIIIIIIIIII\n"
    "@r2\nCCCCA\n+\n!!!!!\n"
    "@r3\nTTTT\n+\n~~~~\n";

// The order of the members matters: resources and reads_file are built from dir, so dir has to be
// declared first. The command is given dir itself as its resource folder and adds "resources" on
// its own, which keeps the reads outside the database folder.
struct Resources {
  TempDir dir;
  std::string resources = (dir.path() / "resources").string();
  std::string reads_file = dir.file("reads.fastq");
  Resources() {
    small_database().write(resources);
    testing::write_file(reads_file, reads);
  }
};

TEST(HandleSequenceData, ClassifiesAndReturnsAllThreeRowLists) {
  Resources s;
  json args = args_for({s.reads_file});
  // Upper case and braces are a valid way to write the id, and differ from its normal form. That
  // tells the rows which parse the id from those which copy the text.
  args["user_id"] = "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}";
  auto out = testing::run_invoke_tool(args, s.dir.path().string());
  ASSERT_TRUE(out.ok) << out.reply.dump();

  // Five progress events to each window, with their texts.
  EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20, 30, 40, 50}));
  // Five steps for each of two windows. The exact count rules out extra events that the two lists
  // of texts might not explain.
  ASSERT_EQ(out.events.size(), 10u);
  const char* texts[] = {"Resolving database paths...", "Decompressing database files if necessary...",
                         "Starting classification...", "Classification complete. Preparing final data...",
                         "Processing complete..."};
  std::vector<std::string> main_texts, splash_texts;
  for (const auto& e : out.events) {
    EXPECT_EQ(e["payload"]["processing_state"], "processing");
    (e["window"] == "main" ? main_texts : splash_texts).push_back(e["payload"]["status_message"]);
  }
  EXPECT_EQ(main_texts, std::vector<std::string>(std::begin(texts), std::end(texts)));
  EXPECT_EQ(splash_texts, main_texts);
  // A single line, because no ".gz" file waits: the unpacking step prints only when it has
  // something to do.
  EXPECT_EQ(out.printed, std::vector<std::string>{"resource_dir: " + s.dir.path().string() + "/./resources"});

  ASSERT_EQ(out.reply["status"], "Success");
  const json& report = out.reply["report"];
  std::vector<std::string> keys;
  for (auto& [k, v] : report.items()) keys.push_back(k);
  ASSERT_EQ(report.size(), 3u);

  // Report rows: root, genus, then the two species, linked by row ids.
  const json& taxa = report["processed_kraken_uniq_report"];
  ASSERT_EQ(taxa.size(), 4u);
  EXPECT_EQ(taxa[0]["tax_id"], 1);
  EXPECT_TRUE(taxa[0]["parent_id"].is_null());
  // children_ids is one string with quoted ids inside braces, not a JSON array.
  EXPECT_EQ(taxa[0]["children_ids"], "{\"" + taxa[1]["id"].get<std::string>() + "\"}");
  EXPECT_EQ(taxa[1]["tax_name"], "Genus");
  // The genus counts the two reads of its species (r1 and r2) in reads, but none was assigned to
  // the genus itself, so tax_reads is "0". Both counts are strings, unlike tax_id.
  EXPECT_EQ(taxa[1]["reads"], "2");
  EXPECT_EQ(taxa[1]["tax_reads"], "0");
  EXPECT_EQ(taxa[2]["parent_id"], taxa[1]["id"]);
  EXPECT_EQ(taxa[2]["processed_data_id"], testing::run_pid);
  EXPECT_EQ(taxa[2]["user_id"], testing::run_uid);  // normalised
  for (const auto& t : taxa) EXPECT_EQ(t["sample_id"], testing::run_sid);

  // Per-read rows, one per read, in read order.
  const json& per_read = report["processed_kraken_uniq_stdout"];
  ASSERT_EQ(per_read.size(), 3u);
  EXPECT_EQ(per_read[0]["feature_id"], "r1");
  EXPECT_EQ(per_read[0]["classified"], true);
  EXPECT_EQ(per_read[0]["tax_id"], 562);
  EXPECT_EQ(per_read[0]["read_length"], 10);
  EXPECT_EQ(per_read[1]["tax_id"], 561);
  EXPECT_EQ(per_read[2]["classified"], false);
  // r3 has no k-mer to look up, hence the "0:0" placeholder and a length of 0, while its raw row
  // further down still holds all four bases.
  EXPECT_EQ(per_read[2]["hit_data"], "0:0");
  EXPECT_EQ(per_read[2]["read_length"], 0);
  EXPECT_EQ(per_read[2]["user_id"], testing::run_uid);  // normalised

  // Raw read rows keep the ids as received.
  const json& raw = report["raw_sequences"];
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0]["run_id"], "run1");
  EXPECT_EQ(raw[0]["read"], 5);
  EXPECT_EQ(raw[0]["ch"], 9);
  EXPECT_EQ(raw[0]["quality_median"], 73);
  EXPECT_EQ(raw[1]["quality_median"], 33);
  EXPECT_EQ(raw[2]["sequence"], "TTTT");
  EXPECT_EQ(raw[0]["user_id"], "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}");
  EXPECT_EQ(raw[0]["raw_data_id"], testing::run_rid);

  std::set<std::string> ids;
  for (const auto* list : {&taxa, &per_read, &raw})
    for (const auto& row : *list) ids.insert(row["id"].get<std::string>());
  // 4 report rows, 3 per-read rows and 3 raw rows: row ids are unique across the lists, not just
  // within each.
  EXPECT_EQ(ids.size(), 10u);
}

// The second round has no main window and still answers "NoFiles", so the file list is checked
// before the window is looked up. Nothing is sent or printed before that check.
TEST(HandleSequenceData, EmptyFileListGivesNoFilesWithoutEvents) {
  Resources s;
  for (const char* windows : {"main,splashscreen", "splashscreen"}) {
    auto out = testing::run_invoke_tool(args_for({}), s.dir.path().string(), windows);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.reply, "NoFiles");
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(out.printed.empty());
  }
}

// The splash window exists here but gets no event either: the main window is required before the
// first progress step.
TEST(HandleSequenceData, MissingMainWindow) {
  Resources s;
  auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string(), "splashscreen");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.reply, "WindowNotFound");
  EXPECT_TRUE(out.events.empty());
}

// A missing database file passes the unpacking step, since no ".gz" file is there, and is found
// only when the engine opens it. That is why the run gets to 30.
TEST(HandleSequenceData, MissingDatabaseFailsInTheEngine) {
  Resources s;
  std::filesystem::remove(s.resources + "/database.kdb");
  auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
  EXPECT_FALSE(out.ok);
  const std::string text = s.dir.path().string() + "/./resources/database.kdb: No such file or directory";
  // The double braces build an object with the single key "Other". Errors that carry a text have
  // this form, while "NoFiles" and "WindowNotFound" are plain strings.
  EXPECT_EQ(out.reply, json({{"Other", text}}));
  EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(out.printed.back(), "Error during classification: " + text);
}

// Read files are not looked at before classification starts, so a wrong path shows up at the same
// step as a missing database.
TEST(HandleSequenceData, MissingReadFileFailsInTheEngine) {
  Resources s;
  auto out = testing::run_invoke_tool(args_for({s.dir.file("absent.fastq")}), s.dir.path().string());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.reply, json({{"Other", s.dir.file("absent.fastq") + ": No such file or directory"}}));
  EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20, 30}));
}

TEST(HandleSequenceData, TaxonomyLeftCompressedIsUnpackedPrintedAndRemoved) {
  Resources s;
  const std::string taxdb = s.resources + "/taxDB";
  testing::write_file(taxdb + ".gz", testing::gzip_bytes(testing::read_file(taxdb)));
  // The ".gz" file wins over a plain file of the same name, however it got there. Had "stale" been
  // kept, the four report rows checked at the end could not appear.
  testing::write_file(taxdb, "stale");
  auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
  ASSERT_TRUE(out.ok) << out.reply.dump();
  const std::string shown = s.dir.path().string() + "/./resources/taxDB";
  EXPECT_EQ(out.printed, (std::vector<std::string>{"resource_dir: " + s.dir.path().string() + "/./resources",
                                                   "Decompressing " + shown + ".gz -> " + shown,
                                                   "Removed compressed file: " + shown + ".gz"}));
  EXPECT_FALSE(std::filesystem::exists(taxdb + ".gz"));
  EXPECT_EQ(testing::read_file(taxdb),
            "1\t1\troot\tno rank\n2\t1\tGenus\tgenus\n562\t2\tSpecies one\tspecies\n"
            "561\t2\tSpecies two\tspecies\n");
  EXPECT_EQ(out.reply["report"]["processed_kraken_uniq_report"].size(), 4u);
}

// The run ends in the unpacking step, after 20 and before 30, so the engine never starts on a
// folder whose update failed.
TEST(HandleSequenceData, GzipDatabaseFileThatIsNotGzipLeavesTheTargetUntouched) {
  Resources s;
  const std::string idx = s.resources + "/database.idx";
  const std::string before = testing::read_file(idx);
  testing::write_file(idx + ".gz", "plain bytes, not gzip");
  auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
  EXPECT_FALSE(out.ok);
  const std::string shown = s.dir.path().string() + "/./resources/database.idx.gz";
  ASSERT_TRUE(out.reply.contains("Other")) << out.reply.dump();
  EXPECT_TRUE(out.reply["Other"].get<std::string>().starts_with("Failed to decompress " + shown + ": "))
      << out.reply.dump();
  EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20}));
  EXPECT_EQ(testing::read_file(idx), before);
  EXPECT_TRUE(std::filesystem::exists(idx + ".gz"));
  // The lock file is left out because it stays in the folder after a run. Each comparison adds 0
  // or 1.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.resources))
    files += e.path().filename() != ".unpacking.lock";
  EXPECT_EQ(files, 5u);  // the four files and the ".gz" file, no leftovers
}

// The engine gets through a FASTA file, so 40 is reached; the strict FASTQ reading is what refuses
// it, and its error comes out only after classification has finished.
TEST(HandleSequenceData, FastaReadFileFailsAfterClassification) {
  Resources s;
  testing::write_file(s.reads_file, ">r1\nAAAAC\n");
  auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
  EXPECT_FALSE(out.ok);
  const std::string text = "FASTQ error: " + s.reads_file + ": Missing FASTQ header";
  EXPECT_EQ(out.reply, json({{"Other", text}}));
  EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(out.printed.back(), "Error parsing sequence data: " + text);
}

// In a run of two files whose second fails, the error names the second. The engine reads the
// files beside the strict reading and its failures come first: those of the file's bytes (the text
// encoding, the decompressor) as "PATH: text", as the file's own failures (open, read) give it; the
// strict reading's records as "FASTQ error: PATH: text".
TEST(HandleSequenceData, TheFailureOfOneOfTwoFilesNamesIt) {
  Resources s;
  const std::string second = s.dir.file("second.fastq");
  const std::string second_gz = s.dir.file("second.fastq.gz");
  // Flipping bits in two neighbouring bytes in the middle leaves the gzip header whole. What the
  // decompressor then reports depends on where the damage falls, so this case fixes only the start
  // of the text.
  std::string damaged = testing::gzip_bytes(reads);
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  struct Case {
    const char* name;
    std::string path;
    std::string bytes;  // absent file when empty
    std::string text;   // the whole text, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"no qualities", second, "@r1\nACGT\n@r2\n", "FASTQ error: " + second + ": Missing FASTQ quality scores"},
      {"cut after a header", second, "@r1\nACGT\n+\nIIII\n@r2\n",
       "FASTQ error: " + second + ": Missing FASTQ sequence"},
      {"not UTF-8", second, "@r1\xff\nACGT\n+\nIIII\n", second + ": stream did not contain valid UTF-8"},
      {"gzip not UTF-8", second_gz, testing::gzip_bytes("@r1\xff\nACGT\n+\nIIII\n"),
       second_gz + ": stream did not contain valid UTF-8"},
      {"gzip cut short", second_gz, testing::gzip_bytes(reads).substr(0, 30),
       second_gz + ": unexpected end of gzip stream"},
      {"gzip damaged", second_gz, damaged, second_gz + ": ..."},
      {"plain text as gzip", second_gz, reads, second_gz + ": ..."},
      {"missing", second, "", second + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names are cleared each time, as the cases share the folder: a file left by the case
    // before would keep "missing" from being missing.
    std::filesystem::remove(second);
    std::filesystem::remove(second_gz);
    if (!c.bytes.empty()) testing::write_file(c.path, c.bytes);
    auto app = testing::headless_app(s.dir.path().string());
    auto reply = testing::run_dispatcher(app, args_for({s.reads_file, c.path}));
    app->runtime().join();
    EXPECT_FALSE(reply.ok);
    const json value = json::parse(reply.reply);
    ASSERT_TRUE(value.contains("Other")) << reply.reply;
    const std::string text = value["Other"].get<std::string>();
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << text;
      // The error must go on after the path; an empty reason would otherwise pass the check of the
      // start.
      EXPECT_GT(text.size(), c.text.size() - 3) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    // The first file is sound, so its path must not turn up in the error, even though it is read
    // in the same run.
    EXPECT_EQ(text.find(s.reads_file), std::string::npos) << text;
  }
}

// A file without reads is no error, unlike an empty list of files: all five steps are reported and
// the three lists are present but empty.
TEST(HandleSequenceData, EmptyReadFileSucceeds) {
  Resources s;
  testing::write_file(s.reads_file, "");
  auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
  ASSERT_TRUE(out.ok) << out.reply.dump();
  EXPECT_EQ(out.reply["report"],
            json::parse(R"({"processed_kraken_uniq_report":[],"processed_kraken_uniq_stdout":[],"raw_sequences":[]})"));
  EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20, 30, 40, 50}));
}

// Both ids are invalid at once, so the error tells which is parsed first. r1 and r2 are
// classified, so there are report rows, and these come upon processed_data_id first.
TEST(HandleSequenceData, InvalidIdNamedAfterTheRowsThatParseIt) {
  Resources s;
  json args = args_for({s.reads_file});
  args["processed_data_id"] = "not-a-uuid";
  args["user_id"] = "nope";
  auto app = testing::headless_app(s.dir.path().string());
  auto reply = testing::run_dispatcher(app, args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.reply, R"({"Other":"Invalid processed_data_id UUID"})");

  // Without report entries (nothing classified) the per-read rows decide: user_id first.
  testing::write_file(s.reads_file, "@x\nGGGTTT\n+\nIIIIII\n");
  reply = testing::run_dispatcher(app, args);
  EXPECT_EQ(reply.reply, R"({"Other":"Invalid user_id UUID"})");
  app->runtime().join();
}

TEST(HandleSequenceData, HostFailuresBecomeTheirErrors) {
  Resources s;
  {
    auto app = testing::headless_app(s.dir.path().string());
    app->set_resource_dir_error("no resource directory here");
    auto reply = testing::run_dispatcher(app, args_for({s.reads_file}));
    EXPECT_EQ(reply.reply, R"({"PathResolution":"no resource directory here"})");
    // The one event is the 10 percent step, sent before the resource folder is asked for.
    EXPECT_EQ(app->events_of("main").size(), 1u);
    app->runtime().join();
  }
  {
    auto app = testing::headless_app(s.dir.path().string());
    // Progress is part of the command's result: an event that cannot be sent ends the run with
    // "ProgressError" instead of being ignored.
    app->set_emit_error("event channel closed");
    auto reply = testing::run_dispatcher(app, args_for({s.reads_file}));
    EXPECT_EQ(reply.reply, R"({"ProgressError":"event channel closed"})");
    app->runtime().join();
  }
}

// Other arguments are missing as well, yet the reply names file_paths. Arguments are taken before
// the command does any work, so the folder that does not exist plays no part and no event is sent.
TEST(HandleSequenceData, ArgumentsAreTakenFileListFirst) {
  auto app = testing::headless_app("/nonexistent");
  auto reply = testing::run_dispatcher(app, json::object({{"sampleId", "x"}}));
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.reply.find("file_paths"), std::string::npos) << reply.reply;
  EXPECT_TRUE(app->events().empty());
  app->runtime().join();
}

// The folder as a download leaves it: every database file with its ".gz" copy beside it. The
// taxonomy is padded with unrelated taxa so that unpacking takes long enough for runs to overlap.
struct JustDownloaded : Resources {
  // The expected bytes by file name, noted before the ".gz" copies are written. A finished run
  // must leave exactly this, so the map compares directly with files().
  std::map<std::string, std::string> contents;
  // The Resources constructor has already written the database when this body starts. The padding
  // is 60000 lines of 40 bytes, about 2.4 MB; no read belongs to these taxa, so a report still has
  // four rows.
  JustDownloaded() {
    std::string tax = testing::read_file(resources + "/taxDB");
    for (int t = 100000; t < 160000; ++t)
      tax += std::to_string(t) + "\t1\tUnrelated taxon " + std::to_string(t) + "\tspecies\n";
    testing::write_file(resources + "/taxDB", tax);
    for (const char* name : {"database.kdb", "database.idx", "taxDB", "database.kdb.counts"}) {
      contents[name] = testing::read_file(resources + "/" + name);
      testing::write_file(resources + "/" + name + ".gz", testing::gzip_bytes(contents[name], 1));
    }
  }
  // What the folder holds apart from the lock file, by name.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(resources))
      if (e.path().filename() != ".unpacking.lock")
        out[e.path().filename().string()] = testing::read_file(e.path().string());
    return out;
  }
};

// Whichever run comes second may find the ".gz" files half used or already gone, and must succeed
// all the same. Whether the runs really overlap depends on timing, hence several trials, each on a
// fresh folder.
TEST(SequenceRunsOnOneFolder, TwoRunsAtOnceInOneProcessBothSucceed) {
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    JustDownloaded s;
    auto app = testing::headless_app(s.dir.path().string());
    // std::launch::async is needed: with the default policy a run may be put off until get(), and
    // the two would follow each other. The futures are declared after s and app, so if a check
    // leaves the loop early their destructors wait for the runs before the folder goes.
    auto first = std::async(std::launch::async, [&] { return testing::run_dispatcher(app, args_for({s.reads_file})); });
    auto second =
        std::async(std::launch::async, [&] { return testing::run_dispatcher(app, args_for({s.reads_file})); });
    for (auto* run : {&first, &second}) {
      auto reply = run->get();
      ASSERT_TRUE(reply.ok) << reply.reply;
      EXPECT_EQ(json::parse(reply.reply)["report"]["processed_kraken_uniq_report"].size(), 4u);
    }
    EXPECT_EQ(s.files(), s.contents);  // unpacked in place, no ".gz" file and no leftover
    app->runtime().join();
  }
}

// Two processes share nothing but the folder, so a lock held in memory would not keep them apart
// as it could in the test above.
TEST(SequenceRunsOnOneFolder, TwoProcessesAtOnceBothSucceed) {
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    JustDownloaded s;
    auto run = [&] { return testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string()); };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    auto a = first.get(), b = second.get();
    EXPECT_TRUE(a.ok) << a.reply.dump();
    EXPECT_TRUE(b.ok) << b.reply.dump();
    EXPECT_EQ(s.files(), s.contents);
  }
}

TEST(SequenceRunsOnOneFolder, LeftoversOfAKilledUnpackingAreRemovedByTheNextRun) {
  // A run killed while unpacking leaves its temporary copy: the target's name, ".unpacking-" and
  // 16 hex digits. Other files of the folder stay, whether or not a ".gz" file waits.
  for (bool with_gz : {false, true}) {
    SCOPED_TRACE(with_gz);
    Resources s;
    const std::string kdb = testing::read_file(s.resources + "/database.kdb");
    if (with_gz) testing::write_file(s.resources + "/database.kdb.gz", testing::gzip_bytes(kdb));
    // The first two copies follow the pattern of a leftover and must go. The third has the pattern
    // but belongs to no database file, and the fourth is a folder without the 16 digits; both must
    // stay.
    testing::write_file(s.resources + "/database.kdb.unpacking-0123456789abcdef", std::string(100000, 'x'));
    testing::write_file(s.resources + "/database.kdb.counts.unpacking-fedcba9876543210", "half");
    testing::write_file(s.resources + "/notes.unpacking-0123456789abcdef", "someone else's");
    std::filesystem::create_directory(s.resources + "/taxDB.unpacking-folder");

    auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
    ASSERT_TRUE(out.ok) << out.reply.dump();
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(s.resources)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".unpacking.lock", "database.idx", "database.kdb", "database.kdb.counts",
                                            "notes.unpacking-0123456789abcdef", "taxDB", "taxDB.unpacking-folder"}));
    EXPECT_EQ(testing::read_file(s.resources + "/database.kdb"), kdb);
    const std::string shown = s.dir.path().string() + "/./resources/database.kdb.unpacking-0123456789abcdef";
    // Searched for instead of compared in place, because the other printed lines depend on whether
    // a ".gz" file was waiting.
    EXPECT_NE(
        std::find(out.printed.begin(), out.printed.end(), "Removed leftover of an interrupted unpacking: " + shown),
        out.printed.end());
  }
}

TEST(HandleSequenceData, DamagedDatabaseFilesAreRefusedNamingTheFile) {
  struct Case {
    const char* file;
    std::uintmax_t cut_to;  // 0: half the file
    std::string error;
  } cases[] = {
      // k = 5: 10 key bits, 2-byte keys, 6-byte records after an 80 + 160 byte header; two records.
      {"database.kdb", 240 + 6, ": the header announces 2 records of 6 bytes, but the file holds 6 bytes of records"},
      // nt = 5: 1024 bins and the end, 8 + 8200 bytes.
      {"database.idx", 0, ": an index of 5-base minimizers takes 8208 bytes, but the file holds 4104"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Resources s;
    const std::string path = s.resources + "/" + c.file;
    // 246 bytes keep the header and the first of the two records; half of 8208 bytes is 4104. No
    // ".gz" file is involved, so the unpacking step has nothing to check and the engine's load
    // refuses the file, after 30.
    std::filesystem::resize_file(path, c.cut_to ? c.cut_to : std::filesystem::file_size(path) / 2);
    auto out = testing::run_invoke_tool(args_for({s.reads_file}), s.dir.path().string());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.reply, json({{"Other", s.dir.path().string() + "/./resources/" + c.file + c.error}}));
    EXPECT_EQ(out.main_percentages(), (std::vector<int>{10, 20, 30}));
  }
}

}  // namespace
}  // namespace brinewell

namespace brinewell {
namespace {

using testing::without_row_ids;

TEST(HandleSequenceData, ManyThreadsGiveTheReplyOfOneThread) {
  // Enough reads for many parts of the classification and of the reply, in two files (one gzip),
  // with escapes and non-ASCII text in the rows.
  TempDir dir;
  testing::TinyDatabase db = small_database();
  // insert keeps an entry that small_database already has. The added k-mers also place reads on
  // the genus itself (taxon 2), not just on the two species.
  db.kmers.insert({{"ACGTA", 562}, {"GGCAT", 561}, {"TTGCA", 2}});
  db.write(dir.path() / "resources");
  // A fixed seed, and plain remainders instead of the library's distributions: the standard fixes
  // the numbers mt19937 gives, so the reads are the same everywhere.
  std::mt19937 rng(7);
  std::string plain, gz;
  for (int i = 0; i < 9000; ++i) {
    std::string seq;
    // 1 to 120 bases, so some reads are shorter than a k-mer and stay unclassified.
    const std::size_t length = 1 + rng() % 120;
    // An 'N' can come up only at positions 0, 37, 74 and 111, one time in five. That breaks some
    // k-mers but leaves long stretches that can match.
    for (std::size_t j = 0; j < length; ++j) seq.push_back("ACGTN"[rng() % (j % 37 ? 4 : 5)]);
    std::string quality;
    // '!' to '~', the whole range of quality characters. It includes the quote and the backslash,
    // which have to be escaped in the JSON reply.
    for (std::size_t j = 0; j < length; ++j) quality.push_back(static_cast<char>('!' + rng() % 94));
    std::string record = "@read" + std::to_string(i) + " runid=r\xc3\xa9" + std::to_string(i % 3) +
                         " ch=" + std::to_string(i % 512) + "\n" + seq + "\n+\n" + quality + "\n";
    (i % 3 ? plain : gz) += record;
  }
  testing::write_file(dir.file("a.fastq"), plain);
  testing::write_file(dir.file("b.fastq.gz"), testing::gzip_bytes(gz));
  json args = args_for({dir.file("a.fastq"), dir.file("b.fastq.gz")});

  // Each call builds its own app and lifts its thread limit on return, so the limit of 1 does not
  // carry over to the second run.
  const std::string one = testing::reply_on_threads(dir.path().string(), args, 1);
  const std::string many = testing::reply_on_threads(dir.path().string(), args, 8);
  auto parsed = json::parse(one);
  EXPECT_EQ(parsed["report"]["raw_sequences"].size(), 9000u);
  EXPECT_EQ(parsed["report"]["processed_kraken_uniq_stdout"].size(), 9000u);
  EXPECT_GE(parsed["report"]["processed_kraken_uniq_report"].size(), 4u);
  // These ids come from the arguments and must agree in both replies, so they stay in the
  // comparison. Every other id is drawn anew in each run and gets blanked, including where
  // parent_id and children_ids repeat it.
  const std::set<std::string> keep = {testing::run_pid, testing::run_uid, testing::run_oid, testing::run_sid,
                                      testing::run_rid};
  // Ids are all 36 characters long, so the sizes agree even before blanking.
  EXPECT_EQ(one.size(), many.size());
  // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both replies, with
  // 9000 reads in each.
  EXPECT_TRUE(without_row_ids(one, keep) == without_row_ids(many, keep));
}

}  // namespace
}  // namespace brinewell
