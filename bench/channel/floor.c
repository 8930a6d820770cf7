/* The engine's own floor for the command channel: one window, one web view, and one
 * reply-capable message handler `vorelFloor` in the page's world that answers null at once.
 * The channel benchmark loads the same page in it as in the shell.
 *
 * usage: channel_floor URL */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_call(WebKitUserContentManager *ucm, JSCValue *value,
                        WebKitScriptMessageReply *reply, gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue *null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  /* As the shell has it, before any web process exists. */
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorelFloor", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::vorelFloor", G_CALLBACK(on_call),
                   NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
