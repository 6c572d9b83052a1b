#pragma once
// What the window and webview plug-ins ask of the window system about a window: its title, state,
// sizes, positions and monitors. The desktop answers from GTK; tests give their own.
#include <functional>
#include <string>

#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

class WindowQueries {
 public:
  virtual ~WindowQueries() = default;
  // Answers `query` (a window command name such as "title" or "inner_size") about the window
  // labelled `label`; `done` may be called on any thread.
  virtual void query(const std::string& label, const std::string& query, std::function<void(Reply)> done) = 0;
  // The monitor that holds the point (physical pixels of the desktop), or null when none does.
  virtual void monitor_from_point(double x, double y, std::function<void(Reply)> done) {
    (void)x, (void)y;
    done(Json(nullptr));
  }
};

}  // namespace brinewell::host::plugins
