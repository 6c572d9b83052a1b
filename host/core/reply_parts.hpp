#pragma once
// Replies that the page takes in parts. A reply of a gigabyte is kept here once, and each part
// the page asks for is copied out and its memory given back to the system, so the host never
// holds the reply twice and holds less of it with every part taken. A reply made while it is
// sent (host/core/reply_source.hpp) is kept as its source, which makes each part when it is
// asked for. Only the window that made the call may take its parts.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/core/reply_source.hpp"
#include "host/result.hpp"

namespace brinewell::host {

inline constexpr std::size_t kReplyPartBytes = 8u << 20;

class ReplyParts {
 public:
  // Keeps `reply` for `window`; the result is the id the page takes its parts by.
  std::string keep(std::string window, std::string reply);
  // Keeps the source of a reply made while it is sent.
  std::string keep(std::string window, ReplySourcePtr source);
  // The next part (at most `max` bytes), or an empty text once all was taken (the reply is then
  // gone). The error is the reply text (JSON) of the rejection: for an id that names no reply of
  // this window, or the failure of a source, which lets the reply go. Parts of different replies
  // are made at the same time; a source is asked by one call at a time.
  Result<std::string> take(std::string_view window, std::string_view id, std::size_t max = kReplyPartBytes);
  // Lets a reply go before it was all taken (the page gave up on it): a source is ended with it,
  // once a part it is making is made.
  void drop(std::string_view window, std::string_view id);
  // The bytes of kept replies not yet taken (of a source's, only those it made already).
  std::size_t held_bytes() const;
  // The replies kept.
  std::size_t kept_count() const;

  // A reply that no part was taken of for this long is let go (its page is gone).
  static constexpr std::chrono::minutes kIdleLimit{10};

 private:
  struct Kept {
    std::string window;
    std::mutex making;         // held while a part is taken or made
    ReplySourcePtr source;     // null for a whole reply, and once the source has ended
    std::string reply;         // the whole reply, or the part a source made last
    std::size_t taken = 0;     // bytes of `reply` handed over
    std::size_t released = 0;  // bytes whose memory was given back
    std::size_t held = 0;      // reply.size() - taken, read under the map's lock
    std::chrono::steady_clock::time_point touched;
  };
  void drop_idle(std::chrono::steady_clock::time_point now);
  std::string keep(std::shared_ptr<Kept> kept, std::chrono::steady_clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Kept>, std::less<>> kept_;
};

}  // namespace brinewell::host
