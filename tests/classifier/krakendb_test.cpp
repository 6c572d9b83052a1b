// database.kdb and database.idx: load errors, key sizes, bins and lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/available_memory.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "builder.hpp"
#include "support.hpp"

namespace brinewell::classifier {
namespace {

using builddb::encode_idx;
using builddb::encode_kdb;
using test::TempDir;

// These tests build database.kdb and database.idx images in memory with the builder's encoders,
// damage some of them, and check the exact error texts of the loaders. Sound images are parsed and
// given an index, after which the bins and lookups are compared with values worked out here. The
// order matters: a database is parsed first, an index is attached to it next, and only then can a
// query find anything. Queries take the canonical form of a k-mer, so a k-mer and its reverse
// complement lead to the same record.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Sets the length either way: a larger size appends zero bytes, a smaller one cuts the end off.
// The tests below use it mostly for cutting.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> v, std::size_t size) {
  v.resize(size, 0);
  return v;
}

TEST(KrakenDbLoad, RefusesMalformedFilesWithTheirTexts) {
  auto header = encode_kdb(62, {});
  auto val8 = encode_kdb(62, {}, 8);
  auto bad_utf8 = header;
  // Byte 3 lies inside the 8-byte signature, and 0xFF is never valid in UTF-8, so the signature
  // cannot be quoted in the error as it is for "JFLISTXX".
  bad_utf8[3] = 0xFF;
  auto xx = header;
  std::memcpy(xx.data(), "JFLISTXX", 8);
  // The 20-byte file has a good signature and is still reported as too small. A base takes two
  // bits, so key_bits must be even, and 64 bits hold at most 32 bases.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    const char* error;
  } cases[] = {
      {"7 bytes", bytes_of("JFLISTD"), "File too small to be a valid Kraken DB"},
      {"20 bytes with signature", padded(bytes_of("JFLISTDN"), 20), "File too small to be a valid Kraken DB"},
      {"wrong signature", xx, "DB in improper format. Found JFLISTXX"},
      {"signature not UTF-8", bad_utf8, "DB signature not valid UTF-8"},
      {"8-byte values", val8, "Only 4-byte DB values supported in this example"},
      {"odd key_bits", encode_kdb(61, {}), "Unsupported key_bits 61: must be even, from 2 to 64"},
      {"key_bits above 64", encode_kdb(66, {}), "Unsupported key_bits 66: must be even, from 2 to 64"},
      {"key_bits 0", encode_kdb(0, {}), "Unsupported key_bits 0: must be even, from 2 to 64"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_bytes(dir / "database.kdb", c.content);
    auto db = load_kraken_db((dir / "database.kdb").string());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().text(), c.error);
  }
}

TEST(KrakenDbLoad, RecordAreaMustHoldTheAnnouncedRecords) {
  // Three 12-byte records (key_bits 62) announced in the header; the file is cut or grown.
  const auto whole = encode_kdb(62, {{1, 2}, {3, 4}, {5, 6}});
  // The header's length is found from the end: three records of an 8-byte key and a 4-byte value
  // take 36 bytes, and what comes before them is header.
  const std::size_t area_start = whole.size() - 36;
  auto announcing = [](std::vector<std::uint8_t> v, std::uint64_t key_ct) {
    // The record count is the 8-byte number at offset 48 of the header.
    std::memcpy(v.data() + 48, &key_ct, 8);
    return v;
  };
  // The sizes must match exactly, so surplus records are refused as well as missing ones. A file
  // cut inside the header holds 0 bytes of records, not a negative number. In the last case the
  // count is 2^62 - 1, and 12 times that wraps in 64 bits to 2^64 - 12, so a plain multiplication
  // would not give the true size.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    std::uint64_t announced, held;
  } cases[] = {
      {"cut at a record boundary", padded(whole, whole.size() - 12), 3, 24},
      {"cut inside a record", padded(whole, whole.size() - 5), 3, 31},
      {"cut inside the header", padded(whole, area_start - 10), 3, 0},
      {"one record more than announced", announcing(whole, 2), 2, 36},
      {"a count that overflows when scaled", announcing(whole, ~0ULL / 4), ~0ULL / 4, 36},
  };
  TempDir dir;
  const std::string path = (dir / "database.kdb").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_bytes(path, c.content);
    auto db = load_kraken_db(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(db.error().text(), path + ": the header announces " + std::to_string(c.announced) +
                                     " records of 12 bytes, but the file holds " + std::to_string(c.held) +
                                     " bytes of records");
  }
  // The undamaged image must load, which shows that the refusals above come from the changes made
  // to it.
  test::write_bytes(path, whole);
  EXPECT_TRUE(load_kraken_db(path).ok());
}

