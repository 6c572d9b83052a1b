/*
 * Answers dialogs without showing any. Both dialog kinds turn their request into a JSON object and
 * hand it to next(), which logs it, keeps it and takes the next scripted answer under the mutex.
 * The callback runs before the call returns and after the mutex is released, so it may itself open
 * another dialog.
 */
#include "host/testing/scripted_dialogs.hpp"

#include <fstream>

#include "host/plugins/plugin_set.hpp"

namespace brinewell::host::plugins {

// Anything but a JSON array becomes an empty one, since next() indexes by number and a lone string
// would also report a size of 1.
ScriptedDialogs::ScriptedDialogs(nlohmann::json answers, std::filesystem::path log_file)
    : answers_(answers.is_array() ? std::move(answers) : nlohmann::json::array()), log_file_(std::move(log_file)) {}

nlohmann::json ScriptedDialogs::next(nlohmann::json request) {
  std::lock_guard lock(mutex_);
  if (!log_file_.empty()) {
    std::ofstream log(log_file_, std::ios::app);
    // The replace handler keeps dump from throwing when a title or path holds invalid UTF-8.
    log << request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  requests_.push_back(std::move(request));
  // A null answer is neither a string, an array nor a boolean, so both dialog kinds take it as
  // cancelled.
  return used_ < answers_.size() ? answers_[used_++] : nlohmann::json();
}

void ScriptedDialogs::choose_files(const FileDialogRequest& r,
                                   std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& f : r.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  auto answer = next({{"dialog", r.save ? "save" : "open"},
                      {"window", r.window},
                      {"title", r.title},
                      {"filters", filters},
                      {"defaultPath", r.default_path},
                      {"multiple", r.multiple},
                      {"directory", r.directory}});
  std::vector<std::filesystem::path> paths;
  if (answer.is_string()) paths.emplace_back(answer.get<std::string>());
  if (answer.is_array())
    for (const auto& p : answer)
      if (p.is_string()) paths.emplace_back(p.get<std::string>());
  // Null, true or an empty list leaves no path, and done then gets nullopt rather than an empty
  // list.
  if (paths.empty()) return done(std::nullopt);
  done(std::move(paths));
}

void ScriptedDialogs::show_message(const MessageDialogRequest& r, std::function<void(bool)> done) {
  auto answer = next({{"dialog", r.kind},
                      {"window", r.window},
                      {"title", r.title},
                      {"message", r.message},
                      {"level", r.level},
                      {"okLabel", r.ok_label},
                      {"cancelLabel", r.cancel_label}});
  done(answer.is_boolean() && answer.get<bool>());
}

std::vector<nlohmann::json> ScriptedDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::shared_ptr<PluginHost> headless_plugins(std::shared_ptr<Dialogs> dialogs) {
  if (!dialogs) dialogs = std::make_shared<ScriptedDialogs>(nlohmann::json::array());
  return plugin_set(std::move(dialogs), nullptr, nullptr);
}

}  // namespace brinewell::host::plugins
