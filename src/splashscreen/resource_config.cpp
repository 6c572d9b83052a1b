/*
 * Turns the TOML list of reference files into work items. load_resource_config reads the file as
 * text, parse_resource_config checks it and builds the raw entries, and final_resource_paths adds
 * where each file ends up. Errors travel as text, with line and column where a position is known.
 * The first problem ends the work, so a caller gets the complete list or none of it.
 */
#include "src/splashscreen/resource_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "base/utf8.hpp"
#include "src/splashscreen/buffered_file.hpp"
#include "src/splashscreen/resource_error.hpp"

namespace brinewell {
namespace {

std::string location_prefix(const toml::source_region& where) {
  if (where.begin.line == 0) return "TOML parse error: ";
  return "TOML parse error at line " + std::to_string(where.begin.line) + ", column " +
         std::to_string(where.begin.column) + ": ";
}

// How a value that was found shows in a type error: its kind and, for a plain value, the value.
std::string unexpected(const toml::node& node) {
  std::ostringstream out;
  switch (node.type()) {
    case toml::node_type::string: out << "string " << debug_quoted(std::string(node.as_string()->get())); break;
    case toml::node_type::integer: out << "integer `" << node.as_integer()->get() << '`'; break;
    case toml::node_type::floating_point: out << "floating point `" << node.as_floating_point()->get() << '`'; break;
    case toml::node_type::boolean: out << "boolean `" << (node.as_boolean()->get() ? "true" : "false") << '`'; break;
    case toml::node_type::array: out << "sequence"; break;
    case toml::node_type::table: out << "map"; break;
    // Dates, times and date-times share this one word.
    default: out << "datetime"; break;
  }
  return out.str();
}

// For example, `compressed = 1` gives "invalid type: integer `1`, expected a boolean" after the
// position.
std::string invalid_type(const toml::node& node, std::string_view expected) {
  return location_prefix(node.source()) + "invalid type: " + unexpected(node) + ", expected " + std::string(expected);
}

// An absent field has no position of its own, so the position is that of the entry lacking it.
std::string missing_field(const toml::node& where, std::string_view name) {
  return location_prefix(where.source()) + "missing field `" + std::string(name) + "`";
}

// The order is shared with take_field, where indexes 0 to 3 are strings and 4 is the boolean, and
// with the positional form. A new field must be added in all these places, including the counts of
// 5.
constexpr std::string_view field_names[5] = {"file_name", "file_url", "checksum_compressed", "checksum_decompressed",
                                             "compressed"};

// Takes field `index` of an entry from its node, checking the type.
std::optional<std::string> take_field(const toml::node& node, std::size_t index, ResourceTomlEntry& out) {
  if (index == 4) {
    if (!node.is_boolean()) return invalid_type(node, "a boolean");
    out.compressed = node.as_boolean()->get();
    return std::nullopt;
  }
  if (!node.is_string()) return invalid_type(node, "a string");
  // Same order as field_names; index 4 has already returned above, so the index stays within these
  // four.
  std::string* fields[4] = {&out.file_name, &out.file_url, &out.checksum_compressed, &out.checksum_decompressed};
  *fields[index] = node.as_string()->get();
  return std::nullopt;
}

Result<ResourceTomlEntry> read_entry(const toml::node& node) {
  ResourceTomlEntry entry;
  if (const toml::table* table = node.as_table()) {
    // Fields are looked up by name in a fixed order, so with several mistakes the earliest field
    // in that order is reported. Other keys in the table are not looked at.
    for (std::size_t i = 0; i < 5; ++i) {
      const toml::node* value = table->get(field_names[i]);
      if (!value) return fail(missing_field(node, field_names[i]));
      if (auto error = take_field(*value, i, entry)) return fail(*error);
    }
    return entry;
  }
  if (const toml::array* array = node.as_array()) {
    // The positional form: the five values in field order; later values are ignored.
    if (array->size() < 5)
      return fail(location_prefix(node.source()) + "invalid length " + std::to_string(array->size()) +
                  ", expected struct ResourceTomlEntry with 5 elements");
    for (std::size_t i = 0; i < 5; ++i)
      if (auto error = take_field(*array->get(i), i, entry)) return fail(*error);
    return entry;
  }
  // Neither a table nor an array, such as a plain string in the list.
  return fail(invalid_type(node, "struct ResourceTomlEntry"));
}

// Reads the whole file; the error is the file system's text.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      int code = errno;
      ::close(fd);
      return fail(os_error(code));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, because a multi-byte character may straddle two 8192-byte reads.
  if (!utf8::is_valid(text)) return fail(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

Result<ResourceConfig> parse_resource_config(const std::string& text) {
  // toml++ reports syntax errors by throwing; they stop here.
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return fail(location_prefix(error.source()) + std::string(error.description()));
  }
  const toml::node* list = document.get("resource");
  // A document without the key is an error, whereas `resource = []` gives an empty list.
  if (!list) return fail(std::string("TOML parse error: missing field `resource`"));
  const toml::array* array = list->as_array();
  if (!array) return fail(invalid_type(*list, "a sequence"));
  ResourceConfig config;
  for (const toml::node& element : *array) {
    auto entry = read_entry(element);
    // One bad entry rejects the whole list, including the entries already read.
    if (!entry) return fail(std::move(entry).error());
    config.resource.push_back(std::move(entry).value());
  }
  return config;
}

Result<std::vector<ResourceEntry>> load_resource_config(const std::filesystem::path& resources_dir) {
  std::filesystem::path path = resources_dir / resource_config_file_name;
  // Tested before opening so that a missing list gets a message with its path instead of the bare
  // system text.
  if (!path_exists(path)) return fail("Config file not found at " + path.string());
  auto text = read_text_file(path);
  if (!text) return fail(std::move(text).error());
  auto config = parse_resource_config(text.value());
  if (!config) return fail(std::move(config).error());
  std::vector<ResourceEntry> entries;
  for (auto& element : config->resource) entries.push_back(final_resource_paths(std::move(element), resources_dir));
  return entries;
}

std::string final_resource_name(const ResourceTomlEntry& entry) {
  std::string name = entry.file_name;
  if (entry.compressed && name.size() >= 3 && name.ends_with(".gz"))
    while (name.ends_with(".gz")) name.resize(name.size() - 3);
  return name;
}

ResourceEntry final_resource_paths(ResourceTomlEntry entry, const std::filesystem::path& resources_dir) {
  // Worked out before the return statement moves file_name out of the entry.
  std::string final_name = final_resource_name(entry);
  // Paths here are byte strings; they are rendered as they are.
  std::string final_path = (resources_dir / final_name).string();
  return {std::move(entry.file_name),
          std::move(entry.file_url),
          std::move(final_path),
          std::move(entry.checksum_compressed),
          std::move(entry.checksum_decompressed),
          entry.compressed};
}

}  // namespace brinewell
