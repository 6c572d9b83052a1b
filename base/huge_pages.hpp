#pragma once
// Advice to back a large buffer with huge pages. Filling a million rows or a reply of hundreds of
// megabytes mostly waits for the kernel to fault in and clear fresh 4 KiB pages; huge pages take
// a fraction of those faults (each is costly, and most so on a virtual machine).
#include <cstddef>
#include <vector>

namespace brinewell {

// Advice only: ignored for small buffers and where the system has no huge pages.
void advise_huge_pages(const void* data, std::size_t bytes);

template <class T>
void advise_huge_pages(const std::vector<T>& v) {
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace brinewell
