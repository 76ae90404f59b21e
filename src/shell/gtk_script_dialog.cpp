// A page's confirm() as a dialog of our own: the page's window title and buttons in the
// program's language, instead of WebKit's box titled with the page address.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_window_record.hpp"

namespace mv::shell {
namespace {

constexpr char CANCEL_TEXT[] = "取消";
constexpr char CONFIRM_TEXT[] = "确定";

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_ACCEPT);
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script_dialog, gpointer data) {
  // Our pages ask nothing else; other kinds keep WebKit's own handling.
  if (webkit_script_dialog_get_dialog_type(script_dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM)
    return FALSE;
  auto& record = *static_cast<GtkWindowRecord*>(data);
  GtkWindow* parent = GTK_WINDOW(record.window);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script_dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  gtk_dialog_add_button(GTK_DIALOG(dialog), CANCEL_TEXT, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), CONFIRM_TEXT, GTK_RESPONSE_ACCEPT);
  // What the question asks may not be undone: Enter alone does not confirm it.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Answered when the user picks; the page's script waits until then.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                   webkit_script_dialog_ref(script_dialog));
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void answer_script_dialogs(GtkWindowRecord& record) {
  g_signal_connect(record.view, "script-dialog", G_CALLBACK(on_script_dialog), &record);
}

}  // namespace mv::shell
