#include "src/lib/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "config/build_app_context.hpp"
#include "host/gtk/desktop_host.hpp"
#include "host/plugins/app_plugins.hpp"
#include "src/lib/dispatch_command.hpp"
#include "src/lib/on_second_instance.hpp"
#include "src/lib/start_hooks.hpp"

namespace brinewell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The body of the context thread.
host::AppContext context_factory() { return build_app_context(); }

struct ContextJob {
  std::optional<host::AppContext> context;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = context_factory();
  } catch (...) {
    job->context.reset();  // building ended abnormally (out of memory)
  }
  return nullptr;
}

[[noreturn]] void startup_failed(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(101);
}

// Runs context_factory on a thread with an 8 MiB stack and waits for it. Fails with the
// message of the start-up failure (the thread cannot be created, or building failed).
Result<host::AppContext> build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)));
  pthread_setname_np(thread, "gen-context-new");
  pthread_join(thread, nullptr);
  if (!job.context) return fail(std::string("failed to create the generated context"));
  return std::move(*job.context);
}

}  // namespace

void run() {
  host::desktop::Builder builder;
  builder.single_instance(on_second_instance);
  builder.invoke_handler([](host::InvokeRequest&& request) { return dispatch_command(std::move(request)); });
  // The window positioner, updater, upload, HTTP, file-system and dialog plug-ins, in that order.
  StartHooks hooks = start_hooks();
  builder.plugins(host::plugins::app_plugins(std::move(hooks.dialogs)));
  if (!hooks.page_script.empty()) builder.page_script(std::move(hooks.page_script));
  if (!hooks.automation_commands.empty()) builder.automation_commands(std::move(hooks.automation_commands));

  auto context = build_context_on_thread();
  if (!context) startup_failed(context.error());
  auto app = builder.build(std::move(context).value());
  if (!app) startup_failed("error while running the application: " + app.error());
  app.value()->run();
  std::abort();  // run() ends the process itself
}

void app_entry() { run(); }

}  // namespace brinewell