TEST(KrakenDbLoad, SystemErrorsNameTheFile) {
  TempDir dir;
  const std::string path = (dir / "database.kdb").string();
  auto missing = load_kraken_db(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), path + ": " + std::strerror(ENOENT));
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  // The folder takes the very path that was just reported missing, so the two messages differ only
  // in the system's text.
  std::filesystem::create_directory(path);
  auto folder = load_kraken_db(path);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text(), path + ": " + std::strerror(EISDIR));
}

// The bytes are the process's own: a file cut short or rewritten once it is loaded (a new
// database copied over the old one) changes nothing, where a mapping would end the process.
TEST(KrakenDbLoad, AFileCutAfterItIsLoadedChangesNothing) {
  TempDir dir;
  const std::string path = (dir / "database.kdb").string();
  std::vector<std::uint8_t> bytes(3 << 20);
  // Neighbouring bytes differ and the pattern repeats every 256 bytes. The content need not be a
  // database, because from_file only loads bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  test::write_bytes(path, bytes);
  auto loaded = Bytes::from_file(path);
  ASSERT_TRUE(loaded.ok());
  // The file is emptied before the first look at the loaded bytes, so anything still read from
  // disk would show in the comparison.
  std::filesystem::resize_file(path, 0);
  const auto& b = *loaded.value();
  ASSERT_EQ(b.size(), bytes.size());
  EXPECT_EQ(std::memcmp(b.data(), bytes.data(), bytes.size()), 0);
  // A file larger than the memory the machine has (a sparse one, which takes no room on disk) is
  // refused before anything is held.
  const std::uint64_t huge = available_memory().value_or(std::uint64_t{1} << 40) + (std::uint64_t{1} << 30);
  // The size is 1 GiB more than the available memory, or more than 1 TiB when that amount is
  // unknown.
  std::filesystem::resize_file(path, huge);
  auto refused = Bytes::from_file(path);
  ASSERT_FALSE(refused.ok());
  // Only the start of the message is compared, since the amount of available memory can change
  // between the two calls.
  EXPECT_TRUE(refused.error().text().starts_with(path + ": loading it takes " + std::to_string(huge) +
                                                 " bytes of memory, more than the "))
      << refused.error().text();
  // A pipe, which has no size, is read to its end.
  auto pipe = Bytes::from_file("/dev/null");
  // Reading /dev/null reports the end at once, so the result is empty rather than an error.
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(pipe.value()->size(), 0u);
}

TEST(KrakenDbIndexSize, MustHoldOneOffsetPerBinAndTheEnd) {
  // nt = 2: 16 bins, 17 offsets, 8 + 136 = 144 bytes.
  const auto whole = encode_idx(2, 2, std::vector<std::uint64_t>(17, 0));
  ASSERT_EQ(whole.size(), 144u);
  // Each case keeps its offsets a multiple of 8 bytes, which load_db_index demands, so that only
  // the later size check can refuse it. With nt = 31 there are 2^62 bins, whose offsets would take
  // more than 2^65 bytes, so the needed size does not fit in 64 bits.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    const char* error;  // empty: accepted
  } cases[] = {
      {"whole", whole, ""},
      {"cut in half", padded(whole, 72),
       "database.idx: an index of 2-base minimizers takes 144 bytes, but the file holds 72"},
      {"one offset more", padded(whole, 152),
       "database.idx: an index of 2-base minimizers takes 144 bytes, but the file holds 152"},
      {"no offsets", encode_idx(1, 2, {}),
       "database.idx: an index of 2-base minimizers takes 144 bytes, but the file holds 8"},
      {"nt beyond any file", encode_idx(1, 31, {0, 0}),
       "database.idx: an index of 31-base minimizers takes more than 2^64 bytes, but the file holds 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto idx = load_db_index(Bytes::from_vector(c.content));
    // Loading does not compare the number of offsets with nt; check_index_size does that
    // separately.
    ASSERT_TRUE(idx.ok());
    auto checked = check_index_size(*idx, "database.idx");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked.ok());
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
}

