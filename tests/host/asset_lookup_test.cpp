// Page requests become assets: the fallbacks, percent-decoding and corrupt streams.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "host/core/assets.hpp"

namespace brinewell::generated {
// Declared by hand instead of through a header, so the name and namespace here must match the
// definition for the test to link.
host::AssetTable fixture_assets();
}

namespace {

using brinewell::host::AssetEntry;
using brinewell::host::AssetTable;
using brinewell::host::decompress_asset;
using brinewell::host::serve_asset;

// Packs a text into one complete brotli stream. A failed compression is reported with EXPECT
// because ASSERT returns without a value and cannot be used in a function that returns one.
std::vector<std::uint8_t> brotli(std::string_view text, int quality = 5) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // The encoder reads this as the room in the buffer and overwrites it with the number of bytes
  // written.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  // Cuts off the unused room. Left in place, it would be extra bytes after the end of the stream,
  // which the corrupt-stream test below counts as corruption.
  out.resize(size);
  return out;
}

// The expected type belongs to the asset served, not to the request: a missing
// /assets/no-such-chunk.js gives the main page as text/html.
struct Case {
  const char* request;
  const char* key;
  const char* mime;
};

TEST(AssetLookup, RequestsResolveByTheFallbackRules) {
  const AssetTable table = brinewell::generated::fixture_assets();
  // The rows follow the fallbacks in turn: /splashscreen gains .html, with or without a trailing
  // slash, /docs gains /index.html, and whatever still matches nothing gets /index.html. Escapes
  // are decoded before the lookup, so %2F acts as a slash; the malformed %zz ends at the main page
  // instead of an error.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/splashscreen", "/splashscreen.html", "text/html"},
      {"/splashscreen/", "/splashscreen.html", "text/html"},
      {"/splashscreen.html", "/splashscreen.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/assets", "/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/assets/no-such-chunk.js", "/index.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/globe-topo.json", "/globe-topo.json", "application/json"},
      {"/splash.css", "/splash.css", "text/css"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/engine-ghi.wasm", "/assets/engine-ghi.wasm", "application/wasm"},
      {"/assets/texture-jkl.jpg", "/assets/texture-jkl.jpg", "image/jpeg"},
      {"/assets/anim-mno.gif", "/assets/anim-mno.gif", "image/gif"},
      {"/libs/d3.min.js", "/libs/d3.min.js", "text/javascript"},
      {"/libs%2Fd3.min.js", "/libs/d3.min.js", "text/javascript"},
      {"/assets/index%2Dabc.js", "/assets/index-abc.js", "text/javascript"},
      {"/%69con.svg", "/icon.svg", "image/svg+xml"},
      {"/bad%zzescape", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(table, c.request);
    // ASSERT and not EXPECT, because the lines below read through the result.
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
  }
}

TEST(AssetLookup, ServedBytesAreTheFileContent) {
  const AssetTable table = brinewell::generated::fixture_assets();
  auto served = serve_asset(table, "/assets/index-abc.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, "export const answer = 42; console.log(\"fixture bundle\");\n");
  auto wasm = serve_asset(table, "/assets/engine-ghi.wasm");
  ASSERT_TRUE(wasm);
  // The explicit length keeps the zero bytes; without it the string would end at the first one and
  // be empty.
  EXPECT_EQ(wasm->bytes, std::string("\0asm\1\0\0\0", 8));
}

TEST(AssetLookup, CorruptStreamsCountAsMissingAndFallThrough) {
  const auto page = brotli("<!doctype html><p>main</p>");
  const auto script = brotli("console.log('splash');");
  // One script gives both kinds of damage: here it loses its last two bytes, and below a whole
  // stream gains one byte after its end.
  std::vector<std::uint8_t> truncated(script.begin(), script.end() - 2);
  std::vector<std::uint8_t> trailing = script;
  trailing.push_back(0x42);
  const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  const AssetEntry entries[] = {
      {"/garbage.js", garbage},     {"/index.html", page},          {"/trailing.js", trailing},
      {"/truncated.js", truncated}, {"/truncated.js.html", script},
  };
  const AssetTable table(entries, {});
  // Neither name has an .html or index.html entry to fall back on, so both go all the way to the
  // main page.
  for (const char* request : {"/garbage.js", "/trailing.js"}) {
    auto served = serve_asset(table, request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->key, "/index.html") << request;
    EXPECT_EQ(served->mime, "text/html") << request;
  }
  // Here an .html entry exists, so a corrupt asset passes to the next candidate in order and not
  // straight to the main page.
  auto next = serve_asset(table, "/truncated.js");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, "/truncated.js.html");
}

// The main page is the last candidate, so there is no result both when its stream is corrupt and
// when the table is empty.
TEST(AssetLookup, NothingFoundWhenEvenTheMainPageIsMissingOrCorrupt) {
  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  const AssetEntry entries[] = {{"/index.html", garbage}};
  EXPECT_FALSE(serve_asset(AssetTable(entries, {}), "/anything"));
  EXPECT_FALSE(serve_asset(AssetTable(), "/"));
}

TEST(AssetLookup, LargeAssetsDecompressThroughTheFixedBuffers) {
  std::string big;
  // 7919 and 100003 share no factor, so the numbers do not repeat within this loop and the text
  // stays hard to compress. A row has at least six characters, which keeps i below 50,000 and the
  // product within an int.
  for (int i = 0; big.size() < 300000; ++i) big += "row " + std::to_string(i * 7919 % 100003) + ";";
  const auto packed = brotli(big, 9);
  // Guards the test's own data: a packed size of 12,288 bytes or less would no longer show that
  // long streams work.
  ASSERT_GT(packed.size(), 3u * 4096u);
  auto back = decompress_asset(packed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);
  // An empty text still packs to a stream of at least one byte, which gives an empty result. Zero
  // bytes of input are no stream at all and give none.
  const auto empty = brotli("");
  auto none = decompress_asset(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  EXPECT_FALSE(decompress_asset({}));
}

}  // namespace
