// The brinewell executable.
#include "host/gtk/desktop_host.hpp"
#include "src/lib/startup.hpp"

int main(int argc, char** argv) {
  // The command line goes in first, because app_entry never returns.
  brinewell::host::desktop::set_process_args(argc, argv);
  brinewell::app_entry();
}
