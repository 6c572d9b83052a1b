#pragma once
// Verification of minisign signatures (Ed25519, plain or over the BLAKE2b-512 digest) with
// libsodium. Keys and signatures come as their file texts, or as the Base64 form of those texts.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace brinewell::host::plugins {

// When `signature` is a signature of `message` by the key `public_key`, including the signature
// of its trusted comment: that trusted comment; otherwise the reason.
Result<std::string> verify_minisign(std::string_view message, std::string_view signature, std::string_view public_key);

// The same for the whole content of an open file, read from its start in parts (the legacy form,
// which signs the bytes themselves, maps the file instead of holding it).
Result<std::string> verify_minisign_file(int fd, std::string_view signature, std::string_view public_key);

// Base64 (standard alphabet, padding optional) to bytes; none for anything else.
Result<std::string> base64_decode(std::string_view text);

}  // namespace brinewell::host::plugins
