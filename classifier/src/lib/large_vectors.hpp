#pragma once
// Room for large vectors that are filled once: the pages of the room are asked for as huge pages,
// so filling it takes one page fault per 2 MiB instead of one per 4 KiB (each fault is costly,
// and most so on a virtual machine). Elsewhere than on Linux it is a plain reserve.
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brinewell::classifier {

template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t end = begin + v.capacity() * sizeof(T);
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = end & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only a hint
#endif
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
