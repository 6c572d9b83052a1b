/*
 * Hints to the kernel about the whole 2 MiB pages inside a buffer of at least 16 MiB.
 */
#include "base/huge_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>

namespace brinewell {

void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (bytes < 8 * huge) return;
  auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down, keeping neighbouring memory out of the advice.
  std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
  std::uintptr_t end = (start + bytes) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace brinewell
