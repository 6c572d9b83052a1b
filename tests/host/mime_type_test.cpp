// The MIME rules: ".svg" by extension, then the content's signature, then the extension.
#include <gtest/gtest.h>

#include "host/core/assets.hpp"

namespace {

using brinewell::host::mime_type;

TEST(MimeType, ByExtensionWhenTheContentHasNoSignature) {
  // The content "plain words" matches no signature, so the key alone decides. A dot in a folder
  // name starts no extension, so "/folder.d/name" counts as having none; ".md" gives text/html,
  // and case is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},
      {"/a.less", "text/css"},
      {"/a.sass", "text/css"},
      {"/a.styl", "text/css"},
      {"/a.html", "text/html"},
      {"/a.json", "application/json"},
      {"/a.jsonld", "application/ld+json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.ico", "image/vnd.microsoft.icon"},
      {"/a.csv", "text/csv"},
      {"/a.txt", "text/plain"},
      {"/a.rtf", "application/rtf"},
      {"/a.mp4", "video/mp4"},
      {"/a.bin", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/folder.d/name", "application/octet-stream"},
      {"/a.md", "text/html"},
      {"/A.JS", "text/javascript"},
  };
  for (const auto& [key, mime] : cases) EXPECT_EQ(mime_type(key, "plain words"), mime) << key;
}

TEST(MimeType, SignatureBeforeExtension) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes. As a plain C string this content would end before its first
  // character.
  EXPECT_EQ(mime_type("/a.wasm", "\0asm\1\0\0\0"s), "application/wasm");
  EXPECT_EQ(mime_type("/a.bin", "\xff\xd8\xff\xe0"s), "image/jpeg");
  EXPECT_EQ(mime_type("/a", "GIF87a.."), "image/gif");
  EXPECT_EQ(mime_type("/a.dat", "\x89PNG\r\n\x1a\n...."s), "image/png");
  // A script key answered with the main page reads as HTML.
  EXPECT_EQ(mime_type("/assets/x.js", "<!doctype html><html></html>"), "text/html");
  // Blanks before the tag are skipped, and the tag's case does not matter.
  EXPECT_EQ(mime_type("/assets/x.js", "\n  <HTML lang=en>"), "text/html");
  EXPECT_EQ(mime_type("/x.json", "<!-- note -->"), "text/html");
  // Text that only starts like a tag is not HTML.
  EXPECT_EQ(mime_type("/x.js", "<bogus>"), "text/javascript");
  // A tag name counts only when something ends it, here the space. "<a" stops too early and "<abc"
  // runs on, so both fall back to the extension.
  EXPECT_EQ(mime_type("/x.js", "<a href=x>"), "text/html");
  EXPECT_EQ(mime_type("/x.js", "<a"), "text/javascript");
  EXPECT_EQ(mime_type("/x.js", "<abc"), "text/javascript");
}

TEST(MimeType, SvgByExtensionWhateverItsContent) {
  EXPECT_EQ(mime_type("/icon.svg", "<!doctype html><html>"), "image/svg+xml");
  EXPECT_EQ(mime_type("/icon.svg", "GIF89a"), "image/svg+xml");
  // Holds for an upper-case extension and for empty content as well.
  EXPECT_EQ(mime_type("/icon.SVG", ""), "image/svg+xml");
}

}  // namespace
