/*
 * Chooses the MIME type for a key and its content. mime_type asks three sources in order: an svg
 * extension wins outright, then a signature at the start of the content, and last the extension
 * table. Extensions are compared in lower case, and the table has an answer for every key, so the
 * result is never empty.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "host/core/assets.hpp"

namespace brinewell::host {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The extension of the last path segment, lower case; empty when the name has none.
std::string extension(std::string_view key) {
  // Only the last segment counts: "v1.2/readme" has no extension, and "a.tar.GZ" gives "gz".
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower(name.substr(dot + 1));
}

std::string by_extension(std::string_view key) {
  const std::string ext = extension(key);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "csv") return "text/csv";
  if (ext == "txt") return "text/plain";
  if (ext == "rtf") return "application/rtf";
  if (ext == "mp4") return "video/mp4";
  // A name without an extension, or one that ends in a dot, counts as plain bytes; an extension
  // not listed here falls through to text/html.
  if (ext == "bin" || ext.empty()) return "application/octet-stream";
  return "text/html";
}

bool starts_with_bytes(std::string_view content, std::string_view magic) { return content.starts_with(magic); }

// Tag openers that mark a text as HTML when it begins with one (after white space), followed by
// a space or ">".
bool reads_as_html(std::string_view content) {
  std::size_t i = 0;
  while (i < content.size() &&
         (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r' || content[i] == '\f'))
    ++i;
  // Sixteen bytes are enough: the longest tag has 14 characters and needs one more for the byte
  // after it.
  std::string head = lower(content.substr(i, 16));
  static constexpr std::array<std::string_view, 17> tags = {
      "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
      "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
  for (auto tag : tags) {
    if (!std::string_view(head).starts_with(tag)) continue;
    if (head.size() == tag.size()) continue;  // no terminating byte follows
    // The byte after the tag settles shared prefixes: for "<body>" the entry "<b" finds an "o" and
    // is passed over, and "<body" matches later.
    char next = head[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// The type given by the content's signature, or empty when it has none.
std::string by_signature(std::string_view content) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes in the length; as a plain C string this one would be empty
  // and match all content.
  if (starts_with_bytes(content, "\0asm"sv)) return "application/wasm";
  if (starts_with_bytes(content, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(content, "GIF87a"sv) || starts_with_bytes(content, "GIF89a"sv)) return "image/gif";
  if (starts_with_bytes(content, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  // Bytes 4 to 7 are skipped; the size test comes first because substr throws when its start lies
  // beyond the end.
  if (content.size() >= 12 && starts_with_bytes(content, "RIFF"sv) && content.substr(8, 4) == "WEBP")
    return "image/webp";
  if (starts_with_bytes(content, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(content, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(content, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(content, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(content, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (starts_with_bytes(content, "PK\3\4"sv)) return "application/zip";
  if (reads_as_html(content)) return "text/html";
  return {};
}

}  // namespace

std::string mime_type(std::string_view key, std::string_view content) {
  // Tested before the content, since an SVG that opens with "<!-- " would otherwise read as HTML.
  if (extension(key) == "svg") return "image/svg+xml";
  std::string sniffed = by_signature(content);
  if (!sniffed.empty()) return sniffed;
  return by_extension(key);
}

}  // namespace brinewell::host
