#include "host/core/reply_parts.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace brinewell::host {
namespace {

std::string new_id() {
  std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += hex[rd() & 0xF];
  return id;
}

// Gives the pages wholly inside [from, to) of `text` back to the system. The text is never read
// there again; its buffer stays allocated (and is freed as usual), and a page touched again would
// read as zeros.
std::size_t release_pages(std::string& text, std::size_t from, std::size_t to) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (base + from + page - 1) / page * page;
  const std::uintptr_t last = (base + to) / page * page;
  if (last <= first) return from;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return last - base;
}

}  // namespace

std::string ReplyParts::keep(std::string window, std::string reply) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  drop_idle(now);
  std::string id = new_id();
  while (kept_.contains(id)) id = new_id();
  kept_.emplace(id, Kept{std::move(window), std::move(reply), 0, 0, now});
  return id;
}

Result<std::string> ReplyParts::take(std::string_view window, std::string_view id, std::size_t max) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  drop_idle(now);
  auto it = kept_.find(id);
  if (it == kept_.end() || it->second.window != window) return fail(std::string("no reply waits under this id"));
  Kept& k = it->second;
  const std::size_t n = std::min(std::max<std::size_t>(max, 1), k.reply.size() - k.taken);
  if (n == 0) {
    kept_.erase(it);
    return std::string();
  }
  std::string part(k.reply, k.taken, n);
  k.taken += n;
  k.touched = now;
  k.released = release_pages(k.reply, k.released, k.taken);
  return part;
}

void ReplyParts::drop(std::string_view window, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(id);
  if (it != kept_.end() && it->second.window == window) kept_.erase(it);
}

std::size_t ReplyParts::held_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, k] : kept_) n += k.reply.size() - k.taken;
  return n;
}

void ReplyParts::drop_idle(std::chrono::steady_clock::time_point now) {
  std::erase_if(kept_, [now](const auto& entry) { return now - entry.second.touched > kIdleLimit; });
}

}  // namespace brinewell::host
