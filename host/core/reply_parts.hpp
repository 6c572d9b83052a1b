#pragma once
// Replies that the page takes in parts. A reply of a gigabyte is kept here once, and each part
// the page asks for is copied out and its memory given back to the system, so the host never
// holds the reply twice and holds less of it with every part taken. Only the window that made
// the call may take its parts.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace brinewell::host {

inline constexpr std::size_t kReplyPartBytes = 8u << 20;

class ReplyParts {
 public:
  // Keeps `reply` for `window`; the result is the id the page takes its parts by.
  std::string keep(std::string window, std::string reply);
  // The next part (at most `max` bytes), or an empty text once all was taken (the reply is then
  // gone). The error is the reply text for an id that names no reply of this window.
  Result<std::string> take(std::string_view window, std::string_view id, std::size_t max = kReplyPartBytes);
  // Lets a reply go before it was all taken (the page gave up on it).
  void drop(std::string_view window, std::string_view id);
  // The bytes of kept replies not yet taken.
  std::size_t held_bytes() const;

  // A reply that no part was taken of for this long is let go (its page is gone).
  static constexpr std::chrono::minutes kIdleLimit{10};

 private:
  struct Kept {
    std::string window;
    std::string reply;
    std::size_t taken = 0;     // bytes handed over
    std::size_t released = 0;  // bytes whose memory was given back
    std::chrono::steady_clock::time_point touched;
  };
  void drop_idle(std::chrono::steady_clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace brinewell::host
