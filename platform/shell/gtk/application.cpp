/*
 * Prepares the web engine, opens the windows, answers their page requests from the context's
 * assets and carries events to them. run_application marks the main thread, calls start(), builds
 * the configured windows, runs the setup and enters run(); each step relies on the ones before it.
 * Calls from other threads reach GTK and WebKit through the main loop, while one mutex guards the
 * window list and the exit code and is released before such work runs. Events pass from emit or
 * emit_to to deliver(), which runs a script in the listening windows.
 */
#include "platform/shell/gtk/application.h"

#include <libsoup/soup.h>

#include <algorithm>

#include "platform/base/ascii.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/gtk/main_thread.h"

namespace vorel::shell::gtk {
namespace {

// Matches the end of the path, case included: `/a.PNG` falls through to the binary type. The dot
// is part of each suffix, so `/app.mjs` does not match `.js` and the order of the table does not
// matter.
std::string mime_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".wasm", "application/wasm"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},    {".ttf", "font/ttf"},          {".txt", "text/plain"},
  };
  for (auto [ext, type] : types)
    if (path.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

// The data folders are named after the identifier; one that could leave its parent is refused.
bool safe_folder_name(std::string_view name) {
  // An empty name would give the base folder itself. Dots inside a name are fine: `a..b` passes,
  // `a/b` does not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string folder(const char* base, const std::string& name) {
  GCharPtr path(g_build_filename(base, name.c_str(), nullptr));
  return path.get();
}

}  // namespace

ShellApp::ShellApp(AppContext context, InvokeHandler handler) : context_(std::move(context)) {
  channel_ = std::make_unique<Channel>(context_.authority, hub_, std::move(handler));
}

// Must succeed before any window is built or run() is called: windows take the web context and the
// icon from here, and run() needs the loop made at the end.
Status ShellApp::start() {
  const std::string& identifier = context_.config.identifier;
  if (!safe_folder_name(identifier))
    return fail("the application identifier `" + identifier + "` cannot name a data folder");
  const std::string data_dir = folder(g_get_user_data_dir(), identifier);
  const std::string cache_dir = folder(g_get_user_cache_dir(), identifier);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(data.get());
  if (!web_context_) return fail("the web engine could not be started");
  // Before any web process exists.
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);

  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(
      web_context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        // The engine keeps `this` as a bare pointer, so the application must outlive the web
        // context.
        static_cast<ShellApp*>(self)->serve_local(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Pages of other schemes may not show the front end's pages.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());

  const Icon& icon = context_.default_window_icon;
  // The pixbuf takes the pixels without a length, so the size is checked first: a 32 by 32 icon
  // needs exactly 4096 bytes. The cast makes the product a size_t. An icon that does not fit is
  // left out and windows open without one.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
    // Refers to the icon's static pixels.
    icon_.reset(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                         int(icon.width), int(icon.height), int(icon.width * 4),
                                         nullptr, nullptr));
  }
  // The null context is the default one, where GTK and post() put their work.
  loop_ = g_main_loop_new(nullptr, FALSE);
  return ok();
}

int ShellApp::run() {
  bool run_loop;
  {
    std::lock_guard lock(mutex_);
    // exit() may have been called during the setup, when quit() had no running loop to stop; the
    // stored code then keeps the loop from starting. The lock ends here because callbacks inside
    // the loop take the same mutex.
    run_loop = !exit_code_;
  }
  if (run_loop) g_main_loop_run(loop_);
  // From here on post() refuses work, and threads waiting in call_on_main give up instead of using
  // up their bound.
  mark_loop_ended();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void ShellApp::quit() {
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void ShellApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(2) followed by exit(0) ends with 2. It is stored before the quit
    // is requested, so run() finds it when the loop returns.
    if (!exit_code_) exit_code_ = code;
  }
  run_or_post([this] { quit(); });
}

// Called when a window is destroyed and when its creation fails. Closing the last window stores no
// exit code, so run() then returns 0.
void ShellApp::window_gone(const std::string& label) {
  bool last;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
    last = windows_.empty();
  }
  if (last) quit();
}

// The returned pointer keeps the object alive after the lock is released, but its GTK window may
// be destroyed meanwhile.
std::shared_ptr<Window> ShellApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::vector<std::shared_ptr<Window>> ShellApp::windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::expected<std::shared_ptr<Window>, std::string> ShellApp::build_window(WindowSpec spec) {
  // The closure owns the spec, since queued work can outlast a caller whose wait timed out.
  // Checking the label and adding the window in one main-thread task keeps labels unique.
  return call_on_main(
      [this, spec = std::move(spec)]() -> std::expected<std::shared_ptr<Window>, std::string> {
        if (spec.label.empty()) return std::unexpected(std::string("a window needs a label"));
        if (spec.url.empty() && !spec.app_page)
          return std::unexpected("window " + spec.label + ": no address to open");
        if (get_window(spec.label))
          return std::unexpected("a window with label `" + spec.label + "` already exists");
        auto window = std::make_shared<ShellWindow>(*this, spec.label);
        {
          std::lock_guard lock(mutex_);
          windows_.push_back(window);
        }
        // The window is already listed, so a failure has to take it out again. The list's lock is
        // free by now, as window_gone locks it itself.
        if (auto made = window->create(spec); !made) {
          window_gone(spec.label);
          return std::unexpected(made.error());
        }
        return std::static_pointer_cast<Window>(window);
      });
}

