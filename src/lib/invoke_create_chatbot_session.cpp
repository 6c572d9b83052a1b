#include "host/core/task.hpp"
#include "src/chat/create_chatbot_session.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {
namespace {

// The body runs as a coroutine: while the session request is in flight this worker serves other
// tasks, and the reply is given from whichever worker resumes it.
host::Detached run_create_chatbot_session(host::InvokeRequest request, ChatSessionArgs args,
                                          chat::ChatSettings settings) {
  reply_text(request.resolver, co_await create_chatbot_session(request.app, std::move(args), std::move(settings)));
}

}  // namespace

EntryPoint create_chatbot_session_with(chat::ChatSettings settings) {
  return [settings = std::move(settings)](host::InvokeRequest request) {
    auto args = take_chat_session_args(request.command, request.args);
    if (!args) {
      request.resolver.reject(json_string(args.error()));
      return;
    }
    run_create_chatbot_session(std::move(request), std::move(args).value(), settings);
  };
}

void invoke_create_chatbot_session(host::InvokeRequest request) {
  create_chatbot_session_with(chat::configured_chat_settings())(std::move(request));
}

}  // namespace brinewell
