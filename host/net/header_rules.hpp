#pragma once
// What HTTP allows in a request header, checked before anything is sent: a name is a token, and
// a value holds the tab and any byte from 0x20 up except 0x7F (so never CR or LF, which would
// end the header and let the rest pass as headers or a request of its own).
#include <string_view>

namespace brinewell::host {

bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace brinewell::host
