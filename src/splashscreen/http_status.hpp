#pragma once
// The text of an HTTP status: its three digits, a blank and the code's standard reason phrase,
// or "<unknown status code>" for a code that has none.
#include <string>

namespace brinewell {

std::string http_status_text(long code);

}  // namespace brinewell
