// The engine's entry point: load, read, classify, report.
#include <tbb/blocked_range.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <new>
#include <optional>

#include "base/available_memory.hpp"
#include "brinewell/classifier.hpp"
#include "brinewell/classifier/fastq.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/record_part.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "classify/classify.hpp"
#include "classify/classify_stats.hpp"
#include "lib/large_vectors.hpp"

namespace brinewell::classifier {

namespace {

// Each file's parts, classified as they were read: part i's records and outcomes, or its records
// held compactly.
struct ClassifiedPart {
  std::vector<ClassifiedRead> records;
  std::vector<ReadOutcome> outcomes;
  RecordPart compact;
  std::size_t reads = 0;
};
using FileParts = tbb::concurrent_vector<ClassifiedPart>;

// What a run's results take while its files are read, against the memory the machine can still
// give: each part's reads are counted as they are classified, and once the machine could no longer
// give what the run needs to finish (its records and outcomes put together in one list, its reads
// too when they are kept, and the parts on their way through the reader), the file fails with the
// memory error; without an address-space limit the kernel would otherwise end the process.
std::optional<std::uint64_t> machine_room() { return available_memory(); }

class MemoryWatch {
 public:
  MemoryWatch(std::optional<std::uint64_t> (*room)(), const ClassificationOptions& options)
      : room_(room != nullptr ? room : &machine_room),
        per_read_((options.compact_records ? 0 : sizeof(ClassifiedRead) + sizeof(ReadOutcome)) +
                  (options.keep_reads ? sizeof(SequenceRead) : 0)) {}

  // Counts a part's reads; false when the run could not finish in what is left.
  bool still_fits(std::size_t reads) {
    const std::uint64_t held = reads_.fetch_add(reads, std::memory_order_relaxed) + reads;
    const auto room = room_();
    return !room || *room >= held * per_read_ + kReaderBytes;
  }

 private:
  static constexpr std::uint64_t kReaderBytes = 256ull << 20;
  std::optional<std::uint64_t> (*room_)();
  std::uint64_t per_read_;
  std::atomic<std::uint64_t> reads_{0};
};

Error no_memory_for(const std::filesystem::path& file) {
  return make_error(ErrorKind::OutOfMemory, "not enough memory to hold the reads of " + file.string());
}

// Reads every file on the pool, each whole by one worker, and classifies each part of a file's
// reads as soon as it is read, so that the pool classifies while the files are read and inflated;
// once one has failed, no further file is started. The reads (when kept) come back concatenated in
// the order of the list, and the parts' records and outcomes in the same order.
struct ReadAndClassified {
  std::vector<SequenceRead> reads;
  std::size_t read_count = 0;
  std::vector<ClassifiedRead> records;
  std::vector<ReadOutcome> outcomes;
  std::vector<RecordPart> record_parts;  // in place of the records when they are held compactly
};

Result<ReadAndClassified> read_and_classify(const std::vector<std::filesystem::path>& files, PartClassifier& classifier,
                                            const ClassificationOptions& options) {
  std::vector<std::optional<Result<std::vector<SequenceRead>>>> per_file(files.size());
  std::vector<std::optional<Status>> streamed(files.size());  // without the reads kept
  std::vector<FileParts> parts(files.size());
  std::atomic<bool> failed{false};
  MemoryWatch memory(options.memory_room, options);
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto classify_part = [&, i](std::size_t part, std::span<const SequenceRead> reads) -> Status {
      ClassifiedPart done{std::vector<ClassifiedRead>(reads.size()), std::vector<ReadOutcome>(reads.size()), {}, 0};
      classifier.classify(reads, done.records.data(), done.outcomes.data());
      done.reads = reads.size();
      if (options.compact_records) {
        if (options.skip_unclassified)
          std::erase_if(done.records, [&](const ClassifiedRead& r) {
            return !done.outcomes[static_cast<std::size_t>(&r - done.records.data())].recorded;
          });
        done.compact = RecordPart(done.records);
        std::vector<ClassifiedRead>().swap(done.records);
        if (!options.keep_reads) std::vector<ReadOutcome>().swap(done.outcomes);  // kept to sort the reads
      }
      parts[i].grow_to_at_least(part + 1);
      parts[i][part] = std::move(done);
      if (!memory.still_fits(reads.size())) return no_memory_for(files[i]);
      return Ok{};
    };
    std::optional<Error> error;
    try {
      if (options.keep_reads) {
        per_file[i].emplace(read_sequences(files[i], classify_part));
        if (!per_file[i]->ok()) error = per_file[i]->error();
      } else if (auto count = stream_sequences(files[i], classify_part); !count) {
        error = std::move(count).error();
      }
    } catch (const std::bad_alloc&) {
      error = no_memory_for(files[i]);
    }
    if (error) {
      streamed[i].emplace(std::move(*error));
      failed.store(true, std::memory_order_relaxed);
    }
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& r = streamed[i];
    if (!r || r->ok()) continue;
    Error error = std::move(*r).error();
    // The decompressor's and the text encoding's failures do not name the file; the system's do.
    const std::string path = files[i].string();
    if (error.message.find(path) == std::string::npos) error.message = path + ": " + error.message;
    return error;
  }

