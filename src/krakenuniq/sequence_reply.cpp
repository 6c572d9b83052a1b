#include "src/krakenuniq/sequence_reply.hpp"

#include <malloc.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <optional>
#include <span>

#include "src/io/fastq_parts.hpp"
#include "src/io/fastqgz.hpp"
#include "src/krakenuniq/parse_fastq_files.hpp"
#include "src/krakenuniq/raw_sequence_row.hpp"
#include "src/krakenuniq/stdout_rows.hpp"
#include "src/lib/entry_points.hpp"

namespace brinewell::krakenuniq {

std::string changed_file_text(const std::string& path) {
  return "the read file " + path + " changed after it was checked: its reads were not all sent; import it again";
}

namespace {

// Rows are written in runs of this many, side by side on the pool.
constexpr std::size_t kRunRows = 256;

// The read file being read again: its bytes, inflated for a gzip file, parsed a few parts a step.
using PulledRecords = Result<std::vector<io::FastqRecord>, io::SequenceParseError>;

struct OpenFile {
  explicit OpenFile(io::FileSource f) : file(std::move(f)) {}
  io::FileSource file;
  std::optional<io::GzipSource> gzip;
  std::optional<io::FastqPartPuller> puller;
  // The next step's records, read and inflated while this step's rows are written; it goes (and is
  // waited for) before the puller and the file.
  std::future<PulledRecords> ahead;
};

class SequenceReply final : public host::ReplySource {
 public:
  SequenceReply(SequenceReplyInput input, std::size_t part_bytes)
      : in_(std::move(input)), part_bytes_(std::max<std::size_t>(part_bytes, 1)) {
    starts_.push_back(0);
    for (const auto& part : in_.records) starts_.push_back(starts_.back() + part.size());
  }

  Result<std::string> next() override {
    try {
      return make();
    } catch (const std::bad_alloc&) {
      return fail(serialize_app_error(AppError::data("not enough memory for the reply of handle_sequence_data")));
    }
  }

 private:
  enum class Stage { Head, Reads, Raw, Done };

  Result<std::string> make() {
    std::string out;
    while (stage_ != Stage::Done && out.size() < part_bytes_) {
      switch (stage_) {
        case Stage::Head: head(out); break;
        case Stage::Reads: reads(out); break;
        case Stage::Raw:
          if (auto made = raw(out); !made) {
            stage_ = Stage::Done;
            release_all();
            return fail(std::move(made).error());
          }
          break;
        case Stage::Done: break;
      }
      if (bad_text_) {
        stage_ = Stage::Done;
        release_all();
        return fail(json_string("invalid UTF-8 in a text value"));
      }
    }
    return out;
  }

  void head(std::string& out) {
    out += "{\"status\":";
    out += json_string(in_.status);
    out += ",\"report\":{\"processed_kraken_uniq_report\":[";
    out += in_.report_rows;
    std::string().swap(in_.report_rows);
    out += "],\"processed_kraken_uniq_stdout\":[";
    stage_ = Stage::Reads;
  }

  // Runs of rows written side by side, each into its own text, then joined in order; `make_run`
  // writes run i into its text and says whether its texts were valid.
  template <class MakeRun>
  void write_runs(std::string& out, std::size_t runs, MakeRun make_run) {
    std::vector<std::string> texts(runs);
    std::atomic<bool> bad{false};
    tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t i) {
      if (!make_run(i, texts[i])) bad.store(true, std::memory_order_relaxed);
    });
    if (bad.load()) bad_text_ = true;
    std::size_t total = out.size();
    for (const auto& t : texts) total += t.size();
    out.reserve(total);
    for (auto& t : texts) {
      out += t;
      std::string().swap(t);
    }
  }

  // How many runs of rows fill the rest of a part, from the bytes a row took so far.
  std::size_t runs_to_fill(std::size_t have, std::size_t rows_left) const {
    const std::size_t room = part_bytes_ > have ? part_bytes_ - have : 1;
    const std::size_t per_row = rows_written_ ? std::max<std::size_t>(1, bytes_written_ / rows_written_) : 512;
    const std::size_t rows = std::max<std::size_t>(1, room / per_row);
    return std::min((rows + kRunRows - 1) / kRunRows, (rows_left + kRunRows - 1) / kRunRows);
  }

