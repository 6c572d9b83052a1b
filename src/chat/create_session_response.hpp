#pragma once
// The chat service's reply record and the reading of a reply body into it. The body is read as
// bytes: {"url": "..."} with any other members skipped, or the array form ["..."]. A second "url",
// a url that is not a string, a byte-order mark and anything after the record are refused.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace brinewell::chat {

struct CreateSessionResponse {
  std::string url;
};

// The record, or a description of why the body was refused (for diagnosis only; the command
// reports every refusal with one fixed text).
Result<CreateSessionResponse> deserialize_create_session_response(std::string_view body);

}  // namespace brinewell::chat
