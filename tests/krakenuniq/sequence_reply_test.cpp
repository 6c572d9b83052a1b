// The sequence command's reply made while it is sent: byte for byte the reply as it is made whole,
// a read file that changes before its rows are all sent fails the reply, and a reply let go ends
// what the command held.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "brinewell/classifier.hpp"
#include "host/core/reply_parts.hpp"
#include "src/krakenuniq/handle_sequence_data.hpp"
#include "src/krakenuniq/parse_fastq_files.hpp"
#include "src/krakenuniq/report_rows.hpp"
#include "src/krakenuniq/sequence_reply.hpp"
#include "src/krakenuniq/stdout_rows.hpp"
#include "src/lib/processing_result.hpp"
#include "tests/krakenuniq/command_harness.hpp"
#include "tests/krakenuniq/fixtures.hpp"
#include "tests/krakenuniq/small_run.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

using testing::args_for;
using testing::small_database;

std::string record(const std::string& header, const std::string& sequence, char quality = 'I') {
  return "@" + header + "\n" + sequence + "\n+\n" + std::string(sequence.size(), quality) + "\n";
}

// A read whose hits change taxon every few k-mers: a hit list of many thousands of runs.
std::string long_hit_read(std::size_t repeats) {
  std::string s;
  for (std::size_t i = 0; i < repeats; ++i) s += i % 3 == 2 ? "GTGTG" : i % 2 ? "CCCCA" : "AAAAC";
  return s;
}

struct ReadRun {
  TempDir dir;
  std::string resources = (dir.path() / "resources").string();
  std::vector<std::string> files;
  ReadRun() { small_database().write(resources); }
  std::string add(const std::string& name, const std::string& text, bool gzip = false) {
    files.push_back(dir.file(name));
    testing::write_file(files.back(), gzip ? testing::gzip_bytes(text) : text);
    return files.back();
  }
};

// The reply as it was made whole, from every row list built and held: the rows of the strict
// reading, of the engine's records and of its report, written by the serial writer.
std::string whole_reply(const ReadRun& run) {
  const fs::path res = fs::path(run.resources);
  std::vector<fs::path> paths(run.files.begin(), run.files.end());
  auto classified = classifier::run_classification({(res / "database.kdb").string(), (res / "database.idx").string(),
                                                    (res / "database.kdb.counts").string(), (res / "taxDB").string()},
                                                   paths);
  EXPECT_TRUE(classified);
  ProcessingIds ids{testing::run_sid, testing::run_oid, testing::run_uid, testing::run_rid, testing::run_pid};
  auto raw = krakenuniq::parse_fastq_files(run.files, ids);
  auto report = krakenuniq::build_report_rows(*classified->report_entries, ids);
  auto per_read = krakenuniq::build_stdout_rows(std::move(classified->records), ids);
  EXPECT_TRUE(raw && report && per_read);
  ProcessingResult<krakenuniq::SequenceReport> whole{
      "Success", {std::move(report).value(), std::move(per_read).value(), std::move(raw).value()}};
  std::string out;
  JsonWriter w(out);
  write_json(w, whole);
  return testing::without_row_ids(out, testing::run_ids);
}

// The command's source of its reply, each part made about `part_bytes` long.
Result<host::ReplySourcePtr, std::string> source_of(const ReadRun& run, std::size_t part_bytes) {
  auto app = testing::headless_app(run.dir.path().string());
  auto args = take_processing_args("handle_sequence_data", args_for(run.files), ArgOrder::Sequence);
  EXPECT_TRUE(args);
  auto source = krakenuniq::handle_sequence_data(app, std::move(args).value(), part_bytes);
  app->runtime().join();
  return source;
}

// Every part a source makes, through the host's kept replies in parts of at most `take` bytes.
struct Taken {
  std::vector<std::string> parts;
  std::optional<std::string> error;
  std::string joined() const {
    std::string all;
    for (const auto& p : parts) all += p;
    return all;
  }
};

Taken take_all(host::ReplySourcePtr source, std::size_t take) {
  host::ReplyParts kept;
  const std::string id = kept.keep("main", std::move(source));
  Taken out;
  for (;;) {
    auto part = kept.take("main", id, take);
    if (!part) {
      out.error = part.error();
      break;
    }
    if (part->empty()) break;
    EXPECT_LE(part->size(), take);
    out.parts.push_back(std::move(part).value());
  }
  EXPECT_EQ(kept.kept_count(), 0u);
  return out;
}

