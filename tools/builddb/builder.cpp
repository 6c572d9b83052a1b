// Collecting, sorting and writing the database's k-mer records.
#include "builder.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"

namespace brinewell::builddb {

using namespace classifier;

namespace {

// The bin is computed once and kept with the k-mer, since it is both the first sort key and what
// the index counts.
struct Record {
  std::uint64_t bin;
  std::uint64_t kmer;
  TaxId taxon;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The 1 MiB buffer has to be set before the first write. Dropping the returned File closes it,
// which covers the early error returns.
Result<File> create(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return os_error(errno);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  return File(f);
}

Status put(std::FILE* f, const void* data, std::size_t size) {
  if (size && std::fwrite(data, 1, size, f) != size) return os_error(errno);
  return Ok{};
}

// Closes explicitly because FileCloser discards the result of fclose, where a late write error can
// show. The pointer is released first so that it is not closed twice.
Status finish(File f) {
  if (std::fflush(f.get()) != 0) return os_error(errno);
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) return os_error(errno);
  return Ok{};
}

// The three numbers are stored low byte first at offsets 8, 16 and 48; the rest stays zero. The
// header grows with the key: 62 key bits add 992 bytes to the base size.
std::vector<std::uint8_t> kdb_header(std::uint64_t key_bits, std::uint64_t val_len, std::uint64_t key_ct) {
  std::vector<std::uint8_t> h(kKdbHeaderBase + 16 * key_bits, 0);
  std::memcpy(h.data(), "JFLISTDN", 8);
  for (int i = 0; i < 8; ++i) {
    h[8 + i] = static_cast<std::uint8_t>(key_bits >> (8 * i));
    h[16 + i] = static_cast<std::uint8_t>(val_len >> (8 * i));
    h[48 + i] = static_cast<std::uint8_t>(key_ct >> (8 * i));
  }
  return h;
}

}  // namespace

// A k-mer takes two bits per base, so 32 bases fill 64 bits. The index has 4^nt bins, so each step
// of nt makes it four times larger.
Status check_options(const BuildOptions& o) {
  if (o.k < 1 || o.k > 32) return make_error(ErrorKind::InvalidData, "k must be from 1 to 32");
  if (o.nt < 1 || o.nt > std::min(o.k, 15u))
    return make_error(ErrorKind::InvalidData, "nt must be from 1 to the smaller of k and 15");
  if (o.index_type != 1 && o.index_type != 2) return make_error(ErrorKind::InvalidData, "index type must be 1 or 2");
  return Ok{};
}

DatabaseBuilder::DatabaseBuilder(BuildOptions options, ParentMap parents)
    : options_(options), parents_(std::move(parents)) {}

// Slides a window over the sequence at two bits per base. With k = 3, ACG gives 6, and a following
// T gives 6 * 4 + 3 = 27, which is CGT. Each call starts a fresh run, so no k-mer spans two
// sequences.
void DatabaseBuilder::add_sequence(std::string_view seq, TaxId taxon) {
  static constexpr std::array<std::uint8_t, 256> codes = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(4);
    t['A'] = t['a'] = 0;
    t['C'] = t['c'] = 1;
    t['G'] = t['g'] = 2;
    t['T'] = t['t'] = 3;
    return t;
  }();
  const unsigned k = options_.k;
  const std::uint64_t mask = low_mask(k);
  std::uint64_t fwd = 0;
  std::size_t run = 0;
  for (unsigned char ch : seq) {
    std::uint8_t c = codes[ch];
    if (c == 4) {
      // Any other letter restarts the count; fwd can keep its old bits because k new bases push
      // them out. With k = 3, "ACGTNAC" adds two k-mers, both from before the N.
      run = 0;
      continue;
    }
    fwd = ((fwd << 2) | c) & mask;
    if (++run >= k) pairs_.emplace_back(canonical_kmer(fwd, k), taxon);
  }
}

