/*
 * Keeps replies under random ids and hands them out part by part to the window they belong to.
 * keep stores a whole text or a source, take copies out the next part and asks the source for more
 * when its last one is used up, and drop ends a reply early. mutex_ guards the map and each
 * entry's touched and held; an entry's making guards its text and source. No thread waits for
 * making while it holds mutex_, so a slow source does not block other replies.
 */
#include "host/core/reply_parts.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include <nlohmann/json.hpp>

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
  // Rounded inwards to whole pages. With 4096-byte pages, a base of 4112 and the range 0 to 10000,
  // first is 8192 and last 12288: one page goes, and the result 8176 is where the next call
  // starts.
  const std::uintptr_t first = (base + from + page - 1) / page * page;
  const std::uintptr_t last = (base + to) / page * page;
  if (last <= first) return from;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return last - base;
}

const std::string& no_reply_text() {
  static const std::string text = nlohmann::json("no reply waits under this id").dump();
  return text;
}

}  // namespace

std::string ReplyParts::keep(std::shared_ptr<Kept> kept, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // There is no timer: a reply is let go for idleness only when keep or take is called.
  drop_idle(now);
  std::string id = new_id();
  while (kept_.contains(id)) id = new_id();
  kept_.emplace(id, std::move(kept));
  return id;
}

std::string ReplyParts::keep(std::string window, std::string reply) {
  const auto now = std::chrono::steady_clock::now();
  auto kept = std::make_shared<Kept>();
  kept->window = std::move(window);
  kept->held = reply.size();
  kept->reply = std::move(reply);
  kept->touched = now;
  return keep(std::move(kept), now);
}

std::string ReplyParts::keep(std::string window, ReplySourcePtr source) {
  const auto now = std::chrono::steady_clock::now();
  auto kept = std::make_shared<Kept>();
  kept->window = std::move(window);
  kept->source = std::move(source);
  kept->touched = now;
  return keep(std::move(kept), now);
}

Result<std::string> ReplyParts::take(std::string_view window, std::string_view id, std::size_t max) {
  std::shared_ptr<Kept> kept;
  {
    std::lock_guard lock(mutex_);
    drop_idle(std::chrono::steady_clock::now());
    auto it = kept_.find(id);
    // Another window's id gets the same answer as an unknown one.
    if (it == kept_.end() || it->second->window != window) return fail(no_reply_text());
    kept = it->second;
    kept->touched = std::chrono::steady_clock::now();
  }
  // The part is taken or made outside the map's lock: other replies go on meanwhile.
  std::unique_lock making(kept->making);
  Kept& k = *kept;
  auto erase = [&] {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(id);
    // The entry may have been removed since the lock was last held, so it is erased only if it is
    // still this very reply.
    if (it != kept_.end() && it->second == kept) kept_.erase(it);
  };
  // Also true on the first call for a source, when both are 0.
  if (k.taken == k.reply.size() && k.source) {
    auto made = k.source->next();
    if (!made || made->empty()) {
      k.source.reset();
      k.reply = std::string();
      k.taken = k.released = 0;
      erase();
      if (!made) return fail(std::move(made).error());
      return std::string();
    }
    k.reply = std::move(made).value();
    k.taken = k.released = 0;
  }
  // A max of 0 counts as 1, so an empty part can only mean the end.
  const std::size_t n = std::min(std::max<std::size_t>(max, 1), k.reply.size() - k.taken);
  if (n == 0) {
    erase();
    return std::string();
  }
  std::string part(k.reply, k.taken, n);
  k.taken += n;
  if (k.source && k.taken == k.reply.size()) {
    // The swap frees the buffer at once, so a used-up part is not held until the page asks again;
    // taken returns to 0 to match the empty text.
    std::string().swap(k.reply);
    k.taken = 0;
  } else {
    k.released = release_pages(k.reply, k.released, k.taken);
  }
  {
    std::lock_guard lock(mutex_);
    k.held = k.reply.size() - k.taken;
    k.touched = std::chrono::steady_clock::now();
  }
  return part;
}

void ReplyParts::drop(std::string_view window, std::string_view id) {
  // Outlives the locked block, so the reply is not destroyed under mutex_.
  std::shared_ptr<Kept> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(id);
    if (it == kept_.end() || it->second->window != window) return;
    gone = std::move(it->second);
    kept_.erase(it);
  }
  // The source ends here, outside the map's lock, once a part it may be making is made.
  std::lock_guard making(gone->making);
  gone->source.reset();
}

std::size_t ReplyParts::held_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, k] : kept_) n += k->held;
  return n;
}

std::size_t ReplyParts::kept_count() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

void ReplyParts::drop_idle(std::chrono::steady_clock::time_point now) {
  std::erase_if(kept_, [now](const auto& entry) { return now - entry.second->touched > kIdleLimit; });
}

}  // namespace brinewell::host
