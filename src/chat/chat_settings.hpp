#pragma once
// What the chat command needs to know about the chat service. The application uses the values of
// the build's configuration; tests hand in their own server and certificate authority.
#include <string>

namespace brinewell::chat {

struct ChatSettings {
  std::string base_url;    // https origin of the chat service, no path
  std::string chatbot_id;  // 32 lowercase hexadecimal digits
  std::string ca_file;     // extra trust anchors (PEM file); empty: the system's trust store only
};

// The settings this build was configured with.
ChatSettings configured_chat_settings();

}  // namespace brinewell::chat
