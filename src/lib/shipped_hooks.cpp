/*
 * Supplies empty start hooks, so run() skips its page script and automation steps.
 */
#include "src/lib/start_hooks.hpp"

namespace brinewell {

StartHooks start_hooks() { return {}; }

}  // namespace brinewell