  // The engine's part that holds per-read row r, and r's place in it.
  std::pair<std::size_t, std::size_t> record_at(std::size_t r) const {
    const auto part =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), r) - starts_.begin()) - 1;
    return {part, r - starts_[part]};
  }

  void reads(std::string& out) {
    auto& parts = in_.records;
    const std::size_t total = starts_.back();
    if (next_record_ == total) {
      std::vector<classifier::RecordPart>().swap(parts);
      malloc_trim(0);
      out += "],\"raw_sequences\":[";
      first_row_ = true;
      rows_written_ = bytes_written_ = 0;
      stage_ = Stage::Raw;
      return;
    }
    const std::size_t from = next_record_;
    const std::size_t runs = runs_to_fill(out.size(), total - from);
    const std::size_t before = out.size();
    const bool first = first_row_;
    write_runs(out, runs, [&](std::size_t i, std::string& text) {
      const std::size_t a = from + i * kRunRows, b = std::min(total, a + kRunRows);
      if (a >= b) return true;
      UuidSource fresh;
      std::vector<KrakenUniqStdoutRow> rows;
      rows.reserve(b - a);
      auto [part, at] = record_at(a);
      for (std::size_t r = a; r != b; ++r, ++at) {
        while (at == parts[part].size()) ++part, at = 0;
        rows.push_back(build_stdout_row(parts[part].record(at), in_.record_ids, fresh));
      }
      return append_rows(text, std::span<const KrakenUniqStdoutRow>(rows), first && i == 0);
    });
    next_record_ = std::min(total, from + runs * kRunRows);
    first_row_ = false;
    rows_written_ += next_record_ - from;
    bytes_written_ += out.size() - before;
    // The parts whose rows are all written go now.
    for (std::size_t p = 0; p + 1 < starts_.size() && starts_[p + 1] <= next_record_; ++p)
      parts[p] = classifier::RecordPart();
  }

  Status<> raw(std::string& out) {
    if (next_file_ == in_.files.size()) {
      out += "]}}";
      stage_ = Stage::Done;
      release_all();
      return Ok{};
    }
    const CheckedFile& checked = in_.files[next_file_];
    auto changed = [&] { return fail(serialize_app_error(AppError::io(changed_file_text(checked.path)))); };
    if (!open_) {
      if (file_state(checked.path) != checked.state) return changed();
      auto file = io::FileSource::open(checked.path, checked.path + ": ");
      if (!file) return changed();
      open_ = std::make_unique<OpenFile>(std::move(file).value());
      const bool gz = is_gzip_path(checked.path);
      if (gz) open_->gzip.emplace(open_->file);
      io::ByteSource& source = gz ? static_cast<io::ByteSource&>(*open_->gzip) : open_->file;
      open_->puller.emplace(source, gz ? io::Trim::End : io::Trim::Both, io::fastq_part_size,
                            io::LineLimit{checked.path});
    }
    // A part of the stream gives about twice its bytes of rows (sequence and quality, the header's
    // fields, the ids); enough parts for the rest of the reply's part, read and parsed side by side.
    const std::size_t parts = std::clamp<std::size_t>(part_bytes_ / (2 * io::fastq_part_size), 1, 16);
    io::FastqPartPuller* puller = &*open_->puller;
    auto records = open_->ahead.valid() ? open_->ahead.get() : puller->next(parts);
    if (!records) return changed();
    if (!records->empty())
      open_->ahead = std::async(std::launch::async, [puller, parts] { return puller->next(parts); });
    if (records->empty()) {
      open_.reset();
      if (file_state(checked.path) != checked.state || reads_of_file_ != checked.records) return changed();
      ++next_file_;
      reads_of_file_ = 0;
      return Ok{};
    }
    reads_of_file_ += records->size();
    if (reads_of_file_ > checked.records) return changed();
    auto& recs = *records;
    const std::size_t runs = (recs.size() + kRunRows - 1) / kRunRows;
    const bool first = first_row_;
    write_runs(out, runs, [&](std::size_t i, std::string& text) {
      const std::size_t a = i * kRunRows, b = std::min(recs.size(), a + kRunRows);
      UuidSource fresh;
      std::vector<RawSequenceRow> rows;
      rows.reserve(b - a);
      for (std::size_t r = a; r != b; ++r)
        rows.push_back(build_raw_sequence_row(std::move(recs[r]), in_.raw_ids, fresh));
      return append_rows(text, std::span<const RawSequenceRow>(rows), first && i == 0);
    });
    first_row_ = false;
    return Ok{};
  }

  void release_all() {
    open_.reset();
    std::vector<classifier::RecordPart>().swap(in_.records);
    std::string().swap(in_.report_rows);
  }

  SequenceReplyInput in_;
  std::size_t part_bytes_;
  Stage stage_ = Stage::Head;
  std::vector<std::size_t> starts_;  // where each engine part's rows start among the per-read rows
  std::size_t next_record_ = 0;
  std::size_t next_file_ = 0;
  std::uint64_t reads_of_file_ = 0;
  std::unique_ptr<OpenFile> open_;
  bool first_row_ = true;
  bool bad_text_ = false;
  std::size_t rows_written_ = 0, bytes_written_ = 0;
};

}  // namespace

host::ReplySourcePtr sequence_reply(SequenceReplyInput input, std::size_t part_bytes) {
  return std::make_shared<SequenceReply>(std::move(input), part_bytes);
}

}  // namespace brinewell::krakenuniq
