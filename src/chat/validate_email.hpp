#pragma once
// The e-mail address check before a chat session is requested: the address must hold an @ with
// something before and after the first one. Nothing else is tested.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace brinewell::chat {

// The local part (the characters before the first @, a view into `email`) or the reason.
Result<std::string_view> validate_email(std::string_view email);

}  // namespace brinewell::chat