TEST(KrakenDbLoad, KeySizesComeFromKeyBits) {
  // k is half of key_bits, and key_len is key_bits in bytes, rounded up: 50 bits give k = 25 and 7
  // bytes, 10 bits give k = 5 and 2 bytes.
  struct Case {
    std::uint64_t key_bits;
    unsigned k;
    std::uint64_t key_len;
  } cases[] = {{62, 31, 8}, {50, 25, 7}, {64, 32, 8}, {8, 4, 1}, {10, 5, 2}, {2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_bits);
    auto db = parse_kraken_db(Bytes::from_vector(encode_kdb(c.key_bits, {{0, 1}})));
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ(db->k, c.k);
    EXPECT_EQ(db->key_len, c.key_len);
    EXPECT_EQ(db->key_ct, 1u);
    EXPECT_EQ(db->val_len, 4u);
  }
}

TEST(KrakenDbIndexLoad, ChecksMagicBeforeLength) {
  // The 7-byte magic is followed by one byte for nt and then the 8-byte offsets. A wrong magic is
  // reported even when the length is wrong too. The literals with \x05 are split because "abcd"
  // would otherwise be read as more hex digits of the escape.
  struct Case {
    std::vector<std::uint8_t> content;
    const char* error;
  } cases[] = {
      {bytes_of("KRAKID"), "Index file too short"},
      {bytes_of("KRAKIDX"), "Index truncated; cannot read nt"},
      {bytes_of("KRAKIX2"), "Index truncated; cannot read nt"},
      {bytes_of("NOTANIX"), "Illegal Kraken DB index format"},
      {bytes_of("KRAKIDX\x05"
                "abcd"),
       "Index array must be a multiple of 8 bytes"},
      {bytes_of("KRAKIDY\x05"
                "abcd"),
       "Illegal Kraken DB index format"},
  };
  for (const Case& c : cases) {
    auto idx = load_db_index(Bytes::from_vector(c.content));
    ASSERT_FALSE(idx.ok());
    EXPECT_EQ(idx.error().text(), c.error);
  }
  auto two = load_db_index(Bytes::from_vector(encode_idx(2, 9, {0, 3, 7})));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->index_type, 2);
  EXPECT_EQ(two->nt, 9);
  ASSERT_EQ(two->offset_count, 3u);
  // Offsets come back in file order, so the third of 0, 3 and 7 is 7.
  EXPECT_EQ(two->offset(2), 7u);
}

TEST(KrakenDbIndexLoad, RefusesMinimizerLongerThanKPlusOne) {
  auto db = parse_kraken_db(Bytes::from_vector(encode_kdb(10, {})));  // k = 5
  ASSERT_TRUE(db.ok());
  auto idx7 = load_db_index(Bytes::from_vector(encode_idx(1, 7, {0, 0})));
  auto s = attach_index(*db, std::make_shared<const KrakenDbIndex>(*idx7));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "Index minimizer length 7 exceeds k + 1 (k=5)");
  // nt = k + 1: no window, the bin is all ones and every query is absent.
  auto idx6 = load_db_index(Bytes::from_vector(encode_idx(1, 6, {0, 0})));
  // The refused index did not spoil the database: the same db accepts another one here.
  ASSERT_TRUE(attach_index(*db, std::make_shared<const KrakenDbIndex>(*idx6)).ok());
  EXPECT_EQ(bin_key(*db, test::encode("ACGTA")), ~0ULL);
  EXPECT_FALSE(kmer_query(*db, test::encode("ACGTA")).has_value());
}

TEST(KmerEncoding, ReverseComplementAndCanonicalForm) {
  EXPECT_EQ(reverse_complement(test::encode("AACG"), 4), test::encode("CGTT"));
  EXPECT_EQ(reverse_complement(test::encode("A"), 1), test::encode("T"));
  std::string k32 = "ACGTTGCAACGGTTTACCAGTGACGTACGTAA";
  // With 32 bases all 64 bits are in use, so a shift or mask that is right only for shorter k-mers
  // would show here.
  EXPECT_EQ(reverse_complement(test::encode(k32), 32), test::encode(test::reverse_complement_text(k32)));
  // The canonical form is the smaller of the two strands' codes: TTTT gives way to AAAA, and AAAA
  // stays as it is.
  EXPECT_EQ(canonical_kmer(test::encode("TTTT"), 4), test::encode("AAAA"));
  EXPECT_EQ(canonical_kmer(test::encode("AAAA"), 4), test::encode("AAAA"));
}

