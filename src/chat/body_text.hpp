#pragma once
// A response body decoded as text the way web clients do: a byte-order mark decides the encoding,
// else the charset of the Content-Type header, else UTF-8; bytes that do not decode become U+FFFD,
// so decoding never fails.
#include <string>
#include <string_view>

namespace brinewell::chat {

// The charset parameter of a well-formed media type, or empty.
std::string charset_of(std::string_view content_type);

// `content_type` may be empty when the response has none.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace brinewell::chat
