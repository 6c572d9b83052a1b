#pragma once
// The entry points of the native commands.
#include "host/core/invoke.hpp"

namespace brinewell {

void invoke_close_splashscreen(host::InvokeRequest request);
void invoke_create_chatbot_session(host::InvokeRequest request);
void invoke_handle_ctd_data(host::InvokeRequest request);
void invoke_download_resources(host::InvokeRequest request);
void invoke_handle_sequence_data(host::InvokeRequest request);
void invoke_resources_in_place(host::InvokeRequest request);

}  // namespace brinewell
