#pragma once
// The entry points of the native commands.
#include "host/core/invoke.hpp"
#include "src/chat/chat_settings.hpp"
#include "src/lib/dispatch_command.hpp"

namespace brinewell {

void invoke_close_splashscreen(host::InvokeRequest request);
void invoke_create_chatbot_session(host::InvokeRequest request);
// The chat command against the chat service of `settings` (the shipped entry uses the build's).
EntryPoint create_chatbot_session_with(chat::ChatSettings settings);
void invoke_handle_ctd_data(host::InvokeRequest request);
void invoke_download_resources(host::InvokeRequest request);
void invoke_handle_sequence_data(host::InvokeRequest request);
void invoke_resources_in_place(host::InvokeRequest request);

}  // namespace brinewell
