/*
 * Makes the inputs of the classifier tests and takes their hit lists apart. make_db lays out a
 * small database and its index byte by byte in memory and sends both through the engine's own
 * parsers, using encode for the k-mers. write_skewed_sample instead builds a database on disk from
 * random genomes and simulates reads from them. Its random choices all come from one generator
 * with a fixed seed, so adding, dropping or reordering a draw changes every genome or read after
 * it.
 */
#include "support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

#include "brinewell/classifier/taxdb.hpp"
#include "builder.hpp"
#include "tests/support/files.hpp"

namespace brinewell::classifier::test {

// Binary mode keeps newlines and other bytes as given, which tests that count bytes rely on. A
// file already there is replaced.
void write_text(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& content) {
  write_text(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::vector<std::uint8_t> gzip(std::string_view content) {
  const std::string packed = brinewell::testing::gzip_bytes(std::string(content));
  return std::vector<std::uint8_t>(packed.begin(), packed.end());
}

// The environment variable wins if it names a folder; otherwise each folder from the source tree
// upwards is tried. An empty path means not found.
std::filesystem::path realdata() {
  if (const char* env = std::getenv("BRINEWELL_REALDATA"); env && std::filesystem::is_directory(env)) return env;
  for (std::filesystem::path p = BRINEWELL_SOURCE_DIR; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p / "shared" / "realdata")) return p / "shared" / "realdata";
    // The parent of a file system root is the root itself, so without this check the loop would
    // not end.
    if (p == p.parent_path()) break;
  }
  return {};
}

// Packs two bits per base with the first base highest: "ACG" becomes 0, then 1, then 1 * 4 + 2 =
// 6. At most 32 bases fit, and anything but capital A, C, G or T throws.
std::uint64_t encode(std::string_view bases) {
  std::uint64_t v = 0;
  for (char c : bases) {
    std::uint64_t code = c == 'A'   ? 0
                         : c == 'C' ? 1
                         : c == 'G' ? 2
                         : c == 'T' ? 3
                                    : throw std::invalid_argument("base");
    v = (v << 2) | code;
  }
  return v;
}

// "AACG" is turned round to "GCAA" and becomes "CGTT". Letters other than A, C and G all become A,
// so the input should hold the four bases only.
std::string reverse_complement_text(std::string_view bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

KrakenDb make_db(unsigned k, unsigned nt, unsigned index_type,
                 const std::vector<std::pair<std::string, std::uint32_t>>& kmers) {
  // Bins come from the engine's own function on a database that only has the index header.
  KrakenDb probe;
  probe.k = static_cast<std::uint8_t>(k);
  probe.key_bits = 2 * k;
  // Seven letters and the minimizer length. These eight bytes alone load as an index, enough for
  // bin_key to work, and they later head the full one.
  std::vector<std::uint8_t> head(8);
  std::copy_n(index_type == 2 ? "KRAKIX2" : "KRAKIDX", 7, head.begin());
  head[7] = static_cast<std::uint8_t>(nt);
  probe.index = std::make_shared<const KrakenDbIndex>(load_db_index(Bytes::from_vector(head)).value());

  struct Rec {
    std::uint64_t bin, key;
    std::uint32_t value;
  };
  std::vector<Rec> recs;
  for (const auto& [text, taxon] : kmers) {
    // Either strand may be given, as the canonical form is what gets stored.
    std::uint64_t c = canonical_kmer(encode(text), k);
    recs.push_back({bin_key(probe, c), c, taxon});
  }
  // The offsets describe each bin as one unbroken run of records, so sorting by bin comes first
  // and by key within it.
  std::sort(recs.begin(), recs.end(),
            [](const Rec& a, const Rec& b) { return a.bin != b.bin ? a.bin < b.bin : a.key < b.key; });
  const std::uint64_t key_bits = 2 * k;
  // Rounds up to whole bytes: k = 5 takes 10 bits, so 2 bytes; k = 31 takes 62 bits, so 8.
  const std::size_t key_len = key_bits / 8 + (key_bits % 8 ? 1 : 0);
  std::vector<std::uint8_t> kdb(80 + 16 * key_bits, 0);
  std::copy_n("JFLISTDN", 8, kdb.begin());
  // Little-endian header fields: key bits at byte 8, the value's 4 bytes at 16, the number of
  // records at 48.
  for (int i = 0; i < 8; ++i) {
    kdb[8 + i] = static_cast<std::uint8_t>(key_bits >> (8 * i));
    kdb[16 + i] = static_cast<std::uint8_t>(4ULL >> (8 * i));
    kdb[48 + i] = static_cast<std::uint8_t>(recs.size() >> (8 * i));
  }
  for (const Rec& r : recs) {
    for (std::size_t b = 0; b < key_len; ++b) kdb.push_back(static_cast<std::uint8_t>(r.key >> (8 * b)));
    for (int b = 0; b < 4; ++b) kdb.push_back(static_cast<std::uint8_t>(r.value >> (8 * b)));
  }
  const std::uint64_t bins = 1ULL << (2 * nt);
  std::vector<std::uint64_t> offsets(bins + 1, 0);
  // Counting one slot ahead makes the running sum give each bin's first record, with the next slot
  // as its end: bins of 2, 0, 1 and 0 records give 0, 2, 2, 3, 3.
  for (const Rec& r : recs) ++offsets[r.bin + 1];
  for (std::uint64_t b = 1; b <= bins; ++b) offsets[b] += offsets[b - 1];
  std::vector<std::uint8_t> idx = head;
  for (std::uint64_t o : offsets)
    for (int b = 0; b < 8; ++b) idx.push_back(static_cast<std::uint8_t>(o >> (8 * b)));

  KrakenDb db = parse_kraken_db(Bytes::from_vector(std::move(kdb))).value();
  auto status = attach_index(db, std::make_shared<const KrakenDbIndex>(load_db_index(Bytes::from_vector(idx)).value()));
  if (!status) throw std::runtime_error(status.error().text());
  return db;
}

SkewedSample write_skewed_sample(const std::filesystem::path& dir, std::size_t reads) {
  std::mt19937_64 rng(536);
  const char bases[] = "ACGT";
  auto random_bases = [&](std::size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = bases[rng() & 3];
    return s;
  };
  const std::string taxdb =
      "1\t1\troot\tno rank\n2\t1\tBacteria\tsuperkingdom\n562\t2\tEscherichia coli\tspecies\n"
      "362663\t562\tEscherichia coli 536\tstrain\n10239\t1\tViruses\tacellular root\n"
      "10847\t10239\tEscherichia phage phiX174\tspecies\n198112\t10239\tDeformed wing virus\tspecies\n"
      "9000004\t198112\tVarroa destructor virus 1\tno rank\n9000005\t198112\tisolate 5\tno rank\n"
      "9000006\t198112\tisolate 9\tno rank\n";
  const std::vector<std::pair<TaxId, std::size_t>> taxa = {{362663, 600000}, {10847, 5386},    {198112, 10140},
                                                           {9000004, 10112}, {9000005, 10149}, {9000006, 10154}};
  std::vector<std::string> genomes;
  for (const auto& [taxon, length] : taxa) genomes.push_back(random_bases(length));
  // Has to happen before the genomes are added below. The two isolates share the parent 198112, so
  // that is where their common k-mers go.
  genomes[5].replace(2000, 3000, genomes[4].substr(2000, 3000));  // shared: to 198112
  builddb::DatabaseBuilder builder({31, 11, 2}, parse_taxonomy(taxdb, "").value().parents);
  for (std::size_t g = 0; g < genomes.size(); ++g) builder.add_sequence(genomes[g], taxa[g].first);
  SkewedSample sample{dir / "db", dir / "reads.fastq", reads};
  if (auto s = builder.write(sample.db, taxdb); !s) throw std::runtime_error(s.error().text());

  std::vector<double> weights;
  // The weight is the number of start positions drawn from below, so a long genome gets
  // proportionally more reads; the first has about 93 % of the weight.
  for (const std::string& g : genomes) weights.push_back(static_cast<double>(g.size() - 150));
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  const std::string repeated = genomes[0].substr(1000, 150);
  std::string fastq;
  for (std::size_t r = 0; r < reads; ++r) {
    std::string seq;
    // Every tenth read is random and comes from no genome. The two conditions cannot meet, as a
    // number that leaves 3 on division by 50 ends in 3.
    if (r % 10 == 9) {
      seq = random_bases(150);
    } else if (r % 50 == 3) {
      seq = repeated;  // 2 % of the reads: hundreds of hits on each of its records
    } else {
      const std::string& g = genomes[pick(rng)];
      seq = g.substr(rng() % (g.size() - 150), 150);
      if (rng() & 1) seq = reverse_complement_text(seq);
      // Changes about one base in a hundred. Adding 1 to 3 modulo 4 never gives the same base
      // back: T, at 3, becomes A, C or G.
      for (char& c : seq)
        if (rng() % 100 == 0) c = bases[(std::string_view(bases).find(c) + 1 + rng() % 3) & 3];
    }
    fastq += "@read" + std::to_string(r) + " sim\n" + seq + "\n+\n" + std::string(150, 'I') + "\n";
  }
  write_text(sample.reads, fastq);
  return sample;
}

// Sums the counts of lists such as "562:3 0:1 A:4", which gives 3 for 562; "0" and "A" are passed
// over. Every entry needs a colon and a count.
std::map<std::uint32_t, std::uint64_t> hits_per_taxon(const std::vector<std::string>& hit_lists) {
  std::map<std::uint32_t, std::uint64_t> hits;
  for (const std::string& list : hit_lists) {
    std::size_t at = 0;
    while (at < list.size()) {
      const std::size_t colon = list.find(':', at), end = std::min(list.find(' ', at), list.size());
      const std::string taxon = list.substr(at, colon - at);
      const std::uint64_t n = std::stoull(list.substr(colon + 1, end - colon - 1));
      if (taxon != "A" && taxon != "0") hits[static_cast<std::uint32_t>(std::stoul(taxon))] += n;
      // After the last entry end is the list's size, so this step goes past it and ends the loop.
      at = end + 1;
    }
  }
  return hits;
}

}  // namespace brinewell::classifier::test
