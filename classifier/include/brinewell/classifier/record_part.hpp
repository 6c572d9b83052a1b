#pragma once
// The per-read results of one part of a run, held compactly: per read its taxon, length and status
// in a small entry, and its id and hit list side by side in one text of the part, in place of a
// record of four texts and their blocks each. A run of millions of short reads holds some tens of
// bytes a read this way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

class RecordPart {
 public:
  // Keeps what a per-read row needs of the records (all but the sequence), in their order.
  explicit RecordPart(const std::vector<ClassifiedRead>& records);
  RecordPart() = default;

  std::size_t size() const { return entries_.size(); }
  std::string_view id(std::size_t i) const;
  std::string_view hit_list(std::size_t i) const;
  // Read i's record as the engine made it, without its sequence.
  ClassifiedRead record(std::size_t i) const;
  // The bytes the part holds.
  std::size_t held_bytes() const { return entries_.capacity() * sizeof(Entry) + texts_.capacity(); }

 private:
  struct Entry {
    std::uint64_t end = 0;  // where the read's hit list ends in texts_ (its id comes before it)
    std::uint32_t id_size = 0;
    TaxId taxon = 0;
    std::uint32_t length = 0;  // a read's line is at most the longest read line, far below 4 GiB
    char32_t status = U'U';
  };
  std::size_t start(std::size_t i) const { return i == 0 ? 0 : entries_[i - 1].end; }

  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace brinewell::classifier