// The bin written out base by base, for comparison with the word-wide computation.
std::uint64_t reference_bin(std::string_view kmer, unsigned nt, unsigned index_type) {
  std::uint64_t mask = low_mask(nt);
  // The XOR pattern is cut to the window's width, so a type 2 bin stays within the same range as a
  // type 1 bin.
  std::uint64_t x = (index_type == 2 ? kIndexType2Xor : 0) & mask;
  // If nt is greater than the k-mer's length the loop never runs and all ones come back, the same
  // bin that bin_key gives when there is no window.
  std::uint64_t best = ~0ULL;
  for (std::size_t start = 0; start + nt <= kmer.size(); ++start) {
    std::string_view w = kmer.substr(start, nt);
    std::uint64_t fwd = test::encode(w);
    std::uint64_t rev = test::encode(test::reverse_complement_text(w));
    // The smaller strand is chosen before the XOR, and the smallest window after it. Swapping the
    // two steps could pick another strand. The result is returned with the XOR still applied.
    best = std::min(best, std::min(fwd, rev) ^ x);
  }
  return best;
}

TEST(KmerBins, MatchTheWindowByWindowDefinition) {
  std::mt19937_64 rng(7);
  const char* bases = "ACGT";
  for (unsigned type : {1u, 2u}) {
    // The pairs include the edges: 32 and 32 is a single window filling the whole word, 5 and 5 a
    // single short one, and 5 and 1 a window for each base. For 31 and 13 there are 31 - 13 + 1 =
    // 19 windows.
    for (auto [k, nt] : {std::pair{31u, 13u}, {31u, 8u}, {25u, 11u}, {32u, 32u}, {32u, 15u}, {5u, 5u}, {5u, 1u}}) {
      auto db = parse_kraken_db(Bytes::from_vector(encode_kdb(2 * k, {}))).value();
      // An index without offsets is enough, because the bin depends on k, nt and the index type
      // alone.
      ASSERT_TRUE(attach_index(db, std::make_shared<const KrakenDbIndex>(
                                       load_db_index(Bytes::from_vector(encode_idx(type, nt, {}))).value()))
                      .ok());
      for (int i = 0; i < 200; ++i) {
        std::string s;
        for (unsigned j = 0; j < k; ++j) s.push_back(bases[rng() % 4]);
        std::uint64_t c = canonical_kmer(test::encode(s), k);
        // bin_key gets the canonical k-mer and the reference the text as drawn. They still agree,
        // because the reverse complement has the same windows in reverse order, and each window
        // counts by its smaller strand.
        ASSERT_EQ(bin_key(db, c), reference_bin(s, nt, type)) << s << " k=" << k << " nt=" << nt << " type=" << type;
      }
    }
  }
}

TEST(KmerBins, IndexTypeTwoCanChooseAnotherWindow) {
  // Over many k-mers, the XOR of type 2 changes the chosen minimizer for some of them.
  std::mt19937_64 rng(11);
  int differ = 0;
  for (int i = 0; i < 100; ++i) {
    std::string s;
    for (int j = 0; j < 31; ++j) s.push_back("ACGT"[rng() % 4]);
    std::uint64_t x = kIndexType2Xor & low_mask(13);
    // A second XOR with the same mask gives back the plain minimizer that type 2 chose, which can
    // then be compared with the choice of type 1.
    if ((reference_bin(s, 13, 2) ^ x) != reference_bin(s, 13, 1)) ++differ;
  }
  EXPECT_GT(differ, 0);
}

TEST(KmerQuery, FindsAKmerAndItsReverseComplementInBothIndexTypes) {
  const std::vector<std::pair<std::string, std::uint32_t>> kmers = {
      {"ACGTACGTTGCAGGCTAAGCTTACGGATCCA", 562},
      {"TTTTTGGGGGCCCCCAAAAATTTTTGGGGGC", 620},
      {"GATTACAGATTACAGATTACAGATTACAGAT", 9606},
  };
  for (unsigned type : {1u, 2u}) {
    auto db = test::make_db(31, 8, type, kmers);
    for (const auto& [text, taxon] : kmers) {
      // Both strands are looked up, though each k-mer was given to make_db in one form only.
      // Taking the canonical form turns the two into the same key.
      for (const std::string& form : {text, test::reverse_complement_text(text)}) {
        std::uint64_t c = canonical_kmer(test::encode(form), 31);
        auto found = kmer_query(db, c);
        ASSERT_TRUE(found.has_value()) << form << " type " << type;
        EXPECT_EQ(*found, taxon);
      }
    }
    // A k-mer that was not stored gives no value, rather than that of some other record.
    EXPECT_FALSE(kmer_query(db, canonical_kmer(test::encode("CCCCCCCCCCAAAAAAAAAAGGGGGGGGGGT"), 31)).has_value());
  }
}

