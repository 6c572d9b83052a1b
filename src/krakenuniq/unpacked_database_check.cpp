/*
 * Vets an unpacked database file in two stages: chunk by chunk while it unpacks, then once as a
 * complete copy on disk. The constructor picks the rules from the file name. take() needs the
 * chunks in order from the first byte, because it gathers the header and a running total across
 * calls. check_file() reads the copy afresh from its path and uses only the kind and the name from
 * that state.
 */
#include "src/krakenuniq/unpacked_database_check.hpp"

#include <algorithm>
#include <filesystem>

#include "base/available_memory.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"

namespace brinewell::krakenuniq {

namespace cls = classifier;

UnpackedDatabaseCheck::UnpackedDatabaseCheck(const std::string& target)
    : UnpackedDatabaseCheck(target, available_memory()) {}

// A name that matches none of these keeps the default Text kind: take() bounds it by memory alone
// and check_file() accepts it without opening it.
UnpackedDatabaseCheck::UnpackedDatabaseCheck(const std::string& target, std::optional<std::uint64_t> memory)
    : name_(target), memory_(memory) {
  const std::string file = std::filesystem::path(target).filename().string();
  if (file == "taxDB") kind_ = Kind::Taxonomy;
  if (file == "database.kdb.counts") kind_ = Kind::Counts;
  if (file == "database.kdb") kind_ = Kind::Kdb;
  if (file == "database.idx") kind_ = Kind::Index;
}

Status<std::string> UnpackedDatabaseCheck::take(const char* data, std::size_t size) {
  // The load reads the whole file into memory: more than the machine can give never loads.
  if (memory_ && taken_ + size > *memory_)
    return fail(name_ + ": it unpacks to more than the " + std::to_string(*memory_) +
                " bytes of memory the machine has available to load it");
  if (kind_ == Kind::Taxonomy || kind_ == Kind::Counts || kind_ == Kind::Text) {
    taken_ += size;
    return Ok{};
  }
  // The other kinds have returned above, so whatever is not Kdb here is Index.
  const std::size_t header_size = kind_ == Kind::Kdb ? cls::kKdbSizeHeader : cls::kIndexSizeHeader;
  if (header_.size() < header_size) {
    // The header may arrive split over calls: if it were 100 bytes with 60 already held, a chunk
    // of 500 would add 40.
    const std::size_t part = std::min(size, header_size - header_.size());
    header_.insert(header_.end(), data, data + part);
    if (header_.size() == header_size) {
      limit_ = kind_ == Kind::Kdb ? cls::kraken_db_file_size(header_) : cls::index_file_size(header_);
      // A header that the load refuses: its reason, from the header alone.
      if (!limit_) {
        // When the loader accepts the bare header after all, the general message below still ends
        // the unpacking.
        if (auto refused = check_loaded(cls::Bytes::from_vector(header_)); !refused) return refused;
        return fail(name_ + ": its header gives no size that a load could take");
      }
      // A header that announces more than the machine can hold is refused before its records.
      if (memory_ && *limit_ > *memory_)
        return fail(name_ + ": its header gives " + std::to_string(*limit_) + " bytes, more than the " +
                    std::to_string(*memory_) + " bytes of memory the machine has available to load it");
    }
  }
  // The chunk counts whole, header bytes included, because limit_ is compared with the total of
  // the file.
  taken_ += size;
  // Reaching the limit exactly passes and one byte more fails; a copy that ends short is left to
  // check_file().
  if (limit_ && taken_ > *limit_)
    return fail(name_ + ": it unpacks to more than the " + std::to_string(*limit_) + " bytes its header gives");
  return Ok{};
}

Status<std::string> UnpackedDatabaseCheck::check_loaded(cls::SharedBytes bytes) const {
  if (kind_ == Kind::Kdb) {
    auto db = cls::parse_kraken_db(std::move(bytes), name_);
    if (!db) return fail(db.error().text());
    return Ok{};
  }
  auto index = cls::load_db_index(std::move(bytes));
  if (!index) return fail(index.error().text());
  // An index that loads must also pass this separate size check.
  if (auto size = cls::check_index_size(*index, name_); !size) return fail(size.error().text());
  return Ok{};
}

Status<std::string> UnpackedDatabaseCheck::check_file(const std::string& path) const {
  if (kind_ == Kind::Text) return Ok{};
  auto bytes = cls::Bytes::from_file(path);
  if (!bytes) return fail(bytes.error().text());
  if (kind_ == Kind::Taxonomy || kind_ == Kind::Counts) {
    // Read as the taxonomy's load reads it, alone: its lines must be UTF-8 and its numbers numbers.
    const std::string_view text(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
    auto read = kind_ == Kind::Taxonomy ? cls::parse_taxonomy(text, "") : cls::parse_taxonomy("", text);
    if (!read) return fail(name_ + ": " + read.error().text());
    return Ok{};
  }
  return check_loaded(std::move(*bytes));
}

}  // namespace brinewell::krakenuniq
