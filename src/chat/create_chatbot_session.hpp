#pragma once
// The create_chatbot_session command: focuses the chat window when it is open; otherwise checks
// the e-mail address, asks the chat service for a session and opens the chat window on it.
#include <string>

#include "host/app.hpp"
#include "host/core/task.hpp"
#include "host/result.hpp"
#include "src/chat/chat_settings.hpp"
#include "src/lib/processing_args.hpp"

namespace brinewell {

// "Success", "Window already exists; focused instead." or the error text of the failing step.
// The task is suspended while the session request is in flight.
host::Task<Result<std::string>> create_chatbot_session(host::AppHandle app, ChatSessionArgs args,
                                                       chat::ChatSettings settings);
// With the settings of the build's configuration.
host::Task<Result<std::string>> create_chatbot_session(host::AppHandle app, ChatSessionArgs args);

}  // namespace brinewell
