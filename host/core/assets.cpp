/*
 * Turns a page's request path into decompressed content with its key and MIME type. serve_asset
 * decodes the path, forms four candidate keys, looks them up in the sorted table and decompresses
 * the hit; a miss or a bad stream moves on to the next key. Nothing is cached, so a repeated
 * request decompresses again.
 */
#include "host/core/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "base/hex.hpp"

namespace brinewell::host {

// Binary search, so entries_ must be sorted by key; in an unsorted table it could miss a key that
// is present. The pointer refers to the caller's entries and lasts as long as they do.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(std::span<const std::uint8_t> brotli) {
  // Two fixed buffers keep the working memory constant whatever the asset's size.
  constexpr std::size_t kBuffer = 4096;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::array<std::uint8_t, kBuffer> in{};
  std::array<std::uint8_t, kBuffer> out{};
  std::string result;
  std::size_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset >= brotli.size()) break;  // the stream ends early
      // Fills the buffer behind input the decoder has not read yet. If it reads everything each
      // time, a 10000-byte entry goes in as 4096, 4096 and 1808 bytes.
      std::size_t n = std::min(kBuffer - avail_in, brotli.size() - offset);
      std::copy_n(next_in, avail_in, in.data());
      std::copy_n(brotli.data() + offset, n, in.data() + avail_in);
      offset += n;
      avail_in += n;
      next_in = in.data();
    }
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    result.append(reinterpret_cast<const char*>(out.data()), out.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_ERROR || r == BROTLI_DECODER_RESULT_SUCCESS) break;
  }
  // Complete means: the decoder finished and no byte of the entry is left over.
  bool complete = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && offset == brotli.size();
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return result;
}

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits: %41 gives 4 * 16 + 1 = 65, the letter A, while %zz or a %4
    // at the end stays as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex::value(s[i + 1]), lo = hex::value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  // With this, /docs/ and /docs both try /docs, /docs.html, /docs/index.html and /index.html. A
  // bare / leaves nothing and becomes /index.html.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string rel;
  if (decoded.empty()) {
    rel = "index.html";
  } else {
    rel = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string key = "/" + rel;

  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = table.find(candidate);
    if (!entry) continue;
    auto bytes = decompress_asset(entry->data);
    if (!bytes) continue;  // a corrupt stream counts as missing
    // Worked out before the bytes are moved into the result, and from the key that matched, not
    // the requested path.
    std::string mime = mime_type(candidate, *bytes);
    return ServedAsset{candidate, std::move(*bytes), std::move(mime)};
  }
  return std::nullopt;
}

}  // namespace brinewell::host