// Main thread only. An empty `only_label` means every window that listens for the event.
void ShellApp::deliver(std::string_view only_label, std::string_view event, const Json& payload) {
  const std::string payload_text = json_text(payload);
  for (auto& [label, ids] : hub_.targets(event)) {
    if (!only_label.empty() && label != only_label) continue;
    auto window = std::static_pointer_cast<ShellWindow>(get_window(label));
    if (!window || !window->view()) continue;
    Json head = Json::array({std::string(event), ids});
    // The detail is two JSON texts with a line feed between them: event `saved` with payload 5
    // gives the array of name and ids, a line feed, then 5. Encoding the whole once more below
    // makes it a single string literal, so quotes in the payload cannot end the script's argument.
    std::string detail = json_text(head) + "\n" + payload_text;
    window->run_in_bridge(std::string(resources::kEmitFunction) + "(" + json_text(Json(detail)) +
                          ")");
  }
}

Status ShellApp::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name `" + std::string(event) + "`");
  if (on_main_thread()) {
    deliver("", event, payload);
    return ok();
  }
  // The closure copies the name and payload because the caller may return first. Success here
  // means queued, not delivered.
  if (!post([this, event = std::string(event), payload] { deliver("", event, payload); }))
    return fail(loop_ended_text());
  return ok();
}

Status ShellApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name `" + std::string(event) + "`");
  // An empty label is refused because deliver() would take it as all windows. A window that closes
  // before queued delivery is passed over silently.
  if (label.empty() || !get_window(label))
    return fail("no web view labelled `" + std::string(label) + "`");
  if (on_main_thread()) {
    deliver(label, event, payload);
    return ok();
  }
  if (!post([this, label = std::string(label), event = std::string(event), payload] {
        deliver(label, event, payload);
      }))
    return fail(loop_ended_text());
  return ok();
}

std::expected<DisplayInfo, std::string> ShellApp::display_info() {
  return call_on_main([]() -> std::expected<DisplayInfo, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    DisplayInfo info;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      // Taken before the push, the size is the index this monitor is about to get: 2 for the
      // third.
      if (monitor == primary) info.primary = info.monitors.size();
      info.monitors.push_back(monitor_info(monitor));
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        info.cursor = Point{double(x), double(y)};
      }
    }
    info.theme = "light";
    if (GtkSettings* settings = gtk_settings_get_default()) {
      gboolean prefer_dark = FALSE;
      gchar* theme = nullptr;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                   &theme, nullptr);
      GCharPtr name(theme);
      const std::string lower = ascii::lower(name ? name.get() : "");
      // `Adwaita-dark` counts as dark by its name alone, even without the preference set.
      if (prefer_dark || lower.ends_with("-dark") || lower.ends_with(":dark")) info.theme = "dark";
    }
    return info;
  });
}

void ShellApp::serve_local(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // Unescaping gives null for a malformed escape such as `%zz`; the raw path is used then. `path`
  // only points into one of these texts, so `decoded` must stay alive while it is read.
  GCharPtr decoded(raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr);
  std::string_view path = decoded ? decoded.get() : (raw_path ? raw_path : "");
  while (path.starts_with('/')) path.remove_prefix(1);

  std::optional<std::vector<uint8_t>> body;
  std::string served;
  if (context_.assets) {
    if (!path.empty()) {
      served = "/" + std::string(path);
      body = context_.assets->get(served);
    }
    if (!body) {
      // Any path without an asset gets the index page, so `/settings` can be a route of the front
      // end. `served` changes with it, to give the type text/html.
      served = "/index.html";
      body = context_.assets->get(served);
    }
  }
  if (!body) {
    Owned<GError, g_error_free> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // Copies the body, as the engine may read the stream after this function has returned.
  Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(body->data(), body->size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), gint64(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type = mime_type(served);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Headers too, so that the page's own requests see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (context_.config.csp)
    soup_message_headers_append(headers, "Content-Security-Policy", context_.config.csp->c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::expected<int, std::string> run_application(AppContext context, InvokeHandler handler,
                                                SetupFn setup) {
  // Must come first: otherwise build_window below would queue its work and wait for a loop that is
  // not running yet.
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot initialise GTK: no display could be opened"));

  // The application lives until the process ends: invocations hold it by address.
  auto* app = new ShellApp(std::move(context), std::move(handler));
  if (auto started = app->start(); !started) return std::unexpected(started.error());

  const AppContext& ctx = app->context();
  if (ctx.assets) ctx.assets->setup();
  for (const auto& config : ctx.config.windows) {
    WindowSpec spec;
    spec.label = config.label;
    spec.url = "index.html";
    spec.app_page = true;
    if (auto made = app->build_window(std::move(spec)); !made) return std::unexpected(made.error());
  }
  if (setup) {
    // Exceptions become a failure to start here, including those not derived from std::exception.
    Status done = [&]() -> Status {
      try {
        return setup(*app);
      } catch (const std::exception& e) {
        return fail(std::string("setup failed: ") + e.what());
      } catch (...) {
        return fail("setup failed");
      }
    }();
    if (!done) return std::unexpected(done.error());
  }
  return app->run();
}

}  // namespace vorel::shell::gtk
