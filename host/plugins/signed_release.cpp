/*
 * Both functions cut one field at a time off the front of a separated text, so the first field
 * that fits wins and later ones are not looked at.
 */
#include "host/plugins/signed_release.hpp"

namespace brinewell::host::plugins {

std::optional<std::string> signed_file_name(std::string_view trusted_comment) {
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // The size test passes over a bare "file:", so a returned name is never empty.
    if (field.starts_with("file:") && field.size() > 5) return std::string(field.substr(5));
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

std::optional<SemVer> version_in_file_name(std::string_view name) {
  while (!name.empty()) {
    const auto cut = name.find('_');
    if (auto version = parse_semver(name.substr(0, cut))) return version;
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

}  // namespace brinewell::host::plugins
