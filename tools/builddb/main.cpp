// builddb: writes a reference database from FASTA files, a taxonomy in the taxDB text form and a
// map from sequence accession to taxon.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "builder.hpp"
#include "fasta.hpp"

using namespace brinewell;

namespace {

// Turns the command line, the taxonomy text and the accession map into inputs for one
// DatabaseBuilder, then streams each FASTA file through it. Every sequence is matched to a taxon
// by its header; those without a match are reported and counted, not treated as errors. The
// database is written only after all the FASTA files have been read, so a failed read ends the run
// before that step. Exit status 2 means a bad command line or bad options, 1 a failure to read,
// parse or write.
void usage() {
  std::fprintf(stderr,
               "usage: builddb --taxonomy taxDB --seqid2taxid MAP --output DIR [--k 31] [--nt 13] "
               "[--index-type 2] FASTA...\n"
               "  MAP: one line per sequence: accession, a tab, the taxon id\n");
}

std::string read_text(const std::string& path, bool& ok) {
  auto b = classifier::Bytes::from_file(path);
  // On failure ok is cleared and never set back to true, so one flag can cover several reads and
  // each failing file gets its own message.
  if (!b) {
    std::fprintf(stderr, "builddb: %s: %s\n", path.c_str(), b.error().text().c_str());
    ok = false;
    return {};
  }
  return std::string(reinterpret_cast<const char*>((*b)->data()), (*b)->size());
}

// The accession of a FASTA header: its first word, or a "|"-separated part of it that the map knows.
const classifier::TaxId* taxon_of(std::string_view header,
                                  const std::unordered_map<std::string, classifier::TaxId>& map) {
  std::string_view word = header.substr(0, header.find_first_of(" \t"));
  // The whole word wins over its parts, so a map key that itself contains "|" still matches.
  if (auto it = map.find(std::string(word)); it != map.end()) return &it->second;
  const classifier::TaxId* found = nullptr;
  std::size_t pos = 0;
  while (pos <= word.size()) {
    std::size_t bar = word.find('|', pos);
    std::string_view part = word.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    // A later match replaces an earlier one: for "gi|12|ref|NC_1|" with both 12 and NC_1 in the
    // map, the result is the taxon of NC_1. The empty part after the last bar is ignored.
    if (auto it = map.find(std::string(part)); !part.empty() && it != map.end()) found = &it->second;
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return found;
}

bool parse_unsigned(const char* text, unsigned& out) {
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, out);
  // The number must fill the whole text: "31" passes, while "31x", "-1", an empty text and an
  // overflowing value fail.
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::string taxonomy_path, map_path, output;
  builddb::BuildOptions options;
  std::vector<std::string> fasta;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // value() steps past the argument it returns, so it must run only after the name has matched.
    // A missing or malformed value fails its branch and falls through to usage, because the option
    // starts with "-".
    if (a == "--taxonomy" && (v = value()))
      taxonomy_path = v;
    else if (a == "--seqid2taxid" && (v = value()))
      map_path = v;
    else if (a == "--output" && (v = value()))
      output = v;
    else if (a == "--k" && (v = value()) && parse_unsigned(v, options.k)) {
    } else if (a == "--nt" && (v = value()) && parse_unsigned(v, options.nt)) {
    } else if (a == "--index-type" && (v = value()) && parse_unsigned(v, options.index_type)) {
    } else if (!a.empty() && a[0] != '-')
      fasta.push_back(a);
    else {
      usage();
      return 2;
    }
  }
  if (taxonomy_path.empty() || map_path.empty() || output.empty() || fasta.empty()) {
    usage();
    return 2;
  }
  if (auto s = builddb::check_options(options); !s) {
    std::fprintf(stderr, "builddb: %s\n", s.error().text().c_str());
    return 2;
  }
  bool ok = true;
  std::string taxdb_text = read_text(taxonomy_path, ok);
  std::string map_text = read_text(map_path, ok);
  if (!ok) return 1;
  auto taxonomy = classifier::parse_taxonomy(taxdb_text, "");
  if (!taxonomy) {
    std::fprintf(stderr, "builddb: %s: %s\n", taxonomy_path.c_str(), taxonomy.error().text().c_str());
    return 1;
  }
  std::unordered_map<std::string, classifier::TaxId> map;
  std::size_t pos = 0;
  while (pos < map_text.size()) {
    std::size_t nl = map_text.find('\n', pos);
    std::string_view line(map_text.data() + pos, (nl == std::string::npos ? map_text.size() : nl) - pos);
    pos = nl == std::string::npos ? map_text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // For "NC_1", tab, "562", tab, "x", the tabs are at 4 and 8, so 3 characters from 5 give
    // "562". Without a second tab the length is huge and substr stops at the line's end.
    auto taxon = classifier::parse_u32(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    // A repeated accession keeps its last taxon; a line whose taxon does not parse is skipped.
    if (taxon) map[std::string(line.substr(0, tab))] = *taxon;
  }

  builddb::DatabaseBuilder builder(options, std::move(taxonomy->parents));
  std::size_t sequences = 0, skipped = 0;
  for (const std::string& path : fasta) {
    auto s = builddb::read_fasta(path, [&](std::string_view header, std::string_view seq) {
      const classifier::TaxId* taxon = taxon_of(header, map);
      if (!taxon) {
        std::fprintf(stderr, "builddb: no taxon for sequence %.*s; skipped\n", static_cast<int>(header.size()),
                     header.data());
        ++skipped;
        return;
      }
      builder.add_sequence(seq, *taxon);
      ++sequences;
    });
    if (!s) {
      std::fprintf(stderr, "builddb: %s: %s\n", path.c_str(), s.error().text().c_str());
      return 1;
    }
  }
  // The taxonomy text is passed on as it was read, not rebuilt from the parsed form.
  if (auto s = builder.write(output, taxdb_text); !s) {
    std::fprintf(stderr, "builddb: %s: %s\n", output.c_str(), s.error().text().c_str());
    return 1;
  }
  std::printf("builddb: %zu sequences (%zu skipped), %llu distinct k-mers, k=%u nt=%u index type %u -> %s\n", sequences,
              skipped, static_cast<unsigned long long>(builder.distinct_kmers()), options.k, options.nt,
              options.index_type, output.c_str());
  return 0;
}
