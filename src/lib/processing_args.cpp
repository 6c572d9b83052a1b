/*
 * Copies named keys out of a JSON object into plain structs and stops at the first key that fails.
 * find_key tells a missing key from a present one, take_text and take_text_list check the type,
 * and the two public functions walk tables that pair a key name with the member it fills. A
 * failure returns the message alone, so a partly filled result never reaches the caller.
 */
#include "src/lib/processing_args.hpp"

namespace brinewell {
namespace {

std::string missing_key_message(std::string_view command, std::string_view key) {
  return "invalid args for command " + std::string(command) + ": missing required key " + std::string(key);
}

std::string invalid_value_message(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args for command " + std::string(command) + ": key " + std::string(key) +
         " has an invalid value: expected " + std::string(expected);
}

// The index counts from zero but is printed from one: index 0 reads "entry 1".
std::string nul_path_message(std::string_view command, std::size_t entry) {
  return "invalid args for command " + std::string(command) + ": key file_paths has an invalid value: entry " +
         std::to_string(entry + 1) + " holds a NUL character, which no file path can contain";
}

std::string bad_text_message(std::string_view command, std::string_view key) {
  return "invalid args for command " + std::string(command) + ": key " + std::string(key) +
         " holds text that is not valid Unicode (a lone surrogate or bytes that are not UTF-8)";
}

// Null stands both for an absent key and for arguments that are not an object, so a call with an
// array reports its first key as missing. The pointer refers into args and is valid no longer than
// args is.
const nlohmann::json* find_key(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A key that is present with the value null is not missing: it fails as an invalid value. An empty
// text passes.
Result<std::string> take_text(std::string_view command, const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = find_key(args, key);
  if (!v) return fail(missing_key_message(command, key));
  // Must come before the is_string test, which would also refuse a binary value but blame its type
  // instead of its encoding.
  if (v->is_binary()) return fail(bad_text_message(command, key));
  if (!v->is_string()) return fail(invalid_value_message(command, key, "a text"));
  return v->get<std::string>();
}

Result<std::vector<std::string>> take_text_list(std::string_view command, const nlohmann::json& args,
                                                std::string_view key) {
  const nlohmann::json* v = find_key(args, key);
  if (!v) return fail(missing_key_message(command, key));
  if (!v->is_array()) return fail(invalid_value_message(command, key, "a list of texts"));
  std::vector<std::string> out;
  out.reserve(v->size());
  // One bad item fails the whole list, and the message does not say which; an empty list passes.
  for (const auto& item : *v) {
    if (item.is_binary()) return fail(bad_text_message(command, key));
    if (!item.is_string()) return fail(invalid_value_message(command, key, "a list of texts"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Result<ProcessingArgs> take_processing_args(std::string_view command, const nlohmann::json& args, ArgOrder order) {
  ProcessingArgs out;
  struct TextKey {
    std::string_view name;
    std::string ProcessingIds::*field;
  };
  // The one table serves both orders: Sequence is Ctd read backwards, with the paths moved from
  // the end to the front.
  const TextKey ctd_order[] = {
      {"sample_id", &ProcessingIds::sample_id},
      {"org_id", &ProcessingIds::org_id},
      {"user_id", &ProcessingIds::user_id},
      {"raw_data_id", &ProcessingIds::raw_data_id},
      {"processed_data_id", &ProcessingIds::processed_data_id},
  };
  // The iterator types are left open because forward and reverse iterators differ in type.
  auto take_texts = [&](auto begin, auto end) -> Result<Ok> {
    for (auto it = begin; it != end; ++it) {
      auto v = take_text(command, args, it->name);
      if (!v) return fail(std::move(v).error());
      out.ids.*(it->field) = std::move(v).value();
    }
    return Ok{};
  };
  auto take_paths = [&]() -> Result<Ok> {
    // The type of every entry is checked before the search for NUL, so a number at index 3 is
    // reported ahead of a NUL at index 0.
    auto v = take_text_list(command, args, "file_paths");
    if (!v) return fail(std::move(v).error());
    // The system cuts a path at its first NUL: such a path would open another file.
    for (std::size_t i = 0; i < v->size(); ++i)
      if ((*v)[i].find('\0') != std::string::npos) return fail(nul_path_message(command, i));
    out.file_paths = std::move(v).value();
    return Ok{};
  };
  // The branch decides which failure is seen: for an empty object Ctd reports sample_id, Sequence
  // file_paths.
  if (order == ArgOrder::Ctd) {
    if (auto r = take_texts(std::begin(ctd_order), std::end(ctd_order)); !r) return fail(std::move(r).error());
    if (auto r = take_paths(); !r) return fail(std::move(r).error());
  } else {
    if (auto r = take_paths(); !r) return fail(std::move(r).error());
    if (auto r = take_texts(std::rbegin(ctd_order), std::rend(ctd_order)); !r) return fail(std::move(r).error());
  }
  return out;
}

Result<ChatSessionArgs> take_chat_session_args(std::string_view command, const nlohmann::json& args) {
  ChatSessionArgs out;
  struct TextKey {
    std::string_view name;
    std::string ChatSessionArgs::*field;
  };
  // The table's order is the order of reporting: if email and org_id are both missing, the message
  // names email.
  const TextKey order[] = {
      {"api_key", &ChatSessionArgs::api_key},
      {"email", &ChatSessionArgs::email},
      {"user_id", &ChatSessionArgs::user_id},
      {"org_id", &ChatSessionArgs::org_id},
  };
  for (const auto& k : order) {
    auto v = take_text(command, args, k.name);
    if (!v) return fail(std::move(v).error());
    out.*(k.field) = std::move(v).value();
  }
  return out;
}

}  // namespace brinewell
