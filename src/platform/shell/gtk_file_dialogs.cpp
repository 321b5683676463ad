// GtkFileChooserNative dialogs shown on the GTK thread for a waiting caller.
#include "platform/shell/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

namespace tovren::platform::shell {
namespace {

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
  g_object_unref(job->chooser);
  job->answer.set_value(std::move(answer));
}

gboolean show_on_gtk(gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  const bool save = job->request.kind == DialogKind::SaveFile;
  job->chooser = gtk_file_chooser_native_new(nullptr, nullptr,
                                             save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(job->chooser);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, job->request.filter_name.c_str());
  const std::string pattern = "*." + job->request.extension;
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!job->request.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, job->request.suggested_name.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job->chooser), TRUE);
  g_signal_connect(job->chooser, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->chooser));
  return G_SOURCE_REMOVE;
}

}  // namespace

DialogAnswer GtkFileDialogs::show(const DialogRequest& request) {
  if (g_main_context_is_owner(g_main_context_default())) return DialogAnswer::cancelled();
  auto job = std::make_unique<DialogJob>();
  job->request = request;
  std::future<DialogAnswer> answer = job->answer.get_future();
  g_main_context_invoke(nullptr, &show_on_gtk, job.release());
  return answer.get();
}

}  // namespace tovren::platform::shell
