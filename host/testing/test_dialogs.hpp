#pragma once
// Scripted dialogs chosen by the environment, for test executables and tools only: the shipped
// program never links this, so no setting can grant it a path or make it log dialog texts.
#include <memory>

#include "host/plugins/dialogs.hpp"

namespace brinewell::host::testing {

// The scripted dialogs that BRINEWELL_TEST_DIALOGS selects: the file it names holds the answers
// as a JSON list, and the requests are appended to that name plus ".log". None when unset.
std::shared_ptr<plugins::Dialogs> test_dialogs_from_setting();

}  // namespace brinewell::host::testing
