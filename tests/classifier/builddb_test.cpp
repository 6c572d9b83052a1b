// The database builder writes what the engine reads.
#include <gtest/gtest.h>

#include <cstring>

#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "builder.hpp"
#include "support.hpp"

namespace brinewell::classifier {
namespace {

TEST(BuildDb, RoundTripWithSharedKmersOnTheirAncestor) {
  test::TempDir dir;
  std::string taxdb = "1\t1\troot\tno rank\n10\t1\tG\tgenus\n11\t10\tA\tspecies\n12\t10\tB\tspecies\n";
  std::string a = "ACGTTGCATGCATGCAAGGCTTACCGATTAGGCATCGATCGG";  // 42 bases, 12 k-mers
  std::string shared = a.substr(0, 31);
  // This gives 33 + 31 = 64 bases and so 34 k-mers, the last of which is the shared one read from
  // the other strand. Both strands have the same canonical form, so the builder must see one k-mer
  // that belongs to both species.
  std::string b = "TTGACCAGTAGGACTTACGATCAGGCATTACGG" + test::reverse_complement_text(shared);
  for (unsigned type : {1u, 2u}) {
    builddb::DatabaseBuilder builder({31, 5, type}, parse_taxonomy(taxdb, "").value().parents);
    builder.add_sequence(a, 11);
    builder.add_sequence(b, 12);
    ASSERT_TRUE(builder.write(dir.path(), taxdb).ok());
    auto db = load_kraken_db((dir / "database.kdb").string());
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db->k, 31);
    auto idx = load_db_index(Bytes::from_file((dir / "database.idx").string()).value());
    ASSERT_TRUE(idx.ok());
    EXPECT_EQ(idx->index_type, type);
    // A setting of 5 gives 4^5 = 1024 bins; the one extra offset marks the end of the last bin.
    EXPECT_EQ(idx->offset_count, 1024u + 1);
    // Queries go through the attached index, so this has to come first. A copy is attached because
    // `idx` itself is still read below.
    ASSERT_TRUE(attach_index(*db, std::make_shared<const KrakenDbIndex>(*idx)).ok());
    auto query = [&](std::string_view text) { return kmer_query(*db, canonical_kmer(test::encode(text), 31)); };
    EXPECT_EQ(query(shared), std::optional<std::uint32_t>(10));  // in both species: their genus
    EXPECT_EQ(query(a.substr(5, 31)), std::optional<std::uint32_t>(11));
    EXPECT_EQ(query(b.substr(0, 31)), std::optional<std::uint32_t>(12));
    // records ascend within each bin
    const std::uint8_t* area = db->data->data() + 80 + 16 * 62;
    // The last offset only closes the final bin, hence `bin + 1`. Starting one past the first
    // record keeps `r - 1` inside the same bin, and bins with no record or a single one are passed
    // over.
    for (std::uint64_t bin = 0; bin + 1 < idx->offset_count; ++bin)
      for (std::uint64_t r = idx->offset(bin) + 1; r < idx->offset(bin + 1); ++r) {
        std::uint64_t k0, k1;
        // Records are 12 bytes apart, so their 8-byte keys are not all aligned and have to be
        // copied out.
        std::memcpy(&k0, area + (r - 1) * 12, 8);
        std::memcpy(&k1, area + r * 12, 8);
        ASSERT_LT(k0, k1);
      }
    auto tax = load_taxonomy((dir / "taxDB").string(), (dir / "database.kdb.counts").string());
    ASSERT_TRUE(tax.ok());
    EXPECT_EQ(tax->kmer_counts.at(10), 1u);
    EXPECT_EQ(tax->kmer_counts.at(11), 11u);
    EXPECT_EQ(tax->kmer_counts.at(12), 33u);
    // The clade count of the root sums its descendants: 1 shared k-mer at 10, 12 - 1 = 11 at 11
    // and 34 - 1 = 33 at 12 make 45, which is also the number of records.
    EXPECT_EQ(tax->clade_kmer_counts.at(1), 45u);
    EXPECT_EQ(db->key_ct, 45u);
  }
}

// The refused sets have, in order, a k of 33, a second setting of 16, a second setting larger than
// k (6 against 5) and an index type of 3.
TEST(BuildDb, OptionsAreChecked) {
  EXPECT_FALSE(builddb::check_options({33, 13, 2}).ok());
  EXPECT_FALSE(builddb::check_options({31, 16, 2}).ok());
  EXPECT_FALSE(builddb::check_options({5, 6, 2}).ok());
  EXPECT_FALSE(builddb::check_options({31, 13, 3}).ok());
  EXPECT_TRUE(builddb::check_options({31, 13, 1}).ok());
}

}  // namespace
}  // namespace brinewell::classifier
