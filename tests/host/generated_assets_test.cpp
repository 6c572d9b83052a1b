// The generator's table of a fixture folder: every file once, sorted keys, and the script-hash
// sources of the scripts.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/core/assets.hpp"

namespace brinewell::generated {
host::AssetTable fixture_assets();
}

namespace {

// Gives the form a Content-Security-Policy uses for a script hash, single quotes included, so the
// results can be compared with script_hashes() as plain text.
std::string hash_source(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 turns 32 bytes into 44 characters, and EVP_EncodeBlock adds a terminating NUL, so 45 of
  // the 64 bytes are used.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(GeneratedAssets, EveryFileOnceInKeyOrder) {
  const auto table = brinewell::generated::fixture_assets();
  std::vector<std::string> keys;
  for (const auto& e : table.list()) keys.emplace_back(e.key);
  // The order is by byte: '.' sorts below 's', which puts "/splash.css" before
  // "/splashscreen.html".
  const std::vector<std::string> expected = {
      "/assets/anim-mno.gif",  "/assets/engine-ghi.wasm", "/assets/index-abc.js", "/assets/texture-jkl.jpg",
      "/assets/worker-def.js", "/docs/index.html",        "/globe-topo.json",     "/icon.svg",
      "/index.html",           "/libs/d3.min.js",         "/splash.css",          "/splashscreen.html"};
  EXPECT_EQ(keys, expected);
  for (const auto& e : table.list()) EXPECT_TRUE(brinewell::host::decompress_asset(e.data)) << e.key;
}

TEST(GeneratedAssets, ScriptHashSourcesOfEveryScript) {
  const auto table = brinewell::generated::fixture_assets();
  std::vector<std::string> expected;
  for (const auto& e : table.list()) {
    if (!e.key.ends_with(".js")) continue;
    // The hash covers the decompressed bytes, because a browser hashes the script text and not its
    // stored form.
    expected.push_back(hash_source(*brinewell::host::decompress_asset(e.data)));
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(table.script_hashes(), expected);
  // 53 is 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote.
  for (const auto& h : table.script_hashes()) EXPECT_EQ(h.size(), 53u) << h;
}

}  // namespace
