/*
 * Hashes a file through OpenSSL's digest interface in buffer-sized pieces, so memory use does not
 * grow with the file. Each piece goes into the digest first and then into the running count sent
 * out as progress. A read of zero bytes ends the loop.
 */
#include "src/splashscreen/sha256_file.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/hex.hpp"
#include "src/splashscreen/buffered_file.hpp"
#include "src/splashscreen/progress_events.hpp"

namespace brinewell {

Result<std::string> sha256_file(const std::filesystem::path& path, std::string_view file_name, host::App& app) {
  auto file = BufferedFileReader::open(path);
  if (!file) return fail(std::move(file).error());
  auto total_size = file->size();
  if (!total_size) return fail(std::move(total_size).error());

  // The owning pointer frees the context on the early returns too, such as a read error midway.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail(std::string("SHA-256 is not available"));

  std::array<char, file_buffer_size> buffer;
  // An empty file leaves the loop at its first read, so it produces a digest but no progress
  // event.
  ChecksumProgress progress{file_name, 0, total_size.value()};
  while (true) {
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return fail(std::move(n).error());
    if (n.value() == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), n.value());
    progress.hashed += n.value();
    (void)emit_progress_event(app, progress);
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) hex::append_byte(out, digest[i]);
  return out;
}

}  // namespace brinewell
