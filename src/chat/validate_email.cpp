#include "src/chat/validate_email.hpp"

namespace brinewell::chat {

Result<std::string_view> validate_email(std::string_view email) {
  // '@' is one byte that never occurs inside a multi-byte UTF-8 sequence, so a byte search splits
  // the address exactly where a character search would.
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos) return fail(std::string("Email must contain '@'"));
  if (at == 0) return fail(std::string("Local part is empty"));
  if (at + 1 == email.size()) return fail(std::string("Domain part is empty"));
  return email.substr(0, at);
}

}  // namespace brinewell::chat
