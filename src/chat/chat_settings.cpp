/*
 * Fills ChatSettings from the build's constants and leaves ca_file empty.
 */
#include "src/chat/chat_settings.hpp"

#include "chat_build_settings.hpp"

namespace brinewell::chat {

ChatSettings configured_chat_settings() { return {std::string(build::base_url), std::string(build::chatbot_id), {}}; }

}  // namespace brinewell::chat
