/*
 * Runs the chat command as a chain of steps, each of which ends the coroutine with its error text
 * when it fails. An open window is focused and nothing is sent; otherwise the address is
 * validated, the body built, the request awaited, the reply read and the window opened on its url.
 */
#include "src/chat/create_chatbot_session.hpp"

#include "src/chat/chat_window.hpp"
#include "src/chat/console.hpp"
#include "src/chat/send_session_request.hpp"
#include "src/chat/session_reply.hpp"
#include "src/chat/session_request_body.hpp"
#include "src/chat/validate_email.hpp"
#include "src/lib/progress.hpp"

namespace brinewell {

// The parameters are taken by value because the coroutine frame must own them across the
// suspension.
host::Task<Result<std::string>> create_chatbot_session(host::AppHandle app, ChatSessionArgs args,
                                                       chat::ChatSettings settings) {
  if (auto window = host::get_window(app, chat::chat_window_label)) {
    if (auto focused = window->set_focus(); !focused) co_return fail("Failed to focus window: " + focused.error());
    co_return std::string("Window already exists; focused instead.");
  }

  // A malformed address is the user's to fix: it is reported to the page instead of ending the
  // process, which would close every window and lose unsaved work.
  auto local_part = chat::validate_email(args.email);
  if (!local_part) {
    std::string line = "Error: " + local_part.error();
    chat::print_error_line(line);
    co_return fail(std::move(line));
  }

  const auto body =
      chat::make_session_request_body(settings.chatbot_id, args.email, *local_part, args.user_id, args.org_id);
  // The console gets the masked form, while the request below carries the full one. If masking
  // fails, the line is left out and the command goes on.
  if (auto printed = chat::masked_session_request_json(body)) chat::print_line(*printed);

  // settings is moved away here, so chatbot_id had to be read into the body earlier.
  auto response = co_await chat::send_session_request(app->runtime(), std::move(settings), args.api_key,
                                                      chat::session_request_json(body));
  if (!response) co_return fail("Network error: " + response.error());

  auto record = chat::read_session_reply(*response);
  if (!record) co_return fail(std::move(record).error());

  if (auto opened = chat::open_chat_window(app, record->url); !opened) co_return fail(std::move(opened).error());
  co_return success_status();
}

host::Task<Result<std::string>> create_chatbot_session(host::AppHandle app, ChatSessionArgs args) {
  return create_chatbot_session(std::move(app), std::move(args), chat::configured_chat_settings());
}

}  // namespace brinewell
