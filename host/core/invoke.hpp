#pragma once
// An invoke request as the host hands it to the native invoke handler: the command name, the
// page's argument object, the calling window, the access record and the resolver through which
// exactly one reply is given.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "host/core/reply_source.hpp"

namespace brinewell::host {

// Who made the call: the window's label and the address of the page that was loaded in it.
struct AccessRecord {
  std::string window_label;
  std::string page_url;
  bool local_page = true;
};

// Settles the page's pending call exactly once. Replies are JSON texts: a successful reply
// resolves the call with the parsed value, a rejection rejects it with the parsed value. A call
// that came over the binary path can also be resolved with raw bytes, which reach the page as a
// Uint8Array without ever being a JSON list of numbers. A successful reply can also be a source
// that makes it part by part (host/core/reply_source.hpp): a transport that takes parts keeps it
// for the page to take, any other gets the whole text made from it.
class Resolver {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  using BytesSink = std::function<void(std::string bytes)>;
  using PartsSink = std::function<void(ReplySourcePtr source)>;
  Resolver() = default;
  explicit Resolver(Sink sink, BytesSink bytes = {}, PartsSink parts = {})
      : state_(std::make_shared<State>(std::move(sink), std::move(bytes), std::move(parts))) {}

  void resolve(std::string json) const { settle(true, std::move(json)); }
  void reject(std::string json) const { settle(false, std::move(json)); }
  bool takes_bytes() const { return state_ && state_->bytes; }
  // Only when takes_bytes(); otherwise the call is left to resolve().
  void resolve_bytes(std::string bytes) const {
    if (!state_ || !state_->bytes || state_->done.exchange(true)) return;
    state_->bytes(std::move(bytes));
  }
  bool settled() const { return state_ && state_->done.load(); }
  // Resolves with the reply that `source` makes: handed over as it is when the transport takes
  // parts, otherwise made whole here first (a failure of the source then rejects).
  void resolve_parts(ReplySourcePtr source) const {
    if (!state_ || !source) return;
    if (state_->parts) {
      if (!state_->done.exchange(true)) state_->parts(std::move(source));
      return;
    }
    auto whole = gather_reply(*source);
    source.reset();
    if (whole)
      resolve(std::move(whole).value());
    else
      reject(std::move(whole).error());
  }

 private:
  struct State {
    State(Sink s, BytesSink b, PartsSink p) : sink(std::move(s)), bytes(std::move(b)), parts(std::move(p)) {}
    Sink sink;
    BytesSink bytes;
    PartsSink parts;
    std::atomic<bool> done{false};
  };
  void settle(bool ok, std::string json) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(json));
  }
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string command;
  nlohmann::json args;           // the page's argument object; null when the page sent none
  std::optional<Window> window;  // the calling window
  AccessRecord access;
  Resolver resolver;
  AppHandle app;
};

// The native invoke handler: true when it took the request over, false to leave it to the host.
using InvokeHandler = std::function<bool(InvokeRequest&&)>;

// The host's own texts for calls it rejects.
std::string command_not_found_message(std::string_view command);

// Routes a request to the handler; a request the handler leaves is rejected as not found.
void route_invoke(const InvokeHandler& handler, InvokeRequest&& request);

}  // namespace brinewell::host
