// Classification speed on two generated databases (k = 31): (a) about 5 million distinct k-mers,
// (b) about 21 million, whose random genomes spread the hits evenly over 50 and 210 taxa; and on the
// skewed real-genome case of bench/skewed/make (about 4.9 million k-mers, minimizer length 11),
// where E. coli 536 takes almost every hit. Prints, side by side in one run, `zcat` and `igzip -dc` of the same
// reads (gzip) as the yardsticks, the whole engine on that gzip file on 1, 2, 4 and 8 threads against
// zcat's time, the classification's Mbp per minute on 1, 2, 4 and 8 threads with its ratio to zcat's rate
// and the scaling against linear (medians of --runs runs) with the page faults and processor time of
// a run, the database load time against `cat` of the same two files, the machine's load, and the
// peak resident memory. --threads N runs only N threads and --whole no leaves out the whole entry
// (both for profiling). Never fails a build.
#include <sys/resource.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/figures.hpp"
#include "brinewell/classifier.hpp"
#include "brinewell/classifier/fastq.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "classify/classify.hpp"

using namespace brinewell::classifier;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using brinewell::bench::load_average;
using brinewell::bench::median;
using brinewell::bench::seconds_since;

namespace {

struct BenchCase {
  const char* name;
  int genomes;
  int genome_length;
  unsigned nt;
  std::size_t reads;
  bool skewed = false;  // the real genomes of bench/skewed/make in place of random ones
};

const char kBases[] = "ACGT";
std::size_t g_limit = 0;  // use only the first reads (for profiling)
std::string g_only;       // run only this database
int g_runs = 3;           // runs per figure; the median is printed
int g_threads = 0;        // run only this thread count (for profiling); 0: 1, 2, 4 and 8
bool g_whole = true;      // also time the whole run_classification

std::string revcomp(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

// Genomes under 10 genera, their taxonomy and accession map, the database (by the builder tool)
// and the simulated reads: from the genomes with 1 % substitutions, plus 10 % random reads.
bool generate(const BenchCase& bench_case, const fs::path& dir) {
  if (fs::exists(dir / "done")) return true;
  if (bench_case.skewed) {
    std::string cmd = std::string("bash ") + SKEWED_MAKE_PATH + " " + dir.string() + " --reads " +
                      std::to_string(bench_case.reads) + " --builddb " + BUILDDB_PATH + " --simulate " + SIMULATE_PATH;
    return std::system(cmd.c_str()) == 0;
  }
  fs::create_directories(dir / "db");
  std::mt19937_64 rng(std::hash<std::string>{}(bench_case.name));
  std::vector<std::string> genomes(bench_case.genomes);
  {
    std::ofstream fasta(dir / "genomes.fa"), map(dir / "seqid2taxid.tsv"), tax(dir / "taxonomy.tsv");
    tax << "1\t1\troot\tno rank\n";
    for (int g = 0; g < 10; ++g) tax << 100 + g << "\t1\tgenus " << g << "\tgenus\n";
    for (int i = 0; i < bench_case.genomes; ++i) {
      std::string& s = genomes[i];
      s.resize(bench_case.genome_length);
      for (char& c : s) c = kBases[rng() & 3];
      tax << 1000 + i << "\t" << 100 + i % 10 << "\tspecies " << i << "\tspecies\n";
      map << "G" << i << "\t" << 1000 + i << "\n";
      fasta << ">G" << i << " generated\n";
      for (int p = 0; p < bench_case.genome_length; p += 80) fasta << s.substr(p, 80) << "\n";
    }
  }
  std::string cmd = std::string(BUILDDB_PATH) + " --taxonomy " + (dir / "taxonomy.tsv").string() + " --seqid2taxid " +
                    (dir / "seqid2taxid.tsv").string() + " --output " + (dir / "db").string() +
                    " --k 31 --index-type 2 --nt " + std::to_string(bench_case.nt) + " " +
                    (dir / "genomes.fa").string();
  auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) return false;
  std::printf("  built database %s in %.1f s\n", bench_case.name, seconds_since(t));
  {
    std::ofstream fq(dir / "reads.fastq");
    const std::string quality(150, 'I');
    for (std::size_t r = 0; r < bench_case.reads; ++r) {
      std::string seq;
      if (r % 10 == 9) {
        seq.resize(150);
        for (char& c : seq) c = kBases[rng() & 3];
      } else {
        const std::string& g = genomes[rng() % genomes.size()];
        seq = g.substr(rng() % (g.size() - 150), 150);
        if (rng() & 1) seq = revcomp(seq);
        for (char& c : seq)
          if (rng() % 100 == 0) c = kBases[(std::string("ACGT").find(c) + 1 + rng() % 3) & 3];
      }
      fq << "@read" << r << "\n" << seq << "\n+\n" << quality << "\n";
    }
  }
  std::ofstream(dir / "done") << "ok\n";
  return true;
}

// Each taxon's share of the k-mer hits, from the reads' hit lists ("taxon:count ..."), largest first.
std::vector<std::pair<double, TaxId>> hit_shares(const std::vector<ClassifiedRead>& records) {
  std::map<TaxId, std::uint64_t> hits;
  std::uint64_t total = 0;
  for (const ClassifiedRead& r : records) {
    const char* p = r.hit_list.c_str();
    while (*p) {
      char* end = nullptr;
      const bool ambiguous = *p == 'A';
      const unsigned long taxon = ambiguous ? 0 : std::strtoul(p, &end, 10);
      p = std::strchr(p, ':') + 1;
      const unsigned long n = std::strtoul(p, &end, 10);
      p = *end ? end + 1 : end;
      if (!ambiguous && taxon != 0) hits[static_cast<TaxId>(taxon)] += n, total += n;
    }
  }
  std::vector<std::pair<double, TaxId>> shares;
  for (const auto& [t, n] : hits) shares.push_back({static_cast<double>(n) / static_cast<double>(total), t});
  std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return shares;
}

double time_cat(const fs::path& db) {
  std::string cmd = "cat " + (db / "database.kdb").string() + " " + (db / "database.idx").string() + " > /dev/null";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, seconds_since(t));
  }
  return best;
}