// Uses up the collected pairs, so sequences must be added again before another call. A failure
// part way leaves the files already written in place.
Status DatabaseBuilder::write(const std::filesystem::path& dir, std::string_view taxdb_text) {
  if (auto s = check_options(options_); !s) return s;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(ErrorKind::Io, ec.message());

  // The engine's own bin function, on a database that has only a k and an index header.
  std::vector<std::uint8_t> idx_head = encode_idx(options_.index_type, options_.nt, {});
  KrakenDb probe;
  probe.k = static_cast<std::uint8_t>(options_.k);
  probe.key_bits = 2 * options_.k;
  probe.key_len = (probe.key_bits + 7) / 8;
  auto index = load_db_index(Bytes::from_vector(idx_head));
  probe.index = std::make_shared<const KrakenDbIndex>(std::move(*index));
  const KmerSearcher searcher(probe);

  // Sized in advance so that each parallel step writes only its own element and needs no lock.
  std::vector<Record> recs(pairs_.size());
  tbb::parallel_for(std::size_t{0}, pairs_.size(), [&](std::size_t i) {
    std::uint64_t kmer = pairs_[i].first;
    recs[i] = {searcher.bin(kmer, reverse_complement(kmer, options_.k)), kmer, pairs_[i].second};
  });
  // Gives the pairs' memory back before the sort, as recs now holds the same data.
  pairs_.clear();
  pairs_.shrink_to_fit();
  // A k-mer's bin depends on the k-mer alone, so equal k-mers end up next to each other. Taxon as
  // the last key makes the order independent of how the parallel sort divides its work.
  tbb::parallel_sort(recs.begin(), recs.end(), [](const Record& a, const Record& b) {
    return a.bin != b.bin ? a.bin < b.bin : (a.kmer != b.kmer ? a.kmer < b.kmer : a.taxon < b.taxon);
  });
  // One record per k-mer; a k-mer of several taxa goes to their lowest common ancestor.
  std::size_t out = 0;
  // Compacts in place: out never passes i, so no unread record is overwritten. For taxa 5, 5, 9 on
  // one k-mer, the second 5 is skipped and lca is called once, with 5 and 9.
  for (std::size_t i = 0; i < recs.size();) {
    std::size_t j = i + 1;
    TaxId t = recs[i].taxon;
    while (j < recs.size() && recs[j].kmer == recs[i].kmer) {
      if (recs[j].taxon != t) t = lca(parents_, t, recs[j].taxon);
      ++j;
    }
    recs[out] = recs[i];
    recs[out].taxon = t;
    ++out;
    i = j;
  }
  recs.resize(out);
  distinct_ = out;

  const std::uint64_t key_bits = 2 * options_.k;
  // Rounded up to whole bytes: k = 13 gives 26 bits and 4 bytes, k = 31 gives 62 bits and 8 bytes.
  const std::size_t key_len = (key_bits + 7) / 8;
  {
    auto f = create(dir / "database.kdb");
    if (!f) return std::move(f).error();
    auto head = kdb_header(key_bits, 4, recs.size());
    if (auto s = put(f->get(), head.data(), head.size()); !s) return s;
    std::vector<std::uint8_t> buf;
    buf.reserve(1 << 20);
    for (const Record& r : recs) {
      for (std::size_t b = 0; b < key_len; ++b) buf.push_back(static_cast<std::uint8_t>(r.kmer >> (8 * b)));
      for (int b = 0; b < 4; ++b) buf.push_back(static_cast<std::uint8_t>(r.taxon >> (8 * b)));
      // A record takes at most 12 bytes, so flushing within 16 bytes of the reserved size keeps
      // the buffer from growing.
      if (buf.size() >= (1 << 20) - 16) {
        if (auto s = put(f->get(), buf.data(), buf.size()); !s) return s;
        buf.clear();
      }
    }
    if (auto s = put(f->get(), buf.data(), buf.size()); !s) return s;
    if (auto s = finish(std::move(*f)); !s) return s;
  }
  {
    const std::uint64_t bins = 1ULL << (2 * options_.nt);
    std::vector<std::uint64_t> offsets(bins + 1, 0);
    // Counting one place ahead makes the running sum give each bin's first record, with the next
    // entry as its end. Bin counts 2, 0, 1 become offsets 0, 2, 2, 3.
    for (const Record& r : recs) ++offsets[r.bin + 1];
    for (std::uint64_t b = 1; b <= bins; ++b) offsets[b] += offsets[b - 1];
    auto f = create(dir / "database.idx");
    if (!f) return std::move(f).error();
    if (auto s = put(f->get(), idx_head.data(), idx_head.size()); !s) return s;
    if (auto s = put(f->get(), offsets.data(), offsets.size() * 8); !s) return s;  // little-endian host
    if (auto s = finish(std::move(*f)); !s) return s;
  }
  {
    // Counts distinct k-mers after merging, so a shared one counts for the common ancestor. The
    // map puts the lines in taxon order.
    std::map<TaxId, std::uint32_t> counts;
    for (const Record& r : recs) ++counts[r.taxon];
    std::string text;
    for (const auto& [t, c] : counts) text += std::to_string(t) + "\t" + std::to_string(c) + "\n";
    if (auto s = write_file(dir / "database.kdb.counts", text.data(), text.size()); !s) return s;
  }
  return write_file(dir / "taxDB", taxdb_text.data(), taxdb_text.size());
}

// Replaces an existing file. With size 0, data is not read and the file is left empty.
Status write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  auto f = create(path);
  if (!f) return std::move(f).error();
  if (auto s = put(f->get(), data, size); !s) return s;
  return finish(std::move(*f));
}

// Neither sorts nor checks the records, so a test can encode a database that breaks the order
// write keeps.
std::vector<std::uint8_t> encode_kdb(std::uint64_t key_bits,
                                     const std::vector<std::pair<std::uint64_t, std::uint32_t>>& records,
                                     std::uint64_t val_len) {
  std::vector<std::uint8_t> out = kdb_header(key_bits, val_len, records.size());
  const std::size_t key_len = key_bits / 8 + (key_bits % 8 ? 1 : 0);
  for (const auto& [key, value] : records) {
    // Bytes beyond the 8 of the key or the 4 of the value are written as zero, which also avoids
    // shifting by more than the type's width.
    for (std::size_t b = 0; b < key_len; ++b) out.push_back(b < 8 ? static_cast<std::uint8_t>(key >> (8 * b)) : 0);
    for (std::uint64_t b = 0; b < val_len; ++b) out.push_back(b < 4 ? static_cast<std::uint8_t>(value >> (8 * b)) : 0);
  }
  return out;
}

std::vector<std::uint8_t> encode_idx(unsigned index_type, unsigned nt, const std::vector<std::uint64_t>& offsets) {
  std::vector<std::uint8_t> out(8 + 8 * offsets.size());
  // Seven letters are copied without the terminator, because the eighth byte holds nt. Three
  // offsets give 8 + 24 = 32 bytes.
  std::memcpy(out.data(), index_type == 2 ? "KRAKIX2" : "KRAKIDX", 7);
  out[7] = static_cast<std::uint8_t>(nt);
  if (!offsets.empty()) std::memcpy(out.data() + 8, offsets.data(), 8 * offsets.size());  // little-endian host
  return out;
}

}  // namespace brinewell::builddb
