/*
 * Checks a minisign signature in three steps shared by both public functions. parse_signature
 * takes the key and signature texts apart and checks their form, signs verifies the message or its
 * digest, and trusted_comment verifies the second signature and only then gives out the comment.
 * The two entry points differ in how they obtain the bytes: one has them in memory, the other maps
 * the file or hashes it in parts. The fixed offsets used in the later steps rely on the sizes
 * checked in the first.
 */
#include "host/plugins/minisign.hpp"

#include <sodium.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/hex.hpp"

namespace brinewell::host::plugins {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so what follows it is exactly the comment text that
// the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\n' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The lines are views into `text`, which must outlive them. Blank lines are dropped, so an index
// counts only lines with content.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file text itself, or the text its Base64 form stands for.
std::string file_text(std::string_view given) {
  // Text that opens with the untrusted comment is taken as it stands. Anything else is tried as
  // Base64 and kept as given if it does not decode.
  given = trim(given);
  if (given.starts_with(kUntrusted)) return std::string(given);
  auto decoded = base64_decode(given);
  return decoded ? *decoded : std::string(given);
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Reads from the last byte to the first: the bytes 0x01 0xAB come out as "AB01".
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {  // minisign prints key ids little-endian
    hex::append_byte(out, static_cast<unsigned char>(*it), hex::upper_digits);
  }
  return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail(std::string("empty Base64 text"));
  if (sodium_init() < 0) return fail(std::string("libsodium could not start"));
  // Four characters carry three bytes, and the extra three leave room for an incomplete last
  // group: 6 characters carry 4 bytes and get a buffer of 6. The real length is set at the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium reports where it stopped instead of failing on leftover characters, so
  // the test after the call is what refuses them. Line breaks inside the text are skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return fail(std::string("not Base64"));
  if (end != text.data() + text.size()) {
    // The unpadded variant stops at '='; accept only padding after it.
    std::string_view rest(end, static_cast<size_t>(text.data() + text.size() - end));
    // "QUI=" gives two bytes and leaves "=", which passes; "QUI*" leaves "*" and is refused.
    if (rest.find_first_not_of("=") != std::string_view::npos) return fail(std::string("not Base64"));
  }
  out.resize(length);
  return out;
}

namespace {

// A signature file and the key it must verify against, read and checked for form.
struct ParsedSignature {
  std::string key;        // "Ed", key id, public key
  std::string algorithm;  // "Ed": the bytes are signed; "ED": their BLAKE2b-512 digest
  std::string sig;        // algorithm, key id, signature
  std::string global;     // the signature of sig and the trusted comment
  std::string comment;    // the trusted comment
};

Result<ParsedSignature> parse_signature(std::string_view signature, std::string_view public_key) {
  if (sodium_init() < 0) return fail(std::string("libsodium could not start"));
  ParsedSignature p;
  // Public key: "Ed", 8 bytes of key id, 32 bytes of Ed25519 key.
  const std::string key_text = file_text(public_key);
  // The first line that is not the untrusted comment has to be the key; later lines are not looked
  // at. If it does not decode, p.key stays empty and fails the size test below.
  for (auto line : lines_of(key_text)) {
    if (line.starts_with(kUntrusted)) continue;
    auto decoded = base64_decode(line);
    if (decoded) p.key = *decoded;
    break;
  }
  // 2 + 8 + 32 = 42 bytes. The exact size is what lets later code read the key from offset 10.
  if (p.key.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || p.key.compare(0, 2, "Ed") != 0)
    return fail(std::string("the configured public key is not a minisign Ed25519 key"));

  // Signature: untrusted comment, "Ed"/"ED" + key id + 64 bytes, trusted comment, global signature.
  const std::string sig_text = file_text(signature);
  // The lines point into sig_text, so that string has to stay a named local while they are used.
  auto lines = lines_of(sig_text);
  // The count is tested first, which keeps the indexes 0 to 3 within range here and below.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(std::string("the signature is not a minisign signature"));
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 2 + 8 + 64 = 74 bytes for the signature line and 64 for the global one.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail(std::string("the signature is not a minisign signature"));
  p.algorithm = sig->substr(0, 2);
  // Upper and lower case matter: "Ed" and "ED" differ only in the second letter and choose what
  // gets verified.
  if (p.algorithm != "Ed" && p.algorithm != "ED")
    return fail("the signature uses the unknown algorithm " + p.algorithm);
  // Comparing the key ids only serves a clearer message when the wrong key was used; the id proves
  // nothing, and the signature itself is still verified afterwards.
  if (sig->compare(2, 8, p.key, 2, 8) != 0)
    return fail("the signature was made with the key " + hex(sig->substr(2, 8)) + ", not with the configured key " +
                hex(p.key.substr(2, 8)));
  p.sig = std::move(*sig);
  p.global = std::move(*global);
  p.comment = std::string(lines[2].substr(kTrusted.size()));
  return p;
}

// Offset 10 skips the two letters and the eight bytes of key id, in the signature and in the key
// alike. `p` must come from parse_signature, which has checked both sizes.
bool signs(const ParsedSignature& p, std::string_view signed_text) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(p.sig.data() + 10),
                                     reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                     reinterpret_cast<const unsigned char*>(p.key.data() + 10)) == 0;
}

