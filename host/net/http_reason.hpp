#pragma once
// The registered reason phrase of an HTTP status code, as error texts show it in place of the
// one the server sent (libcurl keeps none, and a server may send none), or
// "<unknown status code>" for a code that has none.
#include <string_view>

namespace brinewell::host {

std::string_view http_reason_phrase(long code);

}  // namespace brinewell::host