TEST(SequenceReplyInParts, PartsAreTheWholeReplyByteForByte) {
  struct Case {
    const char* name;
    std::function<void(ReadRun&)> make;
  };
  const std::string classified =
      record("r1 runid=run1 read=5 ch=9 start_time=2020-01-01T00:00:00Z", "AAAACAAAAC") + record("r2", "CCCCA", '!');
  const std::string unclassified = record("u1", "TTTT", '~') + record("u2", "GTGTGTGTGTGT", '"');
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many += record("m" + std::to_string(i) + " barcode=BC" + std::to_string(i % 7), i % 5 ? "AAAACCCCAGG" : "TTGT",
                   i % 2 ? '#' : '\\');
  const std::vector<Case> cases = {
      {"several files, plain and gzip, one empty",
       [&](ReadRun& r) {
         r.add("a.fastq", classified);
         r.add("empty.fastq", "");
         r.add("b.fastq.gz", many, true);
         r.add("c.fastq", unclassified);
       }},
      {"only unclassified reads", [&](ReadRun& r) { r.add("u.fastq", unclassified); }},
      {"no reads at all", [&](ReadRun& r) { r.add("empty.fastq", ""), r.add("empty.fastq.gz", "", true); }},
      {"very long hit lists",
       [&](ReadRun& r) {
         r.add("long.fastq.gz",
               record("long1", long_hit_read(40000)) + classified + record("long2", long_hit_read(9000)), true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRun run;
    c.make(run);
    const std::string whole = whole_reply(run);
    ASSERT_TRUE(whole.starts_with("{\"status\":\"Success\",\"report\":{")) << whole.substr(0, 200);
    // Parts made long and short, taken in parts of the host's size and of a few bytes.
    for (std::size_t part_bytes : {std::size_t{8} << 20, std::size_t{3000}, std::size_t{1}}) {
      for (std::size_t take : {host::kReplyPartBytes, std::size_t{777}}) {
        auto source = source_of(run, part_bytes);
        ASSERT_TRUE(source) << source.error();
        Taken taken = take_all(std::move(source).value(), take);
        ASSERT_FALSE(taken.error) << *taken.error;
        EXPECT_EQ(testing::without_row_ids(taken.joined(), testing::run_ids), whole) << part_bytes << " " << take;
      }
    }
    // Through the dispatcher and a transport that takes replies whole: the same text.
    auto app = testing::headless_app(run.dir.path().string());
    auto out = testing::run_dispatcher(app, args_for(run.files));
    app->runtime().join();
    ASSERT_TRUE(out.ok) << out.reply.substr(0, 300);
    EXPECT_EQ(testing::without_row_ids(out.reply, testing::run_ids), whole);
    // And the invoke tool prints it the same way, part by part.
    auto printed = testing::run_invoke_tool(args_for(run.files), run.dir.path().string());
    ASSERT_TRUE(printed.ok);
    EXPECT_EQ(testing::without_row_ids(printed.reply.dump(), testing::run_ids),
              testing::without_row_ids(json::parse(whole).dump(), testing::run_ids));
  }
}

TEST(SequenceReplyInParts, AFileChangedOrCutAfterTheCheckFailsTheReplyNamingIt) {
  std::string reads;
  for (int i = 0; i < 400; ++i) reads += record("r" + std::to_string(i), i % 2 ? "AAAACAAAAC" : "CCCCATT");
  struct Case {
    const char* name;
    bool gzip;
    std::function<void(const std::string& path)> change;
  };
  const std::vector<Case> cases = {
      {"cut", false, [&](const std::string& p) { fs::resize_file(p, reads.size() / 2); }},
      {"cut gzip", true, [&](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 20); }},
      {"grown", false, [&](const std::string& p) { testing::write_file(p, reads + record("extra", "AAAAC")); }},
      {"replaced by the same bytes", false,
       [&](const std::string& p) {
         testing::write_file(p + ".new", reads);
         fs::rename(p + ".new", p);
       }},
      {"removed", true, [&](const std::string& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    // Changed before the first part is asked for, and after parts of its rows were sent.
    for (bool after_first_part : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (after_first_part ? ", after the first part" : ", before"));
      ReadRun run;
      run.add("first.fastq", record("a", "AAAAC"));
      const std::string path = run.add(c.gzip ? "reads.fastq.gz" : "reads.fastq", reads, c.gzip);
      auto source = source_of(run, 2000);
      ASSERT_TRUE(source) << source.error();
      host::ReplyParts kept;
      const std::string id = kept.keep("main", std::move(source).value());
      std::string sent;
      if (after_first_part) {
        // Up to the first raw rows of the file that changes.
        auto raw_rows_of_file = [&] {
          const auto list = sent.find("\"raw_sequences\"");
          return list != std::string::npos && sent.find("\"feature_id\":\"r", list) != std::string::npos;
        };
        while (!raw_rows_of_file()) {
          auto part = kept.take("main", id, 4096);
          ASSERT_TRUE(part && !part->empty());
          sent += *part;
        }
      }
      c.change(path);
      std::optional<std::string> error;
      for (;;) {
        auto part = kept.take("main", id, 4096);
        if (!part) {
          error = part.error();
          break;
        }
        if (part->empty()) break;
        sent += *part;
      }
      ASSERT_TRUE(error) << "the reply ended as if whole";
      EXPECT_EQ(json::parse(*error), json({{"IoError", krakenuniq::changed_file_text(path)}}));
      EXPECT_FALSE(sent.ends_with("]}}"));
      EXPECT_EQ(kept.kept_count(), 0u);
      EXPECT_FALSE(kept.take("main", id));
    }
  }
}

TEST(SequenceReplyInParts, AReplyLetGoEndsWhatTheCommandHeld) {
  ReadRun run;
  std::string reads;
  for (int i = 0; i < 2000; ++i) reads += record("r" + std::to_string(i), "AAAACAAAACGT");
  run.add("reads.fastq.gz", reads, true);
  auto source = source_of(run, 1000);
  ASSERT_TRUE(source);
  std::weak_ptr<host::ReplySource> held = source.value();
  host::ReplyParts kept;
  const std::string id = kept.keep("main", std::move(source).value());
  ASSERT_TRUE(kept.take("main", id, 100));
  ASSERT_TRUE(kept.take("main", id, 100));
  EXPECT_FALSE(held.expired());
  kept.drop("main", id);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(kept.kept_count(), 0u);
}

}  // namespace
}  // namespace brinewell
