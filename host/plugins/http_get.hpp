#pragma once
// One HTTP(S) GET on the process's network reactor, the body handed to a sink chunk by chunk.
// The calling task is suspended while the transfer runs, so no worker waits on the socket. Only
// http and https addresses are followed, also through redirects, and never from https to http.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/task.hpp"
#include "host/result.hpp"

namespace brinewell::host {
class Runtime;
}

namespace brinewell::host::plugins {

struct HttpGetOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // checked: a bad name or value fails the GET
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's store only
  // Called on the reactor thread with each chunk of a successful (2xx) answer; false stops the
  // transfer. It must not wait.
  std::function<bool(std::string_view chunk)> sink;
  // Called on the reactor thread after each chunk with the bytes so far and the announced
  // length (none when unknown).
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
  // A body longer than this (declared or received) fails the GET; 0: no bound.
  std::uint64_t max_bytes = 0;
  // A transfer slower than `low_speed_limit` bytes a second for `low_speed_seconds` fails, so
  // neither a silent server nor a drip holds a download for ever.
  long low_speed_limit = 1024;
  long low_speed_seconds = 30;
};

struct HttpGetAnswer {
  long status = 0;
  std::string error_body;  // the start of a non-2xx answer's body, for messages
};

// The transfer's outcome: the status of the answer, or the transport's error text.
Task<Result<HttpGetAnswer>> http_get(Runtime& runtime, std::string url, HttpGetOptions options);

}  // namespace brinewell::host::plugins
