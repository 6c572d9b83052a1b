#pragma once
// The windows a backend holds, by label, in the order they were created, with the texts of the
// two errors every backend gives: a label that is taken and a label that names no window. The
// registry does no locking: its owner guards it as it guards the records.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/result.hpp"

namespace brinewell::host {

inline std::string window_exists_text(std::string_view label) {
  return "a window labelled " + std::string(label) + " already exists";
}
inline std::string window_not_found_text(std::string_view label) {
  return "window " + std::string(label) + " not found";
}

template <class Record>
class WindowRegistry {
 public:
  using Entry = std::pair<std::string, Record>;

  Status<> add(std::string label, Record record) {
    if (contains(label)) return fail(window_exists_text(label));
    entries_.emplace_back(std::move(label), std::move(record));
    return Ok{};
  }

  Status<> remove(std::string_view label) {
    auto it = position(label);
    if (it == entries_.end()) return fail(window_not_found_text(label));
    entries_.erase(it);
    return Ok{};
  }

  Record* find(std::string_view label) {
    auto it = position(label);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view label) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == label; });
  }

  // Applies `change` to the window's record, or says that there is no such window.
  template <class F>
  Status<> change(std::string_view label, F&& change) {
    Record* record = find(label);
    if (!record) return fail(window_not_found_text(label));
    change(*record);
    return Ok{};
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }
  bool empty() const { return entries_.empty(); }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  auto position(std::string_view label) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == label; });
  }
  std::vector<Entry> entries_;  // creation order
};

}  // namespace brinewell::host
