#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/app.hpp"
#include "host/testing/test_dialogs.hpp"
#include "src/lib/start_hooks.hpp"

namespace brinewell {

namespace {

// "automation:emit" emits an event through the host as a command would; "count" repeats it,
// for measuring how many reach the pages per second.
host::desktop::AutomationReply automation_emit(host::App& app, const nlohmann::json& a) {
  if (!a.is_object() || !a.contains("event") || !a["event"].is_string())
    return {false, "\"automation:emit needs an event\""};
  const int count = a.contains("count") && a["count"].is_number_integer() ? a["count"].get<int>() : 1;
  const std::string payload = a.contains("payload") ? a["payload"].dump() : "null";
  Status<> emitted = Ok{};
  for (int i = 0; i < count && emitted.ok(); ++i) emitted = app.emit(a["event"].get<std::string>(), payload);
  return {emitted.ok(), emitted.ok() ? "null" : nlohmann::json(emitted.error()).dump()};
}

}  // namespace

// BRINEWELL_TEST_DIALOGS scripts the dialogs; BRINEWELL_TEST_PAGE_SCRIPT names a file whose
// script runs in the application's pages, so a test can act as a page without a driver.
StartHooks start_hooks() {
  StartHooks hooks;
  hooks.dialogs = host::testing::test_dialogs_from_setting();
  hooks.automation_commands.emplace("automation:emit", automation_emit);
  if (const char* file = std::getenv("BRINEWELL_TEST_PAGE_SCRIPT"); file && *file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    hooks.page_script = text.str();
  }
  return hooks;
}

}  // namespace brinewell
