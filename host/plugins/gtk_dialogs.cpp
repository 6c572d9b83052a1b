/*
 * Shows file choosers and message boxes without a nested main loop. Each request is copied into a
 * heap job and handed to the default main context, where a show function builds the dialog and
 * connects the job to its "response" signal. The response handler then destroys the dialog, passes
 * the outcome to the caller's callback and deletes the job. The job must therefore outlive the
 * show function, and the callback runs in the main context, not necessarily on the thread that
 * asked.
 */
#include "host/plugins/gtk_dialogs.hpp"

#include <gtk/gtk.h>

namespace brinewell::host::plugins {

namespace {

using FilesDone = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

struct FileJob {
  FileDialogRequest request;
  FilesDone done;
};

struct MessageJob {
  MessageDialogRequest request;
  std::function<void(bool)> done;
};

// Ends a file dialog and frees its job. Any response other than accept, such as cancelling or
// closing the window, leaves the result without a value.
void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<FileJob*>(data);
  std::optional<std::vector<std::filesystem::path>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      picked->emplace_back(static_cast<const char*>(n->data));
      // The chooser hands over both the list and its strings. Each name is copied into a path
      // first, then freed here; the list cells follow after the loop.
      g_free(n->data);
    }
    g_slist_free(names);
    // An accepted dialog that yields no file name counts as cancelled, so a result with a value
    // holds at least one path.
    if (picked->empty()) picked.reset();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  job->done(std::move(picked));
  delete job;
}

// Runs once as a main context callback and returns while the dialog is still open. Saving takes
// precedence over choosing a folder when the request sets both.
gboolean show_file_dialog(gpointer data) {
  auto* job = static_cast<FileJob*>(data);
  const auto& r = job->request;
  const GtkFileChooserAction action = r.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !r.title.empty() ? r.title.c_str()
                      : r.save         ? "Save File"
                      : r.directory    ? "Open Folder"
                                       : "Open File";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  r.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, r.multiple);
  if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!r.default_path.empty()) {
    const std::filesystem::path p(r.default_path);
    if (r.save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      // The file to be saved need not exist yet, so its folder and its suggested name are set
      // separately. For "/a/b.txt" the chooser opens in "/a" and proposes "b.txt".
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  for (const auto& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Extensions match without regard to case.
      std::string pattern = "*.";
      // Each letter becomes a bracket pair of both cases, while characters without case stay as
      // they are: "mp3" gives "*.[mM][pP]3".
      for (char c : ext) {
        const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
        if (lo == up)
          pattern += c;
        else
          pattern += std::string("[") + lo + up + "]";
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), job);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

// Ends a message box and frees its job. Only the OK button reports true; the cancel button and
// closing the window both report false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<MessageJob*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  job->done(response == GTK_RESPONSE_OK);
  delete job;
}

gboolean show_message_dialog(gpointer data) {
  auto* job = static_cast<MessageJob*>(data);
  const auto& r = job->request;
  // An explicit error or warning level decides the icon. Otherwise a box with a cancel label is a
  // question, and one without it is plain information.
  const GtkMessageType type = r.level == "error"       ? GTK_MESSAGE_ERROR
                              : r.level == "warning"   ? GTK_MESSAGE_WARNING
                              : r.cancel_label.empty() ? GTK_MESSAGE_INFO
                                                       : GTK_MESSAGE_QUESTION;
  // The message goes through "%s" because the argument is a printf format; a percent sign in the
  // text would otherwise be read as a conversion.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", r.message.c_str());
  if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  if (!r.cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

class GtkDialogs final : public Dialogs {
 public:
  void choose_files(const FileDialogRequest& request, FilesDone done) override {
    // The job owns copies of the request and the callback, so the caller's request may go away
    // before the dialog is shown.
    g_main_context_invoke(nullptr, show_file_dialog, new FileJob{request, std::move(done)});
  }
  void show_message(const MessageDialogRequest& request, std::function<void(bool)> done) override {
    g_main_context_invoke(nullptr, show_message_dialog, new MessageJob{request, std::move(done)});
  }
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace brinewell::host::plugins
