#pragma once
// The one road of a page call, whatever carries it: the call is read from its text or body,
// becomes an invoke request, and its reply comes back in one of three kinds (a JSON envelope,
// raw bytes, or the handle of a reply kept to be taken in parts). A transport brings the text
// and a reply sink that does its own I/O; everything between is built here once.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/app.hpp"
#include "host/core/binary_call.hpp"
#include "host/core/invoke.hpp"
#include "host/core/plugin_registry.hpp"
#include "host/core/reply_parts.hpp"

namespace brinewell::host {

// Where a transport sends the answer to one call. Exactly one of its two is called, once, on any
// thread and possibly before CallRoad::answer returns: a transport hands the answer to its own
// loop.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // A JSON text, in pieces sent one after another: a reply of a gigabyte is never copied into an
  // envelope of its own.
  virtual void json(std::vector<std::string> pieces) = 0;
  // Raw bytes (the binary path only).
  virtual void bytes(std::string body) = 0;
};

// A call that is refused before it reaches a command: the refusal's text (not yet JSON).
struct CallRefusal {
  std::string text;
};

// A call as it was read: refused, a command to invoke, or a request for a part of a kept reply.
struct PageCall {
  std::variant<CallRefusal, BinaryCall, PartRequest> what;
  bool binary_path = false;  // the reply may be bytes
};

// A call on the message path: one JSON text {"cmd":..,"args":..}.
PageCall read_text_call(std::string_view text);
// A call on the binary path (host/core/binary_call.hpp), or a part request.
PageCall read_binary_call(std::string_view body);

// Who made the call: the window and the address of the page loaded in it.
struct CallOrigin {
  AppHandle app;
  std::string label;
  std::string page_url;
};

// The JSON pieces of the envelope {"ok":JSON} or {"err":JSON}, the reply's text not copied.
std::vector<std::string> envelope_pieces(bool ok, std::string json);

// The pieces as one text, for a transport that sends one.
std::string joined(std::vector<std::string> pieces);

class CallRoad {
 public:
  // Commands go to `handler`, plug-in commands to `plugins` (null: every one refused).
  CallRoad(InvokeHandler handler, std::shared_ptr<PluginRegistry> plugins);

  // Answers `call` through `sink`. A part is made on the app's runtime, never on the caller's
  // thread.
  void answer(PageCall call, const CallOrigin& origin, std::shared_ptr<ReplySink> sink);

  PluginRegistry& plugins() { return *plugins_; }
  // The replies kept for pages to take in parts.
  ReplyParts& kept_replies() { return *parts_; }

 private:
  InvokeHandler handler_;
  std::shared_ptr<PluginRegistry> plugins_;
  std::shared_ptr<ReplyParts> parts_ = std::make_shared<ReplyParts>();
};

}  // namespace brinewell::host
