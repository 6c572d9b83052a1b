#include "taxdb/clade_totals.hpp"

namespace brinewell::classifier {
namespace {

// Sums over ranges of positions in the tree's depth-first order, with one value added at a time:
// a Fenwick tree in 32-bit arithmetic, which wraps as the totals do.
class RangeSums {
 public:
  explicit RangeSums(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t at, std::uint32_t value) {
    for (std::size_t i = at + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += value;
  }
  // The sum over positions [from, to).
  std::uint32_t sum(std::size_t from, std::size_t to) const { return prefix(to) - prefix(from); }

 private:
  std::uint32_t prefix(std::size_t end) const {
    std::uint32_t s = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }
  std::vector<std::uint32_t> tree_;
};

}  // namespace

std::vector<std::uint32_t> clade_totals(const CladeInput& in) {
  const std::size_t n = in.parent.size();
  // Children lists, then the depth-first order without recursion: a taxon's subtree holds the
  // positions first[t] up to end[t].
  std::vector<std::uint32_t> child_start(n + 1, 0), children(n);
  for (std::size_t t = 0; t < n; ++t)
    if (in.parent[t] != t) ++child_start[in.parent[t] + 1];
  for (std::size_t t = 0; t < n; ++t) child_start[t + 1] += child_start[t];
  {
    std::vector<std::uint32_t> fill(child_start.begin(), child_start.end() - 1);
    for (std::size_t t = 0; t < n; ++t)
      if (in.parent[t] != t) children[fill[in.parent[t]]++] = static_cast<std::uint32_t>(t);
  }
  std::vector<std::uint32_t> first(n), end(n), next_child(n);
  std::vector<std::uint32_t> stack;
  std::uint32_t position = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (in.parent[root] != root) continue;
    stack.push_back(static_cast<std::uint32_t>(root));
    first[root] = position++;
    next_child[root] = child_start[root];
    while (!stack.empty()) {
      const std::uint32_t t = stack.back();
      if (next_child[t] == child_start[t + 1]) {
        end[t] = position;
        stack.pop_back();
        continue;
      }
      const std::uint32_t c = children[next_child[t]++];
      first[c] = position++;
      next_child[c] = child_start[c];
      stack.push_back(c);
    }
  }
  // A taxon's value at its turn is its own count and what the turns of its descendants before it
  // passed up; every ancestor gets that value, which is a point in the depth-first order that the
  // ancestor's range covers.
  RangeSums passed(n);
  for (const std::uint32_t t : in.order) passed.add(first[t], in.own[t] + passed.sum(first[t] + 1, end[t]));
  std::vector<std::uint32_t> total(n);
  for (std::size_t t = 0; t < n; ++t) total[t] = in.own[t] + passed.sum(first[t] + 1, end[t]);
  return total;
}

}  // namespace brinewell::classifier
