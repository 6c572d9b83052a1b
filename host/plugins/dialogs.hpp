#pragma once
// What the dialog plug-in asks of the window system: file choosers and message boxes. The
// desktop shows GTK dialogs; tests answer through the scripted stand-in.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brinewell::host::plugins {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading dot
};

struct FileDialogRequest {
  bool save = false;   // a save dialog, else an open dialog
  std::string window;  // the calling window's label
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;
  bool multiple = false;
  bool directory = false;
};

struct MessageDialogRequest {
  std::string window;
  std::string kind;  // "ask", "confirm" or "message"
  std::string title;
  std::string message;
  std::string level = "info";  // "info", "warning" or "error"
  std::string ok_label;        // the yes / ok button
  std::string cancel_label;    // the no / cancel button; empty for a message
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `done` gets the chosen paths, or none when the user cancelled. Called on any thread.
  virtual void choose_files(const FileDialogRequest& request,
                            std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
  // `done` gets true when the user pressed the ok / yes button.
  virtual void show_message(const MessageDialogRequest& request, std::function<void(bool)> done) = 0;
};

}  // namespace brinewell::host::plugins
