/*
 * Joins a source's parts into one string; a failure midway discards what was gathered before it.
 */
#include "host/core/reply_source.hpp"

namespace brinewell::host {

Result<std::string> gather_reply(ReplySource& source) {
  std::string whole;
  for (;;) {
    auto part = source.next();
    if (!part) return fail(std::move(part).error());
    if (part->empty()) return whole;
    whole += *part;
  }
}

}  // namespace brinewell::host
