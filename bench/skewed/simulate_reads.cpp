// simulate_reads: seeded FASTQ reads of the given FASTA genomes (plain or gzip). Each read starts at
// a uniformly drawn base of all the genomes together (so a genome gets reads in proportion to its
// length), is taken from either strand, and has each base substituted with the given chance; the
// given share of reads is random bases. Prints each genome's share of the reads on standard error.
//
//   simulate_reads --reads N --seed S [--length 150] [--error 0.01] [--random 0.1] FASTA... > reads.fastq
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  unsigned long long reads = 1000000, seed = 31, length = 150;
  double error = 0.01, random_share = 0.1;
  std::vector<std::string> names, genomes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 < argc && a == "--reads")
      reads = std::stoull(argv[++i]);
    else if (i + 1 < argc && a == "--seed")
      seed = std::stoull(argv[++i]);
    else if (i + 1 < argc && a == "--length")
      length = std::stoull(argv[++i]);
    else if (i + 1 < argc && a == "--error")
      error = std::stod(argv[++i]);
    else if (i + 1 < argc && a == "--random")
      random_share = std::stod(argv[++i]);
    else {
      gzFile in = gzopen(a.c_str(), "rb");  // reads plain files too
      if (!in) return std::fprintf(stderr, "simulate_reads: cannot open %s\n", a.c_str()), 2;
      char line[1 << 16];
      while (gzgets(in, line, sizeof line)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (!s.empty() && s[0] == '>')
          names.push_back(s.substr(1, s.find(' ') - 1)), genomes.emplace_back();
        else if (!genomes.empty())
          for (char c : s) genomes.back().push_back(static_cast<char>(c & ~0x20));
      }
      gzclose(in);
    }
  }
  std::vector<double> lengths;
  for (const auto& g : genomes) lengths.push_back(g.size() >= length ? static_cast<double>(g.size() - length + 1) : 0);
  if (genomes.empty()) return std::fprintf(stderr, "simulate_reads: no genomes\n"), 2;
  std::mt19937_64 rng(seed);
  std::discrete_distribution<std::size_t> pick(lengths.begin(), lengths.end());
  std::uniform_real_distribution<double> chance(0, 1);
  const char bases[] = "ACGT";
  std::vector<unsigned long long> per_genome(genomes.size());
  unsigned long long random_reads = 0;
  const std::string quality(length, 'I');
  std::string seq;
  for (unsigned long long r = 0; r < reads; ++r) {
    seq.clear();
    if (chance(rng) < random_share) {
      for (unsigned long long i = 0; i < length; ++i) seq.push_back(bases[rng() & 3]);
      ++random_reads;
    } else {
      const std::size_t g = pick(rng);
      ++per_genome[g];
      seq = genomes[g].substr(std::uniform_int_distribution<std::size_t>(0, genomes[g].size() - length)(rng), length);
      if (rng() & 1) {  // the other strand
        seq.assign(seq.rbegin(), seq.rend());
        for (char& c : seq) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
      }
      for (char& c : seq)
        if (chance(rng) < error) c = bases[(std::string_view("ACGT").find(c) + 1 + rng() % 3) & 3];
    }
    std::printf("@read%llu\n%s\n+\n%s\n", r, seq.c_str(), quality.c_str());
  }
  for (std::size_t g = 0; g < genomes.size(); ++g)
    std::fprintf(stderr, "  %s: %zu bases, %.2f %% of the reads\n", names[g].c_str(), genomes[g].size(),
                 100.0 * per_genome[g] / reads);
  std::fprintf(stderr, "  random: %.2f %% of the reads\n", 100.0 * random_reads / reads);
  return 0;
}
