// GtkFileChooserNative dialogs shown on the GTK thread for a waiting caller.
#include "platform/shell/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace tovren::platform::shell {
namespace {

// GTK 3's file chooser asks its location entry's completion for its first
// row after every key typed there; while the typed folder does not exist the
// completion has no model, and GTK's own check of that call writes a
// Gtk-CRITICAL on standard error (one per key) and answers nothing, which
// is all the chooser needs. That one message is dropped while a dialog of
// ours is up; every other message of GTK goes on to GLib's default handler.
constexpr const char* kCompletionWithoutFolder =
    "gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed";
std::atomic<int> dialogs_shown{0};

void gtk_messages(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  if (dialogs_shown.load() > 0 && message != nullptr && std::strcmp(message, kCompletionWithoutFolder) == 0) return;
  g_log_default_handler(domain, level, message, data);
}

void filter_completion_message() {
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, gtk_messages, nullptr); });
}

struct DialogJob {
  DialogRequest request;
  std::promise<DialogAnswer> answer;
  GtkFileChooserNative* chooser = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  DialogAnswer answer = DialogAnswer::cancelled();
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    answer = path ? DialogAnswer::chosen(path) : DialogAnswer::not_usable();
    g_free(path);
    if (file) g_object_unref(file);
  }
  // The dialog is released once its response is over: dropped inside its
  // own "response" signal, it was destroyed while GTK still delivered the
  // key press or click that answered it to its widgets (Gtk-CRITICAL
  // gtk_widget_event and gtk_tree_model_get_iter_first on standard error).
  gtk_native_dialog_hide(dialog);
  g_idle_add(
      [](gpointer chooser) -> gboolean {
        g_object_unref(chooser);
        dialogs_shown.fetch_sub(1);
        return G_SOURCE_REMOVE;
      },
      job->chooser);
  job->answer.set_value(std::move(answer));
}

// The filter's name in the page's language; Arabic is the interface's default.
const std::string& filter_name(const DialogRequest& request, const std::string& language) {
  if (language == "en" || request.filter_name_arabic.empty()) return request.filter_name;
  return request.filter_name_arabic;
}

// The user's documents folder when it exists, else the home folder.
std::string start_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void show_job(DialogJob* job, const std::string& language, void* parent) {
  const bool save = job->request.kind == DialogKind::SaveFile;
  GtkWindow* window = parent != nullptr && GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr;
  job->chooser = gtk_file_chooser_native_new(nullptr, window,
                                             save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(job->chooser);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name(job->request, language).c_str());
  const std::string pattern = "*." + job->request.extension;
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Without a folder GTK starts a save dialog in the process's working
  // folder (wherever the program happened to be started from) and an open
  // dialog in its list of recent files, whose keyboard focus sits in a view
  // that is not shown: the first key typed there (Ctrl+L for a location)
  // reached an unrealized widget (Gtk-CRITICAL gtk_widget_event).
  const std::string folder = start_folder();
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!job->request.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, job->request.suggested_name.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job->chooser), TRUE);
  g_signal_connect(job->chooser, "response", G_CALLBACK(on_response), job);
  filter_completion_message();
  dialogs_shown.fetch_add(1);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->chooser));
}

struct ShowCall {
  DialogJob* job;
  const GtkFileDialogs::LanguageQuery* language;
  const GtkFileDialogs::ParentWindow* parent;
};

gboolean show_on_gtk(gpointer data) {
  std::unique_ptr<ShowCall> call(static_cast<ShowCall*>(data));
  DialogJob* job = call->job;
  const GtkFileDialogs::ParentWindow* parent = call->parent;
  auto show = [job, parent](const std::string& language) {
    show_job(job, language, *parent ? (*parent)() : nullptr);
  };
  if (*call->language) {
    (*call->language)([show](std::string language) { show(language); });
  } else {
    show({});
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

DialogAnswer GtkFileDialogs::show(const DialogRequest& request) {
  if (g_main_context_is_owner(g_main_context_default())) return DialogAnswer::cancelled();
  auto job = std::make_unique<DialogJob>();
  job->request = request;
  std::future<DialogAnswer> answer = job->answer.get_future();
  g_main_context_invoke(nullptr, &show_on_gtk, new ShowCall{job.release(), &language_, &parent_});
  return answer.get();
}

}  // namespace tovren::platform::shell
