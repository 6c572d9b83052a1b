#pragma once
// The arguments the entry points take out of the page's argument object, and the host's texts for
// a missing or unconvertible key.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/result.hpp"
#include "src/lib/processing_ids.hpp"

namespace brinewell {

struct ProcessingArgs {
  ProcessingIds ids;
  std::vector<std::string> file_paths;
};

struct ChatSessionArgs {
  std::string api_key;
  std::string email;
  std::string user_id;
  std::string org_id;
};

// The order in which a command takes its keys; the first failing key is the one reported.
enum class ArgOrder {
  Ctd,       // sample_id, org_id, user_id, raw_data_id, processed_data_id, file_paths
  Sequence,  // file_paths, processed_data_id, raw_data_id, user_id, org_id, sample_id
};

// Keys are matched exactly (sampleId is not sample_id). The failures name the command and the key:
// a missing key, a value of another type, a file path that holds a NUL character, or a text the
// host could not read as Unicode (see host/core/call_text.hpp).
Result<ProcessingArgs> take_processing_args(std::string_view command, const nlohmann::json& args, ArgOrder order);
Result<ChatSessionArgs> take_chat_session_args(std::string_view command, const nlohmann::json& args);

}  // namespace brinewell
