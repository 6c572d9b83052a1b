#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/testing/test_dialogs.hpp"
#include "src/lib/start_hooks.hpp"

namespace brinewell {

// BRINEWELL_TEST_DIALOGS scripts the dialogs; BRINEWELL_TEST_PAGE_SCRIPT names a file whose
// script runs in the application's pages, so a test can act as a page without a driver.
StartHooks start_hooks() {
  StartHooks hooks;
  hooks.dialogs = host::testing::test_dialogs_from_setting();
  if (const char* file = std::getenv("BRINEWELL_TEST_PAGE_SCRIPT"); file && *file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    hooks.page_script = text.str();
  }
  return hooks;
}

}  // namespace brinewell