  // Where each file's reads and each part start in the whole.
  ReadAndClassified all;
  std::size_t total = 0;
  std::vector<std::pair<ClassifiedPart*, std::size_t>> slices;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t in_file = 0;
    for (ClassifiedPart& part : parts[i]) {
      slices.emplace_back(&part, total + in_file);
      in_file += part.reads;
    }
    total += in_file;
  }
  all.read_count = total;
  if (!options.keep_reads) {
    // nothing: the reads went with their parts
  } else if (files.size() == 1) {
    all.reads = std::move(per_file.front()->value());  // one file: its list is the whole
  } else {
    all.reads.reserve(std::max(total, files.size() * 400));
    for (auto& r : per_file)
      for (auto& read : r->value()) all.reads.push_back(std::move(read));
  }
  if (options.compact_records)
    for (auto& part : slices) all.record_parts.push_back(std::move(part.first->compact));
  else
    all.records = make_large<ClassifiedRead>(total);
  if (options.keep_reads || !options.compact_records) all.outcomes.resize(total);
  tbb::parallel_for(std::size_t{0}, slices.size(), [&](std::size_t s) {
    auto& [part, at] = slices[s];
    if (!options.compact_records)
      std::move(part->records.begin(), part->records.end(), all.records.begin() + static_cast<std::ptrdiff_t>(at));
    if (!all.outcomes.empty())
      std::copy(part->outcomes.begin(), part->outcomes.end(), all.outcomes.begin() + static_cast<std::ptrdiff_t>(at));
    std::vector<ClassifiedRead>().swap(part->records);
    std::vector<ReadOutcome>().swap(part->outcomes);
  });
  return all;
}

// The reads named by the list, moved out of the run's own reads (each read is in one list only, and
// nothing reads them after the classification): no copy of every read's four texts.
std::vector<SequenceRead> take_output_records(const std::vector<const SequenceRead*>& refs,
                                              std::vector<SequenceRead>& reads) {
  std::vector<SequenceRead> out(refs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, refs.size(), 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) out[i] = std::move(reads[refs[i] - reads.data()]);
  });
  return out;
}

Result<ClassificationResult> classify_files(const DatabaseFiles& database,
                                            const std::vector<std::filesystem::path>& input_files,
                                            const ClassificationOptions& options) {
  auto db = load_kraken_db(database.kdb);
  if (!db) return std::move(db).error();
  auto idx_bytes = Bytes::from_file(database.idx);
  if (!idx_bytes) return std::move(idx_bytes).error();
  auto index = load_db_index(std::move(*idx_bytes));
  if (!index) return std::move(index).error();
  if (auto s = check_index_size(*index, database.idx); !s) return std::move(s).error();
  if (auto s = attach_index(*db, std::make_shared<const KrakenDbIndex>(std::move(*index))); !s)
    return std::move(s).error();

  auto taxonomy = load_taxonomy(database.taxdb, database.counts);
  if (!taxonomy) return std::move(taxonomy).error();
  auto parents = std::make_shared<const ParentMap>(std::move(taxonomy->parents));
  auto names = std::make_shared<const TaxonTextMap>(std::move(taxonomy->names));
  auto ranks = std::make_shared<const TaxonTextMap>(std::move(taxonomy->ranks));

  auto kraken_db = std::make_shared<const KrakenDb>(std::move(*db));
  PartClassifier classifier(kraken_db, parents, options.keep_sequence, options.skip_unclassified);
  auto read = read_and_classify(input_files, classifier, options);
  if (!read) return std::move(read).error();
  std::vector<SequenceRead>* reads = &read->reads;
  ClassifyState state = options.keep_reads
                            ? classifier.finish(*reads, std::move(read->records), std::move(read->outcomes))
                            : classifier.finish(std::move(read->records), std::move(read->outcomes));

  ClassificationResult result;
  if (options.make_report) {
    auto entries =
        write_report(state.taxon_counts, *parents, *names, *ranks, 1, static_cast<std::uint32_t>(read->read_count),
                     taxonomy->clade_kmer_counts, taxonomy->kmer_counts);
    if (!entries) return std::move(entries).error();
    result.report_entries = std::move(*entries);
  }
  result.records = std::move(state.records);
  result.record_parts = std::move(read->record_parts);
  result.classified_sequences = take_output_records(state.classified, *reads);
  result.unclassified_sequences = take_output_records(state.unclassified, *reads);
  result.taxon_counts = std::move(state.taxon_counts);
  result.names = std::move(names);
  result.ranks = std::move(ranks);
  return result;
}

}  // namespace

// A run that needs more memory than there is fails with an error like any other; what it held
// is released on the way out.
Result<ClassificationResult> run_classification(const DatabaseFiles& database,
                                                const std::vector<std::filesystem::path>& input_files,
                                                const ClassificationOptions& options) {
  try {
    return classify_files(database, input_files, options);
  } catch (const std::bad_alloc&) {
    return make_error(ErrorKind::OutOfMemory, "not enough memory to classify the reads");
  }
}

}  // namespace brinewell::classifier
