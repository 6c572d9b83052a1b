// The engine's entry point: load, read, classify, report.
#include <tbb/blocked_range.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <new>
#include <optional>

#include "brinewell/classifier.hpp"
#include "brinewell/classifier/classify.hpp"
#include "brinewell/classifier/classify_stats.hpp"
#include "brinewell/classifier/fastq.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "lib/large_vectors.hpp"

namespace brinewell::classifier {

namespace {

// Each file's parts, classified as they were read: part i's records and outcomes.
struct ClassifiedPart {
  std::vector<ClassifiedRead> records;
  std::vector<ReadOutcome> outcomes;
};
using FileParts = tbb::concurrent_vector<ClassifiedPart>;

// Reads every file on the pool, each whole by one worker, and classifies each part of a file's
// reads as soon as it is read, so that the pool classifies while the files are read and inflated;
// once one has failed, no further file is started. The reads come back concatenated in the order
// of the list, and the parts' records and outcomes in the same order.
struct ReadAndClassified {
  std::vector<SequenceRead> reads;
  std::vector<ClassifiedRead> records;
  std::vector<ReadOutcome> outcomes;
};

Result<ReadAndClassified> read_and_classify(const std::vector<std::filesystem::path>& files,
                                            PartClassifier& classifier) {
  std::vector<std::optional<Result<std::vector<SequenceRead>>>> per_file(files.size());
  std::vector<FileParts> parts(files.size());
  std::atomic<bool> failed{false};
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto classify_part = [&, i](std::size_t part, std::span<const SequenceRead> reads) {
      ClassifiedPart done{std::vector<ClassifiedRead>(reads.size()), std::vector<ReadOutcome>(reads.size())};
      classifier.classify(reads, done.records.data(), done.outcomes.data());
      parts[i].grow_to_at_least(part + 1);
      parts[i][part] = std::move(done);
    };
    try {
      per_file[i].emplace(read_sequences(files[i], classify_part));
    } catch (const std::bad_alloc&) {
      per_file[i].emplace(
          make_error(ErrorKind::OutOfMemory, "not enough memory to hold the reads of " + files[i].string()));
    }
    if (!per_file[i]->ok()) failed.store(true, std::memory_order_relaxed);
  });
  for (auto& r : per_file)
    if (r && !r->ok()) return std::move(*r).error();

  // Where each file's reads and each part start in the whole.
  ReadAndClassified all;
  std::size_t total = 0;
  std::vector<std::pair<ClassifiedPart*, std::size_t>> slices;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t in_file = 0;
    for (ClassifiedPart& part : parts[i]) {
      slices.emplace_back(&part, total + in_file);
      in_file += part.records.size();
    }
    total += in_file;
  }
  if (files.size() == 1) {
    all.reads = std::move(per_file.front()->value());  // one file: its list is the whole
  } else {
    all.reads.reserve(std::max(total, files.size() * 400));
    for (auto& r : per_file)
      for (auto& read : r->value()) all.reads.push_back(std::move(read));
  }
  all.records = make_large<ClassifiedRead>(total);
  all.outcomes.resize(total);
  tbb::parallel_for(std::size_t{0}, slices.size(), [&](std::size_t s) {
    auto& [part, at] = slices[s];
    std::move(part->records.begin(), part->records.end(), all.records.begin() + static_cast<std::ptrdiff_t>(at));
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
  auto read = read_and_classify(input_files, classifier);
  if (!read) return std::move(read).error();
  std::vector<SequenceRead>* reads = &read->reads;
  ClassifyState state = classifier.finish(*reads, std::move(read->records), std::move(read->outcomes));

  ClassificationResult result;
  if (options.make_report) {
    auto entries =
        write_report(state.taxon_counts, *parents, *names, *ranks, 1, static_cast<std::uint32_t>(reads->size()),
                     taxonomy->clade_kmer_counts, taxonomy->kmer_counts);
    if (!entries) return std::move(entries).error();
    result.report_entries = std::move(*entries);
  }
  result.records = std::move(state.records);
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
