// The application's native commands, one line each.
#include "src/lib/dispatch_command.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

const CommandTable& command_table() {
  // Built once, on the first call, and shared by later ones. The names are views of string
  // literals, so they stay valid for the whole run.
  static const CommandTable table = {
      {"close_splashscreen", invoke_close_splashscreen},     {"create_chatbot_session", invoke_create_chatbot_session},
      {"handle_ctd_data", invoke_handle_ctd_data},           {"download_resources", invoke_download_resources},
      {"handle_sequence_data", invoke_handle_sequence_data}, {"resources_in_place", invoke_resources_in_place},
  };
  return table;
}

}  // namespace brinewell
