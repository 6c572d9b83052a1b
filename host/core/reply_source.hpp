#pragma once
// A reply made while it is sent: a command whose reply is too large to hold whole hands the host
// a source, and each part is made only when the page asks for it, so that at any time only a few
// parts of the reply exist.
#include <memory>
#include <string>

#include "host/result.hpp"

namespace brinewell::host {

class ReplySource {
 public:
  virtual ~ReplySource() = default;
  // The next bytes of the reply's JSON text (never empty before its end), an empty text at its
  // end, or the reply text (JSON) of the failure that ends the call. After a failure or the end it
  // is not asked again. Called from one thread at a time, not always the same one.
  virtual Result<std::string> next() = 0;
};

using ReplySourcePtr = std::shared_ptr<ReplySource>;

// The whole reply of a source, for a transport that takes replies whole.
Result<std::string> gather_reply(ReplySource& source);

}  // namespace brinewell::host