double time_load(const fs::path& db, std::shared_ptr<const KrakenDb>& out) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    auto kdb = load_kraken_db((db / "database.kdb").string());
    auto bytes = Bytes::from_file((db / "database.idx").string());
    auto idx = load_db_index(std::move(*bytes));
    (void)attach_index(*kdb, std::make_shared<const KrakenDbIndex>(std::move(*idx)));
    best = std::min(best, seconds_since(t));
    out = std::make_shared<const KrakenDb>(std::move(*kdb));
  }
  return best;
}

void run(const BenchCase& bench_case, const fs::path& work) {
  if (!g_only.empty() && g_only != bench_case.name) return;
  fs::path dir = work / bench_case.name;
  if (bench_case.skewed)
    std::printf("database %s: E. coli 536 and 5 viral genomes (bench/skewed/make), nt %u, %zu reads of 150 bases\n",
                bench_case.name, bench_case.nt, bench_case.reads);
  else
    std::printf("database %s: %d random genomes of %d bases, nt %u, %zu reads of 150 bases\n", bench_case.name,
                bench_case.genomes, bench_case.genome_length, bench_case.nt, bench_case.reads);
  if (!generate(bench_case, dir)) {
    std::printf("  generation failed\n");
    return;
  }
  fs::path db = dir / "db";
  std::printf("  files: database.kdb %.1f MB, database.idx %.1f MB\n", fs::file_size(db / "database.kdb") / 1e6,
              fs::file_size(db / "database.idx") / 1e6);
  double cat_s = time_cat(db);
  std::shared_ptr<const KrakenDb> kdb;
  double load_s = time_load(db, kdb);
  std::printf("  load: %.3f s, cat of the same files: %.3f s, ratio %.2f\n", load_s, cat_s, load_s / cat_s);

  auto tax = load_taxonomy((db / "taxDB").string(), (db / "database.kdb.counts").string());
  auto parents = std::make_shared<const ParentMap>(tax->parents);
  auto reads = read_sequences(dir / "reads.fastq");
  if (g_limit && reads->size() > g_limit) reads->resize(g_limit);
  double mbp = 0;
  for (const auto& r : *reads) mbp += r.sequence.size();
  mbp /= 1e6;

  const int all = tbb::info::default_concurrency();
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8})
    if (n <= all) counts.push_back(n);
  if (g_threads > 0) counts = {g_threads};
  // The yardstick: zcat of the same reads from a gzip file (level 1, as sequencers write them).
  const fs::path gz = dir / "reads.fastq.gz";
  if (!fs::exists(gz)) {
    std::string cmd = "gzip -1 -c " + (dir / "reads.fastq").string() + " > " + gz.string();
    if (std::system(cmd.c_str()) != 0) std::printf("  gzip failed\n");
  }
  double zcat_mbp = 0;
  {
    std::ifstream in(dir / "reads.fastq");
    std::string line;
    for (std::size_t i = 0; std::getline(in, line); ++i)
      if (i % 4 == 1) zcat_mbp += line.size();
    zcat_mbp /= 1e6;
  }
  std::vector<double> zcat_runs;
  for (int i = 0; i < g_runs; ++i) {
    auto t = Clock::now();
    if (std::system(("zcat " + gz.string() + " > /dev/null").c_str()) != 0) break;
    zcat_runs.push_back(seconds_since(t));
  }
  const double zcat_rate = zcat_runs.empty() ? 0 : zcat_mbp / median(zcat_runs) * 60;
  const double zcat_s = zcat_runs.empty() ? 0 : median(zcat_runs);
  std::printf("  zcat of the reads (%.0f Mbp): %.2f s, %.0f Mbp/min (load %s)\n", zcat_mbp, zcat_s, zcat_rate,
              load_average().c_str());
  // The fastest inflater there is on the same file, beside zlib's.
  std::vector<double> igzip_runs;
  for (int i = 0; i < g_runs; ++i) {
    auto t = Clock::now();
    if (std::system(("igzip -dc " + gz.string() + " > /dev/null 2>&1").c_str()) != 0) break;
    igzip_runs.push_back(seconds_since(t));
  }
  if (igzip_runs.empty())
    std::printf("  igzip -dc: not there (scripts/deps/bench.apt installs isal)\n");
  else
    std::printf("  igzip -dc of the reads: %.2f s, %.2f of zcat's time (load %s)\n", median(igzip_runs),
                median(igzip_runs) / zcat_s, load_average().c_str());

  double one = 0;
  bool printed_shares = false;
  for (int n : counts) {
    tbb::task_arena arena(n);
    std::vector<double> runs;
    std::size_t classified = 0;
    std::vector<std::pair<double, TaxId>> shares;
    double faults = 0, system_s = 0, user_s = 0;  // per run: page faults, processor time in the kernel and out
    for (int i = 0; i < g_runs; ++i)
      arena.execute([&] {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto t = Clock::now();
        ClassifyState st = classify_reads(kdb, parents, *reads, false, false);
        runs.push_back(seconds_since(t));
        getrusage(RUSAGE_SELF, &after);
        faults += static_cast<double>(after.ru_minflt - before.ru_minflt) / g_runs;
        system_s += (after.ru_stime.tv_sec - before.ru_stime.tv_sec +
                     (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6) /
                    g_runs;
        user_s += (after.ru_utime.tv_sec - before.ru_utime.tv_sec +
                   (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6) /
                  g_runs;
        classified = st.classified.size();
        if (shares.empty()) shares = hit_shares(st.records);
      });
    const double secs = median(runs);
    double rate = mbp / secs * 60;
    if (n == 1) one = rate;
    std::printf(
        "  %d thread%s: %.2f s, %.0f Mbp/min, %.2f of zcat, scaling %.2f of linear; %.1f %% classified; "
        "%.0f page faults, processor %.2f s + %.2f s in the kernel (load %s)\n",
        n, n == 1 ? "" : "s", secs, rate, zcat_rate > 0 ? rate / zcat_rate : 0.0, rate / (one * n),
        100.0 * classified / reads->size(), faults, user_s, system_s, load_average().c_str());
    if (!printed_shares && !shares.empty()) {
      printed_shares = true;
      std::printf("  hits per taxon:");
      for (std::size_t i = 0; i < shares.size() && i < 3; ++i)
        std::printf(" %u %.2f %%%s", shares[i].second, 100 * shares[i].first,
                    i + 1 < std::min<std::size_t>(3, shares.size()) ? "," : "");
      std::printf(" (%zu taxa hit)\n", shares.size());
    }
  }
  kdb.reset();
  if (!g_whole) return;
  // The whole engine as the sequence command runs it (load, read and inflate the gzip file,
  // classify, report) on each thread count, against zcat of the same file.
  const DatabaseFiles files{.kdb = (db / "database.kdb").string(),
                            .idx = (db / "database.idx").string(),
                            .counts = (db / "database.kdb.counts").string(),
                            .taxdb = (db / "taxDB").string()};
  double whole_one = 0;
  for (int n : counts) {
    tbb::task_arena arena(n);
    std::vector<double> runs;
    std::string failure;
    for (int i = 0; i < g_runs; ++i)
      arena.execute([&] {
        auto t = Clock::now();
        auto whole = run_classification(files, {gz});
        runs.push_back(seconds_since(t));
        if (!whole) failure = whole.error().text();
      });
    const double secs = median(runs);
    if (n == 1) whole_one = secs;
    std::printf(
        "  whole engine on the gzip file, %d thread%s: %.2f s, zcat's time / its time %.2f, scaling %.2f of "
        "linear%s%s (load %s)\n",
        n, n == 1 ? "" : "s", secs, zcat_s / secs, whole_one / (secs * n),
        failure.empty() ? "" : ", failed: ", failure.c_str(), load_average().c_str());
  }
  auto t = Clock::now();
  auto whole = run_classification({.kdb = (db / "database.kdb").string(),
                                   .idx = (db / "database.idx").string(),
                                   .counts = (db / "database.kdb.counts").string(),
                                   .taxdb = (db / "taxDB").string()},
                                  {dir / "reads.fastq"});
  std::printf("  whole run_classification (load, read file, classify, report) on %d threads: %.1f s, %s\n", all,
              seconds_since(t), whole ? "ok" : whole.error().text().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = "build/bench-classify";
  std::size_t reads = 1000000 + 100000, skewed_reads = 1000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--work") work = argv[i + 1];
    if (a == "--reads") reads = skewed_reads = std::stoul(argv[i + 1]);
    if (a == "--limit") g_limit = std::stoul(argv[i + 1]);
    if (a == "--only") g_only = argv[i + 1];
    if (a == "--runs") g_runs = std::max(1, std::stoi(argv[i + 1]));
    if (a == "--threads") g_threads = std::max(0, std::stoi(argv[i + 1]));
    if (a == "--whole") g_whole = std::string(argv[i + 1]) != "no";
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("classification benchmark, %d logical processors\n", tbb::info::default_concurrency());
  run({"a", 50, 100000, 12, reads}, work);
  run({"b", 210, 100000, 13, reads}, work);
  run({"skewed", 0, 0, 11, skewed_reads, true}, work);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %.0f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
