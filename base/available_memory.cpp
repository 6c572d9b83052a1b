/*
 * Takes the smaller of two figures in bytes: the memory the machine has available, and the
 * tightest room under the control group limits that apply to the process. Both are parsed from
 * text files that are loaded whole, and the groups are walked from the process's own up to the
 * mount point. A figure that cannot be read drops out of the minimum instead of counting as zero.
 */
#include "base/available_memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace brinewell {
namespace {

std::optional<std::string> whole(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file sets only the stream's failbit here, so it comes back as an empty string, not as
  // nullopt.
  s << in.rdbuf();
  return s.str();
}

std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text after the digits is ignored, so "16384 kB" gives 16384. Text without leading digits, or a
  // value beyond 64 bits, gives nullopt.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> mem_available(const std::string& meminfo) {
  auto text = whole(meminfo);
  if (!text) return std::nullopt;
  constexpr std::string_view key = "MemAvailable:";
  const auto at = text->find(key);
  if (at == std::string::npos) return std::nullopt;
  auto kib = number(std::string_view(*text).substr(at + key.size()));
  if (!kib) return std::nullopt;
  // The kernel's kB are units of 1024 bytes: 2048 becomes 2097152.
  return *kib * 1024;
}

// The room under the limits of one cgroup hierarchy, from the process's group up to the top.
// Page cache counts as used in a group, but the kernel gives it back when asked: `cache_key` names
// its line in memory.stat.
std::optional<std::uint64_t> room_under(std::string dir_root, std::string path, const char* limit_file,
                                        const char* usage_file, std::string_view cache_key) {
  std::optional<std::uint64_t> room;
  for (;;) {
    const std::string dir = dir_root + (path == "/" ? "" : path);
    auto max = whole(dir + "/" + limit_file);
    auto current = whole(dir + "/" + usage_file);
    // A group that lacks either file sets no limit here, but the walk still goes on to its
    // parents.
    if (max && current) {
      auto limit = number(*max);  // "max" (version 2) when there is none
      auto used = number(*current);
      if (auto stat = whole(dir + "/memory.stat"); stat && used) {
        // The line feed and the blank pin the whole key, so "file" matches neither "inactive_file"
        // nor "file_mapped". The line feed put before the text lets the first line match too.
        const std::string key = "\n" + std::string(cache_key) + " ";
        const std::string lines = "\n" + *stat;
        if (const auto at = lines.find(key); at != std::string::npos)
          if (auto cache = number(std::string_view(lines).substr(at + key.size()))) *used -= std::min(*used, *cache);
      }
      if (limit && used) {
        // Usage can exceed the limit, and the unsigned difference would then wrap to a huge room.
        // Limit 1000 with 1200 used gives 0; with 500 of that in cache, it gives 300.
        const std::uint64_t left = *limit > *used ? *limit - *used : 0;
        room = room ? std::min(*room, left) : left;
      }
    }
    if (path == "/" || path.empty()) break;
    const auto slash = path.rfind('/');
    // "/a/b" goes to "/a", then to "/", which is read last and ends the loop.
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return room;
}

// The room under the memory limits of the process's control groups: version 2 ("0::PATH") and
// version 1's memory controller ("N:memory:PATH").
std::optional<std::uint64_t> cgroup_room(const std::string& self_cgroup, const std::string& root) {
  auto text = whole(self_cgroup);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  std::optional<std::uint64_t> room;
  auto lower = [&room](std::optional<std::uint64_t> r) {
    if (r) room = room ? std::min(*room, *r) : *r;
  };
  while (std::getline(lines, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons split the line, so the path may hold colons itself.
    const std::string path = line.substr(second + 1);
    if (line.starts_with("0::"))
      lower(room_under(root, path, "memory.max", "memory.current", "file"));
    else if (("," + controllers + ",").find(",memory,") != std::string::npos)
      lower(room_under(root + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_cache"));
  }
  return room;
}

}  // namespace

std::optional<std::uint64_t> available_memory(const std::string& meminfo, const std::string& self_cgroup,
                                              const std::string& cgroup_root) {
  auto machine = mem_available(meminfo);
  auto limited = cgroup_room(self_cgroup, cgroup_root);
  if (machine && limited) return std::min(*machine, *limited);
  return machine ? machine : limited;
}

std::optional<std::uint64_t> available_memory() {
  return available_memory("/proc/meminfo", "/proc/self/cgroup", "/sys/fs/cgroup");
}

}  // namespace brinewell
