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
// Uint8Array without ever being a JSON list of numbers.
class Resolver {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  using BytesSink = std::function<void(std::string bytes)>;
  Resolver() = default;
  explicit Resolver(Sink sink, BytesSink bytes = {})
      : state_(std::make_shared<State>(std::move(sink), std::move(bytes))) {}

  void resolve(std::string json) const { settle(true, std::move(json)); }
  void reject(std::string json) const { settle(false, std::move(json)); }
  bool takes_bytes() const { return state_ && state_->bytes; }
  // Only when takes_bytes(); otherwise the call is left to resolve().
  void resolve_bytes(std::string bytes) const {
    if (!state_ || !state_->bytes || state_->done.exchange(true)) return;
    state_->bytes(std::move(bytes));
  }
  bool settled() const { return state_ && state_->done.load(); }

 private:
  struct State {
    State(Sink s, BytesSink b) : sink(std::move(s)), bytes(std::move(b)) {}
    Sink sink;
    BytesSink bytes;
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
