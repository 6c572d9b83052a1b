#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "tools/gen_app_context/cpp_text.hpp"
#include "tools/gen_app_context/generate.hpp"

namespace brinewell::gen {

namespace fs = std::filesystem;

namespace {

struct SourceFile {
  std::string key;  // "/assets/x.js"
  fs::path path;
  std::string compressed;
  std::string hash_source;  // for scripts: 'sha256-BASE64'
  std::string error;
};

Result<std::vector<SourceFile>> list_files(const fs::path& dist) {
  std::vector<SourceFile> files;
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return files;  // no front end built: an empty table
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), dist, ec).generic_string();
    if (ec) break;
    files.push_back({"/" + rel, it->path(), {}, {}, {}});
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  return ss.str();
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string compress(std::string_view bytes, int quality) {
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) < bytes.size() + 16) ++lgwin;
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, lgwin, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

void process(SourceFile& f, int quality) {
  auto bytes = read_file(f.path);
  if (!bytes) {
    f.error = bytes.error();
    return;
  }
  f.compressed = compress(*bytes, quality);
  if (f.compressed.empty()) f.error = "cannot compress " + f.path.string();
  if (is_script(f.key)) f.hash_source = sha256_source(*bytes);
}

std::string asm_path(const fs::path& p) {
  std::string out;
  for (char c : fs::absolute(p).string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Status<> write_text(const fs::path& path, const std::string& text, bool only_if_changed) {
  if (only_if_changed)
    if (auto old = read_file(path); old && *old == text) return Ok{};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
  return Ok{};
}

Status<> scan_dist(const fs::path& dist, const fs::path& manifest) {
  BRINEWELL_TRY_VALUE(auto files, list_files(dist));
  std::string text;
  for (const auto& f : files) {
    std::error_code ec;
    auto size = fs::file_size(f.path, ec);
    auto time = fs::last_write_time(f.path, ec).time_since_epoch().count();
    text += f.key + "\t" + std::to_string(size) + "\t" + std::to_string(time) + "\n";
  }
  return write_text(manifest, text, true);
}

Status<> generate_assets(const fs::path& dist, const fs::path& out_dir, const std::string& name, int quality) {
  BRINEWELL_TRY_VALUE(std::vector<SourceFile> files, list_files(dist));

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  for (unsigned i = 0; i < n; ++i)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < files.size();) process(files[k], quality);
    });
  for (auto& w : workers) w.join();
  for (const auto& f : files)
    if (!f.error.empty()) return fail(f.error);

  std::string blob;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& f : files) {
    spans.emplace_back(blob.size(), f.compressed.size());
    blob += f.compressed;
  }
  const fs::path blob_path = out_dir / (name + ".bin");
  if (auto w = write_text(blob_path, blob); !w) return w;

  const std::string symbol = "brinewell_" + name + "_blob";
  std::string src;
  src += "// Generated by gen_app_context from the built front end; do not edit.\n";
  src += "#include <cstdint>\n#include <span>\n#include <string>\n#include <vector>\n\n";
  src += "#include \"host/core/assets.hpp\"\n\n";
  src += "// The compressed assets, back to back in read-only data.\n";
  src += "__asm__(\".pushsection .rodata." + symbol + ",\\\"a\\\",@progbits\\n\"\n";
  src += "        \".balign 16\\n.globl " + symbol + "\\n.hidden " + symbol + "\\n" + symbol + ":\\n\"\n";
  src += "        \".incbin \\\"" + asm_path(blob_path) + "\\\"\\n.byte 0\\n.popsection\\n\");\n";
  src += "extern \"C\" const std::uint8_t " + symbol + "[];\n\n";
  src += "namespace brinewell::generated {\n\nnamespace {\n\n";
  if (!files.empty()) {
    src += "const host::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
      src += "    {" + cpp_string(files[i].key) + ", {" + symbol + " + " + std::to_string(spans[i].first) + ", " +
             std::to_string(spans[i].second) + "}},\n";
    src += "};\n\n";
  }
  src += "}  // namespace\n\n";
  src += "host::AssetTable " + name + "() {\n";
  src += "  std::vector<std::string> script_hashes = {\n";
  for (const auto& f : files)
    if (!f.hash_source.empty()) src += "      " + cpp_string(f.hash_source) + ",\n";
  src += "  };\n";
  if (files.empty())
    src += "  return host::AssetTable({}, std::move(script_hashes));\n";
  else
    src += "  return host::AssetTable(std::span<const host::AssetEntry>(entries), std::move(script_hashes));\n";
  src += "}\n\n}  // namespace brinewell::generated\n";
  return write_text(out_dir / (name + ".cpp"), src);
}

}  // namespace brinewell::gen
