/*
 * Reads version texts into numbers and pre-release identifiers, and orders two of them.
 * parse_semver cuts the text from the outside in and gives nothing for a malformed one;
 * compare_semver returns -1, 0 or 1.
 */
#include "host/plugins/semver.hpp"

#include <charconv>

namespace brinewell::host::plugins {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<unsigned long long> number(std::string_view s) {
  // "0" passes and "01" does not. A number too large for the type is refused by the conversion
  // below instead of wrapping round.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, "1..2" giving "1", "" and "2", so that callers can refuse them. The views
// point into the given text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes first, as it may hold a dash: in "1.2.3+a-b" the dash must not start a
  // pre-release. It plays no part in the comparison.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  // Only the first dash separates: "1.0.0-rc-1.2" has the identifiers "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  SemVer v;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  if (!pre.empty())
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      // Copied into strings, so the result does not depend on the caller's text.
      v.pre.emplace_back(id);
    }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  if (a.pre.empty() && b.pre.empty()) return 0;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() ? 1 : -1;  // a release ranks above its pre-releases
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool na = all_digits(a.pre[i]), nb = all_digits(b.pre[i]);
    if (na && nb) {
      if (int c = cmp(a.pre[i].size(), b.pre[i].size())) return c;  // no leading zeros: longer is larger
      if (int c = a.pre[i].compare(b.pre[i])) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;  // numeric identifiers rank lower
    } else if (int c = a.pre[i].compare(b.pre[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "1.0.0-a" comes before
  // "1.0.0-a.1".
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace brinewell::host::plugins
