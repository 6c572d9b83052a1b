#pragma once
// The embedded asset table: each asset one brotli stream, looked up by exact key, and the rules
// by which a page request under the application's origin becomes an asset and a MIME type.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brinewell::host {

struct AssetEntry {
  std::string_view key;                // "/index.html", "/assets/x.js", ...
  std::span<const std::uint8_t> data;  // one complete brotli stream
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key (the generator writes them so); the table does not copy them.
  AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes)
      : entries_(entries), script_hashes_(std::move(script_hashes)) {}

  const AssetEntry* find(std::string_view key) const;
  // Every entry, in table order.
  std::span<const AssetEntry> list() const { return entries_; }
  // The script-hash sources shared by every page ("'sha256-...'"); no page has its own.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
  std::vector<std::string> script_hashes_;
};

// The whole decompressed content, or nothing when the stream is corrupt or incomplete.
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> brotli);

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string mime;
};

// Answers a request path (as in the URL, still percent-encoded): the key, the key with ".html",
// the key with "/index.html", then "/index.html"; the first that decompresses is served.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The MIME type for a key and its content: ".svg" by extension, otherwise the content's
// signature, and the extension when there is none or the content is plain text.
std::string mime_type(std::string_view key, std::string_view content);

}  // namespace brinewell::host
