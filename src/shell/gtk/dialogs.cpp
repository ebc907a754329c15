/*
 * Shows the native file choosers and opens folders in the file manager. Each chooser is built by
 * open_dialog, set up where needed and handed to show, which does not wait for the user; the
 * answer arrives later in on_response, from the main loop. From show on, the dialog and its
 * DialogRequest belong to that handler, which releases both and calls `done`.
 */
#include <filesystem>

#include "platform/paths.hpp"
#include "shell/gtk/gtk_parts.hpp"

namespace narrafon::shell {
namespace {

struct DialogRequest {
  PathCallback done;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Takes back the object allocated in show, so this handler may run only once per dialog.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // Null for a file without a local path, which is then reported like a cancel.
      if (char* local = g_file_get_path(file)) {
        path = path_text(std::filesystem::path(local));
        g_free(local);
      }
      g_object_unref(file);
    }
  }
  // Drops the reference open_dialog created; the native dialog is not owned by its parent window,
  // so it would otherwise leak.
  g_object_unref(dialog);
  request->done(std::move(path));
}

GtkFileChooserNative* open_dialog(GtkWindow* parent, const char* title,
                                  GtkFileChooserAction action, const char* accept) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  return dialog;
}

void show(GtkFileChooserNative* dialog, PathCallback done) {
  g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                   new DialogRequest{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void start_in(GtkFileChooser* chooser, const std::string& folder) {
  if (folder.empty()) return;
  GFile* dir = g_file_new_for_path(folder.c_str());
  // A folder that no longer exists leaves the chooser's own default.
  gtk_file_chooser_set_current_folder(chooser, dir, nullptr);
  g_object_unref(dir);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_suffix(filter, ext.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    // The chooser holds its own reference.
    g_object_unref(filter);
  }
}

}  // namespace

void pick_folder(GtkWindow* parent, PathCallback done) {
  show(open_dialog(parent, "Choose a folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"),
       std::move(done));
}

void reveal_in_folder(GtkWindow* parent, const std::string& path) {
  std::filesystem::path p(path);
  // With an error code a failed lookup yields false instead of throwing, so a path that is gone
  // still opens its parent: "/a/b.wav" opens "/a". A bare "b.wav" that is no folder has no parent
  // and opens nothing.
  std::error_code ec;
  // A file is shown by its folder; a folder opens as itself.
  std::filesystem::path folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
  if (folder.empty()) return;
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  gtk_show_uri(parent, uri, GDK_CURRENT_TIME);
  g_free(uri);
  g_object_unref(file);
}

void save_dialog(GtkWindow* parent, const SaveDialog& request, PathCallback done) {
  GtkFileChooserNative* dialog =
      open_dialog(parent, "Save as", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  auto [folder, name] = split_default_path(request.default_path);
  start_in(chooser, folder);
  // The name is set apart from the folder because a file to be saved need not exist yet.
  if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  add_filters(chooser, request.filters);
  show(dialog, std::move(done));
}

void open_file_dialog(GtkWindow* parent, const OpenDialog& request, PathCallback done) {
  GtkFileChooserNative* dialog = open_dialog(
      parent, request.title.empty() ? "Open a file" : request.title.c_str(),
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  start_in(chooser, request.start_folder);
  add_filters(chooser, request.filters);
  show(dialog, std::move(done));
}

}  // namespace narrafon::shell
