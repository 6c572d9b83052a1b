/*
 * Packs a batch of classified reads into one string plus a small entry per read, instead of two
 * strings each. The constructor appends id and hit list in record order, and the accessors cut
 * them out again by position, as views that stay valid only while the part does.
 */
#include "brinewell/classifier/record_part.hpp"

namespace brinewell::classifier {

RecordPart::RecordPart(const std::vector<ClassifiedRead>& records) {
  std::size_t bytes = 0;
  for (const ClassifiedRead& r : records) bytes += r.id.size() + r.hit_list.size();
  texts_.reserve(bytes);
  entries_.reserve(records.size());
  for (const ClassifiedRead& r : records) {
    texts_ += r.id;
    texts_ += r.hit_list;
    // The end is taken after both appends: a first record "r1" with hits "0:5" gets end 5 and id
    // size 2.
    entries_.push_back({texts_.size(), static_cast<std::uint32_t>(r.id.size()), r.taxon,
                        static_cast<std::uint32_t>(r.length), r.status});
  }
}

std::string_view RecordPart::id(std::size_t i) const {
  return std::string_view(texts_).substr(start(i), entries_[i].id_size);
}

std::string_view RecordPart::hit_list(std::size_t i) const {
  const std::size_t from = start(i) + entries_[i].id_size;
  return std::string_view(texts_).substr(from, entries_[i].end - from);
}

// Copies the texts, so the result outlives the part; a sequence is not kept.
ClassifiedRead RecordPart::record(std::size_t i) const {
  const Entry& e = entries_[i];
  return ClassifiedRead{.id = std::string(id(i)),
                        .hit_list = std::string(hit_list(i)),
                        .sequence = std::nullopt,
                        .length = e.length,
                        .status = e.status,
                        .taxon = e.taxon};
}

}  // namespace brinewell::classifier
