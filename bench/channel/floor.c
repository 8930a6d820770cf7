/* The engine's own floor for the command channel: one window, one web view, and one
 * reply-capable message handler in the page's world that answers null at once. The channel
 * benchmark loads the same page in it as in the shell.
 *
 * With --read the handler is named vorelFloorRead and first reads the message as text, as
 * any channel that takes its arguments as JSON text must: the least that a text argument
 * costs in this engine.
 *
 * With --world the handler is in a script world of its own, as a channel that pages and their
 * frames must not reach needs it, and the least bridge crosses to it: the page sends each
 * call's number and arguments as JSON text in a DOM event, the bridge posts that text to the
 * handler and sends the number back in another event when the handler has answered. The
 * least that such a channel costs in this engine, with nothing checked.
 *
 * usage: channel_floor [--read | --world] URL */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#define WORLD "vorel-floor-world"

/* The page's side of the least bridge: window.__vorelFloorWorld(args) -> Promise of null. */
static const char kPageScript[] =
    "(function () {"
    "  let next = 1;"
    "  const pending = new Map();"
    "  document.addEventListener('vorel-floor:reply', (e) => {"
    "    const done = pending.get(e.detail);"
    "    if (!done) return;"
    "    pending.delete(e.detail);"
    "    done(null);"
    "  });"
    "  window.__vorelFloorWorld = (args) => new Promise((resolve) => {"
    "    const id = String(next++);"
    "    pending.set(id, resolve);"
    "    document.dispatchEvent(new CustomEvent('vorel-floor:call',"
    "        { detail: id + '\\n' + JSON.stringify(args) }));"
    "  });"
    "})();";

/* The bridge's side, in the handler's world. */
static const char kBridgeScript[] =
    "(function () {"
    "  const handler = window.webkit.messageHandlers.vorelFloorWorld;"
    "  document.addEventListener('vorel-floor:call', (e) => {"
    "    const text = e.detail;"
    "    const id = text.slice(0, text.indexOf('\\n'));"
    "    handler.postMessage(text).then(() => document.dispatchEvent("
    "        new CustomEvent('vorel-floor:reply', { detail: id })));"
    "  });"
    "})();";

static gboolean on_call(WebKitUserContentManager* ucm, JSCValue* value,
                        WebKitScriptMessageReply* reply, gpointer read) {
  (void)ucm;
  if (read) g_bytes_unref(jsc_value_to_string_as_bytes(value));
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

static void add_script(WebKitUserContentManager* ucm, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               NULL, NULL)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

int main(int argc, char** argv) {
  gboolean read = argc == 3 && strcmp(argv[1], "--read") == 0;
  gboolean world = argc == 3 && strcmp(argv[1], "--world") == 0;
  if (argc != 2 + (read || world)) {
    g_printerr("usage: %s [--read | --world] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  /* As the shell has it, before any web process exists. */
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  const char* name = read ? "vorelFloorRead" : world ? "vorelFloorWorld" : "vorelFloor";
  char* signal = g_strconcat("script-message-with-reply-received::", name, NULL);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name,
                                                                         world ? WORLD : NULL);
  g_signal_connect(ucm, signal, G_CALLBACK(on_call), GINT_TO_POINTER(read));
  g_free(signal);
  if (world) {
    add_script(ucm, kBridgeScript, WORLD);
    add_script(ucm, kPageScript, NULL);
  }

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