// Once the message's own signature holds: the trusted comment, if its signature holds too.
Result<std::string> trusted_comment(const ParsedSignature& p, bool message_signed) {
  if (!message_signed) return fail(std::string("the signature does not match the update"));
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature: a comment taken from another signature file does not verify.
  const std::string global_message = p.sig.substr(10) + p.comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(p.global.data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  reinterpret_cast<const unsigned char*>(p.key.data() + 10)) != 0)
    return fail(std::string("the signature's trusted comment has been altered"));
  return p.comment;
}

// Unkeyed and of the greatest length, 64 bytes. The hashing in verify_minisign_file must use the
// same settings, or the two functions would disagree about the same content.
std::string blake2b(std::string_view message) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
  return digest;
}

}  // namespace

Result<std::string> verify_minisign(std::string_view message, std::string_view signature, std::string_view public_key) {
  auto parsed = parse_signature(signature, public_key);
  if (!parsed) return fail(std::move(parsed).error());
  return trusted_comment(*parsed, signs(*parsed, parsed->algorithm == "ED" ? blake2b(message) : std::string(message)));
}

// The signature's form is checked before the file is touched. The descriptor stays open, and its
// read position does not move, since mmap and pread both take explicit offsets.
Result<std::string> verify_minisign_file(int fd, std::string_view signature, std::string_view public_key) {
  auto parsed = parse_signature(signature, public_key);
  if (!parsed) return fail(std::move(parsed).error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot read the update: " + std::string(std::strerror(errno)));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (parsed->algorithm == "Ed") {
    // mmap refuses a length of zero, so an empty file is verified as an empty text.
    if (size == 0) return trusted_comment(*parsed, signs(*parsed, std::string_view()));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return fail("cannot read the update: " + std::string(std::strerror(errno)));
    // Ed25519 verification takes the message in one piece, hence the mapping; it is released
    // before the result is judged.
    const bool ok = signs(*parsed, std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return trusted_comment(*parsed, ok);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string buffer(1 << 16, '\0');
  // Reads up to 64 KiB at a time until pread returns 0: a file of 150000 bytes comes as 65536,
  // 65536 and 18928 if no read falls short. A short read does no harm, as `at` moves on by what
  // was really read.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    // An interrupted read is tried again at the same offset, so no bytes are lost or hashed twice.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the update: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<std::size_t>(n));
    at += n;
  }
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  return trusted_comment(*parsed, signs(*parsed, digest));
}

}  // namespace brinewell::host::plugins
