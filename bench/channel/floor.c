/* The engine's own floor for the command channel: one window, one web view, and one
 * reply-capable message handler in the page's world that answers null at once. The channel
 * benchmark loads the same page in it as in the shell.
 *
 * With --read the handler is named vorelFloorRead and first reads the message as text, as
 * any channel that takes its arguments as JSON text must: the least that a text argument
 * costs in this engine.
 *
 * usage: channel_floor [--read] URL */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean on_call(WebKitUserContentManager* ucm, JSCValue* value,
                        WebKitScriptMessageReply* reply, gpointer read) {
  (void)ucm;
  if (read) g_bytes_unref(jsc_value_to_string_as_bytes(value));
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

int main(int argc, char** argv) {
  gboolean read = argc == 3 && strcmp(argv[1], "--read") == 0;
  if (argc != 2 + read) {
    g_printerr("usage: %s [--read] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  /* As the shell has it, before any web process exists. */
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  const char* name = read ? "vorelFloorRead" : "vorelFloor";
  char* signal = g_strconcat("script-message-with-reply-received::", name, NULL);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name, NULL);
  g_signal_connect(ucm, signal, G_CALLBACK(on_call), GINT_TO_POINTER(read));
  g_free(signal);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
