/*
 * Builds scripted dialogs from the answer file that an environment variable names.
 */
#include "host/testing/test_dialogs.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "host/testing/scripted_dialogs.hpp"

namespace brinewell::host::testing {

std::shared_ptr<plugins::Dialogs> test_dialogs_from_setting() {
  const char* script = std::getenv("BRINEWELL_TEST_DIALOGS");
  if (!script || !*script) return nullptr;
  std::ifstream in(script);
  // With exceptions off, a missing file or bad JSON gives a discarded value, which is no array and
  // so takes the warning path.
  auto answers = nlohmann::json::parse(in, nullptr, false);
  if (!answers.is_array())
    std::cerr << "BRINEWELL_TEST_DIALOGS: " << script << " holds no JSON list; every dialog is cancelled\n";
  return std::make_shared<plugins::ScriptedDialogs>(std::move(answers), std::string(script) + ".log");
}

}  // namespace brinewell::host::testing
