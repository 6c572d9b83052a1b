#include "src/chat/create_chatbot_session.hpp"
#include "src/lib/entry_points.hpp"
#include "src/lib/invoke_commands.hpp"

namespace brinewell {

void invoke_create_chatbot_session(host::InvokeRequest request) {
  auto args = take_chat_session_args(request.command, request.args);
  if (!args) {
    request.resolver.reject(json_string(args.error()));
    return;
  }
  reply_text(request.resolver, create_chatbot_session(request.app, args.value()));
}

}  // namespace brinewell
