// Reading taxDB and database.kdb.counts into a Taxonomy, with the clade k-mer totals.
#include <string>
#include <vector>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "brinewell/classifier/krakendb.hpp"
#include "brinewell/classifier/taxdb.hpp"
#include "taxdb/clade_totals.hpp"

namespace brinewell::classifier {

namespace {

struct Node {
  std::string name;
  std::string rank;
  TaxId parent = 0;
  std::uint32_t kmer_count = 0;
};

// Calls fn(line) for every line (line feed removed, and a carriage return before it); stops at and
// returns the first error, a line that is not UTF-8 included.
template <class Fn>
Status for_each_line(std::string_view content, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = content.substr(pos);
      pos = content.size();
    } else {
      line = content.substr(pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (!utf8::is_valid(line)) return make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
    Status s = fn(line);
    if (!s) return s;
  }
  return Ok{};
}

// Splits at tabs into at most max_fields views; returns the number of fields in the line.
std::size_t split_tabs(std::string_view line, std::string_view* fields, std::size_t max_fields) {
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t tab = line.find('\t', pos);
    std::string_view f = line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
    if (count < max_fields) fields[count] = f;
    ++count;
    if (tab == std::string_view::npos) return count;
    pos = tab + 1;
  }
}

class TaxonomyBuilder {
 public:
  Status add_taxdb(std::string_view content) {
    return for_each_line(content, [&](std::string_view line) -> Status {
      std::string_view f[4];
      if (split_tabs(line, f, 4) < 4) return Ok{};
      auto id = parse_u32(unicode::trim(f[0]));
      if (!id) return Ok{};
      auto parent = parse_u32(unicode::trim(f[1]));
      taxa_.push_back(*id);
      Node& n = nodes_[*id];
      n = Node{std::string(unicode::trim(f[2])), std::string(unicode::trim(f[3])), parent ? *parent : 0, 0};
      return Ok{};
    });
  }

  Status add_counts(std::string_view content) {
    return for_each_line(content, [&](std::string_view line) -> Status {
      std::string_view f[2];
      if (split_tabs(line, f, 2) < 2) return Ok{};
      auto id = parse_u32(f[0]);
      if (!id) return std::move(id).error();
      auto count = parse_u32(f[1]);
      if (!count) return std::move(count).error();
      auto it = nodes_.find(*id);
      if (it != nodes_.end()) it.value().kmer_count = *count;
      tax_.kmer_counts[*id] = *count;
      return Ok{};
    });
  }

  // Every walk up the tree ends at a taxon that is its own parent or at a parent without a node;
  // a chain of parents that comes back to itself is refused.
  Status check_no_cycle() {
    tsl::robin_map<TaxId, std::uint8_t> state;  // 1: on the current path, 2: known to end
    state.reserve(nodes_.size());
    std::vector<TaxId> path;
    for (TaxId start : taxa_) {
      if (state.count(start)) continue;
      path.clear();
      TaxId x = start;
      for (;;) {
        state[x] = 1;
        path.push_back(x);
        TaxId p = nodes_.find(x)->second.parent;
        if (p == x || !nodes_.count(p)) break;
        auto s = state.find(p);
        if (s != state.end()) {
          if (s->second == 1)
            return make_error(ErrorKind::InvalidData, "Cycle detected in taxonomy at taxon " + std::to_string(p));
          break;
        }
        x = p;
      }
      for (TaxId t : path) state[t] = 2;
    }
    return Ok{};
  }

  Taxonomy finish() {
    // The taxa numbered in the order of their first line, a parent without a node counting as none.
    tsl::robin_map<TaxId, std::uint32_t> number;
    number.reserve(nodes_.size());
    std::vector<TaxId> ids;
    std::vector<std::uint32_t> order;
    order.reserve(taxa_.size());
    for (TaxId t : taxa_) {
      auto [it, fresh] = number.try_emplace(t, static_cast<std::uint32_t>(ids.size()));
      if (fresh) ids.push_back(t);
      order.push_back(it->second);
    }
    std::vector<std::uint32_t> parent(ids.size()), own(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Node& n = nodes_.find(ids[i])->second;
      auto p = number.find(n.parent);
      parent[i] = p == number.end() ? static_cast<std::uint32_t>(i) : p->second;
      own[i] = n.kmer_count;
    }
    const std::vector<std::uint32_t> totals = clade_totals({parent, own, order});
    CountMap& clade = tax_.clade_kmer_counts;
    clade.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) clade[ids[i]] = totals[i];
    tax_.parents.reserve(nodes_.size());
    tax_.names.reserve(nodes_.size());
    tax_.ranks.reserve(nodes_.size());
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      tax_.parents[it->first] = it->second.parent;
      tax_.names.emplace(it->first, std::move(it.value().name));
      tax_.ranks.emplace(it->first, std::move(it.value().rank));
    }
    nodes_.clear();
    return std::move(tax_);
  }

 private:
  std::vector<TaxId> taxa_;
  tsl::robin_map<TaxId, Node> nodes_;
  Taxonomy tax_;
};

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

Result<Taxonomy> load_taxonomy(const std::string& taxdb_path, const std::string& counts_path) {
  TaxonomyBuilder builder;
  {
    auto taxdb = Bytes::from_file(taxdb_path);
    if (!taxdb) return std::move(taxdb).error();
    if (auto s = builder.add_taxdb(as_text(**taxdb)); !s) return std::move(s).error();
  }
  {
    auto counts = Bytes::from_file(counts_path);
    if (!counts) return std::move(counts).error();
    if (auto s = builder.add_counts(as_text(**counts)); !s) return std::move(s).error();
  }
  if (auto s = builder.check_no_cycle(); !s) return std::move(s).error();
  return builder.finish();
}

Result<Taxonomy> parse_taxonomy(std::string_view taxdb_text, std::string_view counts_text) {
  TaxonomyBuilder builder;
  if (auto s = builder.add_taxdb(taxdb_text); !s) return std::move(s).error();
  if (auto s = builder.add_counts(counts_text); !s) return std::move(s).error();
  if (auto s = builder.check_no_cycle(); !s) return std::move(s).error();
  return builder.finish();
}

TaxId lca(const ParentMap& parents, TaxId a, TaxId b) {
  if (a == 0) return b;
  if (b == 0) return a;
  // Ancestor line of a, usually a few dozen taxa: a small vector beats a hash set here.
  TaxId line[256];
  std::size_t n = 0;
  std::vector<TaxId> more;
  for (TaxId x = a; x >= 2;) {
    if (n < 256)
      line[n++] = x;
    else
      more.push_back(x);
    auto it = parents.find(x);
    if (it == parents.end() || it->second == x) break;
    x = it->second;
    if (n + more.size() > parents.size() + 1) break;  // a loop in the map: every walk must end
  }
  auto in_line = [&](TaxId y) {
    for (std::size_t i = 0; i < n; ++i)
      if (line[i] == y) return true;
    for (TaxId m : more)
      if (m == y) return true;
    return false;
  };
  TaxId y = b;
  for (std::size_t steps = 0; steps <= parents.size() + 1; ++steps) {
    if (y < 2) return 1;
    if (in_line(y)) return y;
    auto it = parents.find(y);
    if (it == parents.end() || it->second == y) return 1;
    y = it->second;
  }
  return 1;
}

}  // namespace brinewell::classifier
