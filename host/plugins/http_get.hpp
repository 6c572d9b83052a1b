#pragma once
// One HTTP(S) GET with libcurl, the body handed to a sink chunk by chunk. Only http and https
// addresses are followed, also through redirects.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"

namespace brinewell::host::plugins {

struct HttpGetOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's store only
  // Called with each chunk of a successful (2xx) answer; false stops the transfer.
  std::function<bool(std::string_view chunk)> sink;
  // Called after each chunk with the bytes so far and the announced length (none when unknown).
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct HttpGetAnswer {
  long status = 0;
  std::string error_body;  // the start of a non-2xx answer's body, for messages
};

// The transfer's outcome: the status of the answer, or the transport's error text.
Result<HttpGetAnswer> http_get(const std::string& url, const HttpGetOptions& options);

}  // namespace brinewell::host::plugins
