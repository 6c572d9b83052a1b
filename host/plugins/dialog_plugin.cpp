/*
 * Answers the commands open, save, ask, confirm and message. Each handler reads the JSON options
 * into a request, passes it to the shared Dialogs object and settles the caller's resolver from
 * the callback that brings the user's answer. Picked files also enter the file system scope on the
 * way.
 */
#include "host/plugins/dialog_plugin.hpp"

#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

namespace {

// Options come flat or under "options".
const Json& dialog_options(const Json& args) {
  const Json& nested = options_of(args);
  // An empty nested object counts as absent, and the arguments themselves are read. The result can
  // refer into `args`, which must outlive it.
  return nested.empty() && args.is_object() ? args : nested;
}

std::vector<FileFilter> filters_of(const Json& o) {
  std::vector<FileFilter> out;
  auto it = o.find("filters");
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    FileFilter filter;
    filter.name = optional_text(f, "name").value_or("");
    if (f.is_object() && f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) {
          // Leading dots are dropped, so ".png" becomes "png" and ".tar.gz" becomes "tar.gz"; a
          // lone "." leaves nothing and is skipped.
          std::string ext = e.get<std::string>();
          while (ext.starts_with('.')) ext.erase(0, 1);
          if (!ext.empty()) filter.extensions.push_back(ext);
        }
    // A filter is kept even when it has no usable extension or no name.
    out.push_back(std::move(filter));
  }
  return out;
}

FileDialogRequest file_request(const InvokeRequest& r, bool save) {
  const Json& o = dialog_options(r.args);
  FileDialogRequest q;
  q.save = save;
  q.window = r.access.window_label;
  q.title = optional_text(o, "title").value_or("");
  q.filters = filters_of(o);
  q.default_path = optional_text(o, "defaultPath").value_or("");
  // A save dialog ignores both options, so its reply is a single path or null.
  q.multiple = !save && flag(o, "multiple");
  q.directory = !save && flag(o, "directory");
  return q;
}

// Registers one message command under the name `kind`. That is not the "kind" option read from the
// arguments, which sets the level.
void add_message(const std::function<void(std::string, CommandHandler)>& add, std::string kind, std::string ok_key,
                 std::string ok_default, std::string cancel_key, std::string cancel_default,
                 std::shared_ptr<Dialogs> dialogs) {
  // Captures copies, because the handler is called long after these parameters are gone.
  add(kind, [=](InvokeRequest&& r) {
    const Json& o = dialog_options(r.args);
    MessageDialogRequest q;
    q.window = r.access.window_label;
    q.kind = kind;
    q.message = optional_text(o, "message").value_or("");
    q.title = optional_text(o, "title").value_or("");
    q.level = optional_text(o, "kind").value_or("info");
    q.ok_label = optional_text(o, ok_key).value_or(ok_default);
    // Without a cancel key, as for "message", no cancel label is set.
    if (!cancel_key.empty()) q.cancel_label = optional_text(o, cancel_key).value_or(cancel_default);
    Resolver resolver = r.resolver;
    // "message" replies null whichever way it is closed; "ask" and "confirm" reply true or false.
    const bool answer_flag = kind != "message";
    dialogs->show_message(
        q, [resolver, answer_flag](bool yes) { settle(resolver, answer_flag ? Json(yes) : Json(nullptr)); });
  });
}

}  // namespace

DialogPlugin::DialogPlugin(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<FsScope> scope)
    : Plugin("dialog"), dialogs_(std::move(dialogs)), scope_(std::move(scope)) {
  for (bool save : {false, true}) {
    add_command(save ? "save" : "open", [this, save](InvokeRequest&& r) {
      FileDialogRequest q = file_request(r, save);
      Resolver resolver = r.resolver;
      const bool multiple = q.multiple;
      dialogs_->choose_files(q, [this, resolver, multiple](std::optional<std::vector<std::filesystem::path>> picked) {
        // A cancelled dialog and an empty choice both reply null, so paths[0] below has an element
        // to read.
        if (!picked || picked->empty()) return settle(resolver, Json(nullptr));
        Json paths = Json::array();
        for (const auto& p : *picked) {
          // Allowed before the reply is sent, so the path is already in scope when the caller
          // learns of it.
          scope_->allow_picked(p);
          paths.push_back(p.string());
        }
        // With `multiple` the reply is an array even for one file; otherwise it is the first path
        // as a string.
        settle(resolver, multiple ? paths : paths[0]);
      });
    });
  }
  auto add = [this](std::string name, CommandHandler h) { add_command(std::move(name), std::move(h)); };
  add_message(add, "ask", "yesButtonLabel", "Yes", "noButtonLabel", "No", dialogs_);
  add_message(add, "confirm", "okButtonLabel", "Ok", "cancelButtonLabel", "Cancel", dialogs_);
  add_message(add, "message", "okButtonLabel", "Ok", "", "", dialogs_);
}

}  // namespace brinewell::host::plugins
