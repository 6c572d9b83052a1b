#pragma once
// The clade k-mer totals of the taxonomy's load: the taxa in their file order (a taxon listed twice
// is taken twice) each pass the value they hold at their turn to every ancestor. That is the sum
// over the subtree when every parent is listed before its children, and a different sum in other
// orders, which the load keeps. Time and memory grow with the taxa times the logarithm of their
// number, whatever the tree's depth.
#include <cstdint>
#include <span>
#include <vector>

namespace brinewell::classifier {

// The taxa as numbers 0..n-1: each one's parent (itself for a taxon that has none with a node),
// its own count, and the order in which the taxa are taken. The parent links hold no loop.
struct CladeInput {
  std::span<const std::uint32_t> parent;
  std::span<const std::uint32_t> own;
  std::span<const std::uint32_t> order;
};

// Each taxon's total, 32-bit and wrapping as the file format's counts.
std::vector<std::uint32_t> clade_totals(const CladeInput& in);

}  // namespace brinewell::classifier
