/*
 * Answers a repeated start with a window lookup alone, dropping its result and both arguments.
 */
#include "src/lib/on_second_instance.hpp"

namespace brinewell {

void on_second_instance(const host::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
  auto main_window = host::get_window(app, "main");
  (void)main_window;
  (void)argv;
  (void)cwd;
}

}  // namespace brinewell