TEST(KmerQuery, InconsistentBinsAreAbsent) {
  // k = 4 with nt = 1: bins 0..3; records sorted within bins.
  std::uint64_t key = canonical_kmer(test::encode("AACC"), 4);
  auto kdb = encode_kdb(8, {{key, 5}});
  auto db = parse_kraken_db(Bytes::from_vector(kdb)).value();
  std::uint64_t bin = bin_key(db, key);  // no index yet: all ones
  EXPECT_EQ(bin, ~0ULL);
  EXPECT_FALSE(kmer_query(db, key).has_value());  // no index: absent

  // Each call works on its own copy of the database, so no index from an earlier case remains.
  // With nt = 1 there are 4 bins, and a full index has 5 offsets.
  auto with = [&](std::vector<std::uint64_t> offsets) {
    KrakenDb d = db;
    EXPECT_TRUE(attach_index(d, std::make_shared<const KrakenDbIndex>(
                                    load_db_index(Bytes::from_vector(encode_idx(1, 1, offsets))).value()))
                    .ok());
    return kmer_query(d, key);
  };
  // The minimizer of AACC over 1 base is A (0): bin 0.
  EXPECT_EQ(with({0, 1, 1, 1, 1}), std::optional<std::uint32_t>(5));
  EXPECT_FALSE(with({0, 0, 1, 1, 1}).has_value());      // empty bin
  EXPECT_FALSE(with({0, 2, 2, 2, 2}).has_value());      // range past the record area
  EXPECT_FALSE(with({1, 0, 1, 1, 1}).has_value());      // inverted range
  EXPECT_FALSE(with({0}).has_value());                  // bin beyond the offsets
  EXPECT_FALSE(with({}).has_value());                   // no offsets at all
  EXPECT_FALSE(with({~0ULL, 1, 1, 1, 1}).has_value());  // start beyond the signed range
  EXPECT_FALSE(with({0, ~0ULL, 1, 1, 1}).has_value());  // end overflows when scaled
}

TEST(KmerQuery, FileEndingAtTheRecordAreaLoadsAndFindsNothing) {
  auto db = parse_kraken_db(Bytes::from_vector(encode_kdb(62, {}))).value();
  // With nt = 4 there are 4^4 = 256 bins and so 257 offsets. All are zero, so every bin is empty,
  // which fits a file without records.
  ASSERT_TRUE(
      attach_index(db,
                   std::make_shared<const KrakenDbIndex>(
                       load_db_index(Bytes::from_vector(encode_idx(2, 4, std::vector<std::uint64_t>(257, 0)))).value()))
          .ok());
  EXPECT_FALSE(kmer_query(db, canonical_kmer(test::encode("ACGTACGTTGCAGGCTAAGCTTACGGATCCA"), 31)).has_value());
}

TEST(KmerQuery, HighKeyBitsAreMaskedOff) {
  // key_bits 10 (k = 5) in 2-byte keys: bits 10..15 of a stored key do not take part.
  std::uint64_t key = canonical_kmer(test::encode("ACGTT"), 5);
  // OR with 0xFC00 sets exactly bits 10 to 15 of the stored key, while the query below uses the
  // key without them. The two match only if the comparison is limited to key_bits.
  auto db = parse_kraken_db(Bytes::from_vector(encode_kdb(10, {{key | 0xFC00, 77}}))).value();
  // The canonical form of ACGTT is AACGT, whose smallest single base is A, so the record belongs
  // in bin 0, the only bin that is not empty here.
  ASSERT_TRUE(attach_index(db, std::make_shared<const KrakenDbIndex>(
                                   load_db_index(Bytes::from_vector(encode_idx(1, 1, {0, 1, 1, 1, 1}))).value()))
                  .ok());
  EXPECT_EQ(kmer_query(db, key), std::optional<std::uint32_t>(77));
}

TEST(KmerQuery, RecordWithValueZeroIsFoundAsZero) {
  auto db = test::make_db(31, 6, 2, {{"ACGTACGTTGCAGGCTAAGCTTACGGATCCA", 0}});
  // A stored 0 must stay distinct from an absent k-mer, so the result is an optional that holds 0,
  // not an empty one.
  EXPECT_EQ(kmer_query(db, canonical_kmer(test::encode("ACGTACGTTGCAGGCTAAGCTTACGGATCCA"), 31)),
            std::optional<std::uint32_t>(0));
}

}  // namespace
}  // namespace brinewell::classifier
