#pragma once
// An HTTP status as shown in error texts: the number, a blank and the standard reason phrase
// (never the one the server sent), or "<unknown status code>".
#include <string>

namespace brinewell::chat {

std::string status_display(long status);

}  // namespace brinewell::chat
