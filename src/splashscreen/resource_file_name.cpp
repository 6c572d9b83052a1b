/*
 * Decides whether an entry of the resource list may be used: the names it leads to must stay
 * directly inside the resources folder, and a separate test accepts addresses by their scheme
 * alone. Names are judged purely as text, without touching the file system. An empty optional
 * means acceptance, and a refusal comes back as a finished message.
 */
#include "src/splashscreen/resource_file_name.hpp"

#include <algorithm>
#include <cctype>

namespace brinewell {
namespace {

std::optional<std::string> why_not_plain(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name.front() == '/') return "it is an absolute path";
  // The backslash is refused on each platform, even where it is an ordinary character in a file
  // name.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return "it holds a path separator";
  if (name == "..") return "it is a \"..\" component";
  if (name == ".") return "it names the folder itself";
  if (name.find('\0') != std::string::npos) return "it holds a NUL character";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refuse_file_name(const ResourceEntry& entry) {
  auto refuse = [&](const std::string& what, const std::string& why) {
    return "Refusing to fetch \"" + entry.file_name + "\": " + what +
           " must be a plain file name inside the resources folder, but " + why;
  };
  if (auto why = why_not_plain(entry.file_name)) return refuse("the file name", *why);
  if (entry.compressed) {
    // A plain download name does not by itself prove that the name derived from it is plain, so
    // the unpacked name goes through the same test.
    std::string final_name = final_resource_name(
        {entry.file_name, entry.file_url, entry.checksum_compressed, entry.checksum_decompressed, entry.compressed});
    if (auto why = why_not_plain(final_name)) return refuse("the unpacked file's name", *why);
  }
  return std::nullopt;
}

bool is_web_address(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = url.substr(0, scheme_end);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https";
}

}  // namespace brinewell
