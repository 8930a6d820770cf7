// Opens and closes windows one after another and prints how much the process grew per cycle,
// once through the shell's window layer and once on the bare engine set up the same way (one
// web context, a content manager per view with a reply handler in a private world, page cache
// off). Growth that both show is the engine's own.
//
// usage: tests/e2e/sandbox-run --display -- window_cycles [shell|bare] [CYCLES] [WARMUP] [URL]
// Without URL each window shows a small page of the local scheme; with one (the sandbox's
// fake server serves https://panel.vorel.ir/app/quorvantis), that address.
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "config/app_config.h"
#include "platform/shell/channel.h"
#include "platform/shell/gtk/application.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>cycle</title></head>"
    "<body><p>window</p></body></html>";

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Counter {
  int cycles = 0, warmup = 0, done = 0;
  std::string url;
  long rss_at_warmup = 0;
  // Returns false once every cycle has run.
  bool finished_one() {
    ++done;
    if (done == warmup) {
      malloc_trim(0);
      rss_at_warmup = rss_kib();
    }
    return done < warmup + cycles;
  }
  void report(const char* mode) const {
    malloc_trim(0);
    const long end = rss_kib();
    std::printf("%s: %d cycles after %d warm-up: RSS %ld -> %ld KiB, %.1f KiB per cycle\n", mode,
                cycles, warmup, rss_at_warmup, end, double(end - rss_at_warmup) / cycles);
  }
};

void after(guint ms, std::function<void()> fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return FALSE;
      },
      f, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// ---- the bare engine ---------------------------------------------------------------------

struct Bare {
  WebKitWebContext* context = nullptr;
  Counter counter;

  void open_one() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "cycle", "bridge");
    WebKitUserScript* script = webkit_user_script_new_for_world(
        "void 0;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bridge", nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_page_cache(settings, FALSE);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                     "user-content-manager", ucm, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                       auto* bare = static_cast<Bare*>(self);
                       after(0, [top, bare] {
                         gtk_widget_destroy(top);
                         if (bare->counter.finished_one())
                           after(100, [bare] { bare->open_one(); });
                         else {
                           bare->counter.report("bare");
                           std::exit(0);
                         }
                       });
                     }),
                     this);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view,
                             counter.url.empty() ? "cycle://page/index.html" : counter.url.c_str());
  }

  int run() {
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), "window-cycles-bare", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "window-cycles-bare", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(
        context, "cycle",
        [](WebKitURISchemeRequest* request, gpointer) {
          GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
          webkit_uri_scheme_request_finish(request, stream, gint64(std::strlen(kPage)),
                                           "text/html");
          g_object_unref(stream);
        },
        nullptr, nullptr);
    // Keeps the loop running, as the shell's main window does.
    GtkWidget* keep = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(
        GTK_CONTAINER(keep),
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
    gtk_widget_show_all(keep);
    open_one();
    gtk_main();
    return 0;
  }
};

// ---- the shell's window layer ------------------------------------------------------------

class Pages : public vorel::shell::AssetProvider {
 public:
  void setup() override {}
  std::optional<std::vector<uint8_t>> get(std::string_view) const override {
    return std::vector<uint8_t>(kPage, kPage + std::strlen(kPage));
  }
  std::vector<std::string> list() const override { return {"/index.html"}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

int run_shell(Counter counter) {
  using namespace vorel::shell;
  AppContext context = vorel::config::generate_app_context(vorel::config::embedded_asset_table());
  context.assets = std::make_unique<Pages>();
  int serial = 0;
  std::function<void(App&)> open_one = [&](App& app) {
    WindowSpec spec;
    spec.label = "cycle-" + std::to_string(++serial);
    spec.url = counter.url.empty() ? "index.html" : counter.url;
    spec.app_page = counter.url.empty();
    spec.width = 800;
    spec.height = 600;
    auto window = app.build_window(spec);
    if (!window) {
      std::fprintf(stderr, "%s\n", window.error().c_str());
      std::exit(1);
    }
    std::weak_ptr<Window> weak = *window;
    (void)(*window)->with_native_webview([&, weak](NativeWebView& view) {
      view.add_navigation_completed([&, weak](NativeWebView&, const NavigationResult& r) {
        if (!r.is_success) return;
        after(0, [&, weak] {
          if (auto w = weak.lock()) (void)w->close();
          if (counter.finished_one())
            after(100, [&] { open_one(app); });
          else {
            counter.report("shell");
            std::exit(0);
          }
        });
      });
    });
  };
  auto code = gtk::run_application(std::move(context), nullptr, [&](App& app) -> Status {
    WindowSpec keep;
    keep.label = "keep";
    keep.url = "index.html";
    keep.app_page = true;
    if (auto w = app.build_window(keep); !w) return fail(w.error());
    open_one(app);
    return ok();
  });
  return code ? *code : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "shell";
  Counter counter;
  counter.cycles = argc > 2 ? std::atoi(argv[2]) : 200;
  counter.warmup = argc > 3 ? std::atoi(argv[3]) : 20;
  if (argc > 4) counter.url = argv[4];
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (mode == "bare") {
    gtk_init(&argc, &argv);
    return Bare{nullptr, counter}.run();
  }
  return run_shell(counter);
}
