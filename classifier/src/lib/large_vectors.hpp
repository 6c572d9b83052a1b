#pragma once
// Room for large vectors that are filled once: the pages of the room are asked for as huge pages,
// so filling it takes one page fault per 2 MiB instead of one per 4 KiB (each fault is costly,
// and most so on a virtual machine). Elsewhere than on Linux it is a plain reserve.
#include <cstddef>
#include <vector>

#include "base/huge_pages.hpp"

namespace brinewell::classifier {

template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v);
}

// A vector of n value-initialised elements in such room.
template <class T>
std::vector<T> make_large(std::size_t n) {
  std::vector<T> v;
  reserve_large(v, n);
  v.resize(n);
  return v;
}

}  // namespace brinewell::classifier
