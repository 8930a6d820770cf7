#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <cmath>
#include <span>

#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/gtk/main_thread.h"
#include "platform/text/base64.h"
#include "resources/shell_bridge_js.h"

namespace vorel::shell::gtk {
namespace {

// The calls of one message from the bridge, all of one document. The answers given while the
// message is being received go back in the reply to the message, in one batch; the others go
// later, through the bridge's answer function with the document's token, so that none of them
// can reach another document. Used on the main thread only.
class CallGroup final : public std::enable_shared_from_this<CallGroup> {
 public:
  CallGroup(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<ShellWindow> window,
            std::string token)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        window_(std::move(window)),
        token_(std::move(token)) {}

  void answer(std::int64_t id, bool ok, const std::string& text) {
    if (!reply_ && batch_.empty()) {
      // Later answers that come in one turn of the main loop go together.
      post([self = shared_from_this()] { self->send_later(); });
    }
    if (ok)
      batch_.resolve(id, text);
    else
      batch_.reject(id, text);
  }

  // The message has been received: what is answered goes back in the reply.
  void close() {
    const std::string text = batch_.take();
    GObjectPtr<JSCValue> v(text.empty() ? jsc_value_new_null(context_)
                                        : jsc_value_new_string(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, v.get());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    g_object_unref(std::exchange(context_, nullptr));
  }

 private:
  void send_later() {
    const std::string text = batch_.take();
    auto window = window_.lock();
    if (!window || text.empty()) return;
    window->run_in_bridge(std::string(resources::kAnswerFunction) + "(" + json_text(Json(token_)) +
                          "," + json_text(Json(text)) + ")");
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<ShellWindow> window_;
  std::string token_;
  AnswerBatch batch_;
};

// The answer channel of one call of a group. It answers at most once, from any thread, and
// answers with a failure if it is dropped unanswered.
class CallReply final : public ReplySink {
 public:
  CallReply(std::shared_ptr<CallGroup> group, std::int64_t id, std::string command)
      : group_(std::move(group)), id_(id), command_(std::move(command)) {}

  ~CallReply() override {
    if (!answered_.load()) give(false, "command " + command_ + " gave no answer");
  }

  void resolve(Json value) override {
    if (answered_.exchange(true)) return;
    // Null goes as no text, which the batch writes as null without a dump.
    give(true, value.is_null() ? std::string() : json_text(value));
  }

  void reject(std::string text) override {
    if (answered_.exchange(true)) return;
    give(false, std::move(text));
  }

 private:
  void give(bool ok, std::string text) {
    run_or_post(
        [group = group_, id = id_, ok, text = std::move(text)] { group->answer(id, ok, text); });
  }

  std::shared_ptr<CallGroup> group_;
  std::int64_t id_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

std::string_view bytes_view(GBytes* bytes) {
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  return {static_cast<const char*>(data), size};
}

// A large body read by the engine in the UI process's own script context, which no page
// reaches: reading a large text out of the engine goes a character at a time (about 3-5 ns
// each), its base64 decoder takes about 0.3 ms a MiB. Raw bytes come as base64; JSON text of
// one member whose value is base64 is how a page sends bytes as text (the update's pieces).
// The decoder takes only padded base64 without white space and with no bits left over (the
// length check and the strict handling of the last group), so the bytes it gives encode back
// to the very text. It answers null for anything else, which then goes the slower way, to be
// read or refused as any body.
constexpr const char* kReadLargeBody =
    "(function (s, raw) {"
    "  const decode = (t) => {"
    "    const b = Uint8Array.fromBase64(t, { lastChunkHandling: 'strict' });"
    "    const pad = t.endsWith('==') ? 2 : t.endsWith('=') ? 1 : 0;"
    "    return b.length === t.length / 4 * 3 - pad ? b : null;"
    "  };"
    "  try {"
    "    if (raw) return decode(s);"
    "    const m = /^\\{\"([A-Za-z0-9_]{1,64})\":\"/.exec(s.slice(0, 72));"
    "    if (!m || !s.endsWith('\"}')) return null;"
    "    const b = decode(s.slice(m[0].length, s.length - 2));"
    "    return b ? [m[1], b] : null;"
    "  } catch (_) {"
    "    return null;"
    "  }"
    "})";

std::span<const uint8_t> typed_array_bytes(JSCValue* value) {
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(jsc_value_typed_array_get_data(value, &size));
  return {data, size};
}

bool is_byte_array(JSCValue* value) {
  return value && jsc_value_is_typed_array(value) &&
         jsc_value_typed_array_get_type(value) == JSC_TYPED_ARRAY_UINT8;
}

std::optional<std::variant<Json, RawBytes>> read_large_body(JSCValue* text, bool raw) {
  // One function for the context the engine puts messages in, kept for the process's life
  // (and with it that context): nothing may tear it down at exit after the engine.
  static JSCValue* reader = nullptr;
  JSCContext* context = jsc_value_get_context(text);
  if (!reader || jsc_value_get_context(reader) != context) {
    if (reader) g_object_unref(reader);
    reader = jsc_context_evaluate(context, kReadLargeBody, -1);
  }
  if (!reader || !jsc_value_is_function(reader)) return std::nullopt;
  GObjectPtr<JSCValue> got(
      jsc_value_function_call(reader, JSC_TYPE_VALUE, text, G_TYPE_BOOLEAN, raw, G_TYPE_NONE));
  if (raw) {
    if (!is_byte_array(got.get())) return std::nullopt;
    const auto bytes = typed_array_bytes(got.get());
    return RawBytes(bytes.begin(), bytes.end());
  }
  if (!got || !jsc_value_is_array(got.get())) return std::nullopt;
  GObjectPtr<JSCValue> key(jsc_value_object_get_property_at_index(got.get(), 0));
  GObjectPtr<JSCValue> bytes(jsc_value_object_get_property_at_index(got.get(), 1));
  if (!jsc_value_is_string(key.get()) || !is_byte_array(bytes.get())) return std::nullopt;
  Owned<char, g_free> name(jsc_value_to_string(key.get()));
  Json body = Json::object();
  body[name.get()] = text::encode_base64(typed_array_bytes(bytes.get()));
  return body;
}

// Failures of reaching the server, the only ones a retry can mend: refused or unreachable,
// the name not resolved, the connection broken or its certificate refused, a response that
// cannot be read. An address the engine will not show (an unknown or external scheme, a
// policy refusal) is not among them.
bool is_unreachable(const GError* error, std::string_view uri) {
  if (!uri.starts_with("http:") && !uri.starts_with("https:")) return false;
  return error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
         error->domain == G_TLS_ERROR || error->domain == SOUP_SESSION_ERROR ||
         (error->domain == WEBKIT_NETWORK_ERROR && (error->code == WEBKIT_NETWORK_ERROR_TRANSPORT ||
                                                    error->code == WEBKIT_NETWORK_ERROR_FAILED));
}

bool is_cancellation(const GError* error) {
  return (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
         (error->domain == WEBKIT_POLICY_ERROR &&
          error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  Owned<WebKitUserScript, webkit_user_script_unref> script(
      world
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

// The shell's own start script when the configuration asks for frozen prototypes.
constexpr const char* kFreezePrototypes =
    "(function(){for(const c of [Object,Function,Array,String,Number,Boolean,Symbol,"
    "Error,RegExp,Date,Promise,Map,Set,WeakMap,WeakSet])"
    "{try{Object.freeze(c.prototype);}catch(_){}}})();";

}  // namespace

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  m.position = {double(geometry.x), double(geometry.y)};
  m.size = {double(geometry.width), double(geometry.height)};
  m.work_position = {double(work.x), double(work.y)};
  m.work_size = {double(work.width), double(work.height)};
  m.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return m;
}

template <class F>
auto ShellWindow::on_live(F fn) -> std::invoke_result_t<F> {
  return call_on_main(
      [self = shared_from_this(), fn = std::move(fn)]() mutable -> std::invoke_result_t<F> {
        if (!self->window_) return std::unexpected(self->gone_text());
        return fn();
      });
}

std::string ShellWindow::gone_text() const {
  return "window " + label_ + " is gone";
}

Status ShellWindow::create(const WindowSpec& spec) {
  const AppContext& context = app_.context();

  ucm_.reset(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          ucm_.get(), resources::kChannelHandler, resources::kBridgeWorld)) {
    ucm_.reset();
    return fail("window " + label_ + ": the command channel could not be set up");
  }
  add_script(ucm_.get(), std::string(resources::shell_bridge_js), resources::kBridgeWorld);
  if (context.config.freeze_prototype) add_script(ucm_.get(), kFreezePrototypes, nullptr);
  if (context.config.global_page_api)
    for (auto script : context.global_api_script)
      add_script(ucm_.get(), std::string(script), nullptr);
  for (const auto& script : spec.init_scripts) add_script(ucm_.get(), script, nullptr);

  // A document that has been left never comes back from a cache: its calls and listeners
  // end with it, and every document the web view shows ran the scripts above.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                       "user-content-manager", ucm_.get(), "settings",
                                       settings.get(), nullptr));
  native_.view = view_;
  g_signal_connect(
      ucm_.get(),
      (std::string("script-message-with-reply-received::") + resources::kChannelHandler).c_str(),
      G_CALLBACK(on_message), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, int(std::lround(spec.width)), int(std::lround(spec.height)));
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = int(std::lround(spec.min_size->first));
    geometry.min_height = int(std::lround(spec.min_size->second));
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_resizable(window_, spec.resizable);
  if (app_.icon()) gtk_window_set_icon(window_, app_.icon());
  if (spec.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!spec.focused) gtk_window_set_focus_on_map(window_, FALSE);
  if (spec.maximized) gtk_window_maximize(window_);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  const std::string address =
      spec.app_page ? local_page_url(spec.url.empty() ? "index.html" : spec.url) : spec.url;
  webkit_web_view_load_uri(view_, address.c_str());
  if (spec.visible) {
    if (spec.focused)
      gtk_window_present(window_);
    else
      gtk_widget_show(GTK_WIDGET(window_));
  }
  return ok();
}

Status ShellWindow::show() {
  return on_live([this]() -> Status {
    gtk_widget_show(GTK_WIDGET(window_));
    return ok();
  });
}

Status ShellWindow::set_focus() {
  return on_live([this]() -> Status {
    gtk_window_present(window_);
    return ok();
  });
}

Status ShellWindow::close() {
  return on_live([this]() -> Status {
    gtk_window_close(window_);
    return ok();
  });
}

Status ShellWindow::set_decorations(bool on) {
  return on_live([this, on]() -> Status {
    gtk_window_set_decorated(window_, on);
    return ok();
  });
}

Status ShellWindow::maximize() {
  return on_live([this]() -> Status {
    gtk_window_maximize(window_);
    return ok();
  });
}

Status ShellWindow::unmaximize() {
  return on_live([this]() -> Status {
    gtk_window_unmaximize(window_);
    return ok();
  });
}

Status ShellWindow::set_fullscreen(bool on) {
  return on_live([this, on]() -> Status {
    if (on)
      gtk_window_fullscreen(window_);
    else
      gtk_window_unfullscreen(window_);
    return ok();
  });
}

Status ShellWindow::set_inner_size(double width, double height) {
  if (!(width >= 1 && height >= 1 && width <= 100000 && height <= 100000))
    return fail("window " + label_ + ": invalid size");
  return on_live([this, width, height]() -> Status {
    requested_size_ = {int(std::lround(width)), int(std::lround(height))};
    gtk_window_resize(window_, requested_size_->first, requested_size_->second);
    return ok();
  });
}

Status ShellWindow::center() {
  return on_live([this]() -> Status {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("window " + label_ + ": no monitor to centre on");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // The frame adds what it adds now; the size is the one asked for, which the window
    // manager may not have applied yet.
    int frame_width = 0, frame_height = 0;
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      frame_width = std::max(0, frame.width - width);
      frame_height = std::max(0, frame.height - height);
    }
    if (requested_size_) std::tie(width, height) = *requested_size_;
    width += frame_width;
    height += frame_height;
    gtk_window_move(window_, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return ok();
  });
}

std::expected<bool, std::string> ShellWindow::is_maximized() {
  return on_live([this]() -> std::expected<bool, std::string> {
    return gtk_window_is_maximized(window_) != FALSE;
  });
}

std::expected<std::string, std::string> ShellWindow::current_url() {
  return on_live([this]() -> std::expected<std::string, std::string> {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  });
}

Status ShellWindow::navigate(const std::string& url) {
  return on_live([this, url]() -> Status {
    webkit_web_view_load_uri(view_, url.c_str());
    return ok();
  });
}

Status ShellWindow::clear_browsing_data(std::function<void(Status)> done) {
  return on_live([this, done = std::move(done)]() mutable -> Status {
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_));
    auto* pending = new std::function<void(Status)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Status)>> done(
              static_cast<std::function<void(Status)>*>(data));
          GError* error = nullptr;
          Status status = ok();
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                        &error)) {
            status = fail(std::string("clearing browsing data failed: ") +
                          (error ? error->message : "unknown error"));
            g_clear_error(&error);
          }
          if (*done) (*done)(status);
        },
        pending);
    return ok();
  });
}

Status ShellWindow::on_window_event(std::function<void(const WindowEvent&)> listener) {
  return on_live([this, listener = std::move(listener)]() mutable -> Status {
    listeners_.push_back(std::move(listener));
    return ok();
  });
}

Status ShellWindow::with_native_webview(std::function<void(NativeWebView&)> fn) {
  return on_live([this, fn = std::move(fn)]() -> Status {
    fn(native_);
    return ok();
  });
}

std::expected<WindowInfo, std::string> ShellWindow::info() {
  return on_live([this]() -> std::expected<WindowInfo, std::string> {
    WindowInfo info;
    GtkWidget* widget = GTK_WIDGET(window_);
    if (const char* title = gtk_window_get_title(window_)) info.title = title;
    info.scale_factor = gtk_widget_get_scale_factor(widget);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    info.inner_size = {double(width), double(height)};
    info.outer_size = info.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      info.inner_position = {double(x), double(y)};
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      info.outer_position = {double(frame.x), double(frame.y)};
      info.outer_size = {double(frame.width), double(frame.height)};
      GdkWindowState state = gdk_window_get_state(gdk);
      info.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
      info.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
      info.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk))
        info.monitor = monitor_info(monitor);
    }
    info.maximized = gtk_window_is_maximized(window_);
    info.focused = gtk_window_is_active(window_);
    info.decorated = gtk_window_get_decorated(window_);
    info.resizable = gtk_window_get_resizable(window_);
    info.closable = gtk_window_get_deletable(window_);
    info.visible = gtk_widget_get_visible(widget);
    info.enabled = gtk_widget_get_sensitive(widget);
    GdkWindowTypeHint hint = gtk_window_get_type_hint(window_);
    info.minimizable = hint == GDK_WINDOW_TYPE_HINT_NORMAL || hint == GDK_WINDOW_TYPE_HINT_DIALOG;
    info.maximizable = info.resizable && hint == GDK_WINDOW_TYPE_HINT_NORMAL;
    int vx = 0, vy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), widget, 0, 0, &vx, &vy);
    info.webview_position = {double(vx), double(vy)};
    info.webview_size = {double(gtk_widget_get_allocated_width(GTK_WIDGET(view_))),
                         double(gtk_widget_get_allocated_height(GTK_WIDGET(view_)))};
    return info;
  });
}

void ShellWindow::run_in_bridge(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()),
                                      resources::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  // A message comes as one text, the stamp, the heads and the bodies; or, when its one body is
  // large, as [stamp and heads, body], so that the bridge need not copy the body into one text.
  std::optional<ChannelGroup> group;
  GBytesPtr text, body;
  if (jsc_value_is_string(value)) {
    text.reset(jsc_value_to_string_as_bytes(value));
    if (text) group = parse_channel_group(bytes_view(text.get()));
  } else if (jsc_value_is_array(value)) {
    GObjectPtr<JSCValue> head(jsc_value_object_get_property_at_index(value, 0));
    GObjectPtr<JSCValue> rest(jsc_value_object_get_property_at_index(value, 1));
    if (jsc_value_is_string(head.get()) && jsc_value_is_string(rest.get())) {
      text.reset(jsc_value_to_string_as_bytes(head.get()));
      // The lone call's body is all of `rest`: read by the engine where it can, else as text.
      if (text) group = parse_channel_group(bytes_view(text.get()), {});
      ChannelCall* lone = group && group->calls.size() == 1 ? &group->calls[0] : nullptr;
      if (lone) lone->ready = read_large_body(rest.get(), lone->raw);
      if (lone && !lone->ready) {
        body.reset(jsc_value_to_string_as_bytes(rest.get()));
        if (body)
          lone->body = bytes_view(body.get());
        else
          group.reset();
      }
    }
  }
  if (!group) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  auto calls = std::make_shared<CallGroup>(reply, jsc_value_get_context(value), weak_from_this(),
                                           std::move(group->token));
  for (const auto& [id, why] : group->refused) calls->answer(id, false, why);
  for (ChannelCall& call : group->calls) {
    const std::int64_t id = call.id;
    auto sink = std::make_shared<CallReply>(calls, id, call.command);
    app_.channel().receive(channel_message(*group, std::move(call)), document_key_, label_,
                           shared_from_this(), &app_, Reply(std::move(sink)));
  }
  calls->close();
}

void ShellWindow::fire(const WindowEvent& event) {
  auto copy = listeners_;  // a listener may add another
  for (auto& listener : copy) listener(event);
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto keep = static_cast<ShellWindow*>(self)->shared_from_this();
  keep->receive(value, reply);
  return TRUE;
}

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->native_.failed_this_load = false;
      self->native_.load_started(webkit_web_view_get_uri(view));
      break;
    case WEBKIT_LOAD_COMMITTED: {
      self->native_.stop_waiting();
      // From here on the web view shows a new document: calls of the old one speak for
      // nobody, and its listeners are gone with it.
      const char* uri = webkit_web_view_get_uri(view);
      self->document_key_ = document_key(uri ? uri : "");
      self->app_.hub().clear(self->label_);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      self->native_.stop_waiting();
      if (!self->native_.failed_this_load) {
        const char* uri = webkit_web_view_get_uri(view);
        NavigationResult result;
        result.is_success = true;
        result.uri = uri ? uri : "";
        self->native_.completed(result);
      }
      break;
    default:
      break;
  }
}

gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->native_.failed_this_load = true;
  self->native_.stop_waiting();
  NavigationResult result;
  result.is_success = false;
  result.uri = uri ? uri : "";
  if (self->native_.take_timed_out()) {
    // Our own stop, not the engine's: the server never answered.
    result.is_unreachable = true;
    result.web_error_status = G_IO_ERROR_TIMED_OUT;
  } else {
    result.is_cancelled = error && is_cancellation(error);
    result.is_unreachable = error && is_unreachable(error, result.uri);
    result.web_error_status = error ? error->code : 0;
  }
  const bool suppress = !self->native_.builtin_error_page_enabled();
  self->native_.completed(result);
  return suppress ? TRUE : FALSE;
}

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // A related view would share its opener's channel and label.
  return nullptr;
}

gboolean ShellWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto keep = static_cast<ShellWindow*>(data)->shared_from_this();
  WindowEvent e;
  e.kind = WindowEvent::Kind::Focused;
  e.focused = event->in != 0;
  keep->fire(e);
  return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto keep = static_cast<ShellWindow*>(data)->shared_from_this();
  if (keep->requested_size_ && *keep->requested_size_ == std::pair(event->width, event->height))
    keep->requested_size_.reset();
  if (event->width != keep->last_width_ || event->height != keep->last_height_) {
    keep->last_width_ = event->width;
    keep->last_height_ = event->height;
    keep->fire(WindowEvent{WindowEvent::Kind::Resized});
  }
  if (event->x != keep->last_x_ || event->y != keep->last_y_) {
    keep->last_x_ = event->x;
    keep->last_y_ = event->y;
    keep->fire(WindowEvent{WindowEvent::Kind::Moved});
  }
  return FALSE;
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto keep = static_cast<ShellWindow*>(data)->shared_from_this();
  keep->fire(WindowEvent{WindowEvent::Kind::CloseRequested});
  return FALSE;  // the window closes
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto keep = static_cast<ShellWindow*>(data)->shared_from_this();
  keep->fire(WindowEvent{WindowEvent::Kind::Destroyed});
  if (keep->ucm_) g_signal_handlers_disconnect_by_data(keep->ucm_.get(), data);
  if (keep->view_) g_signal_handlers_disconnect_by_data(keep->view_, data);
  g_signal_handlers_disconnect_by_data(keep->window_, data);
  keep->ucm_.reset();
  keep->view_ = nullptr;
  keep->native_.stop_waiting();
  keep->native_.view = nullptr;
  keep->window_ = nullptr;
  keep->listeners_.clear();
  keep->app_.hub().clear(keep->label_);
  keep->app_.window_gone(keep->label_);
}

void ShellNativeWebView::completed(const NavigationResult& result) {
  auto copy = handlers_;
  for (auto& handler : copy) handler(*this, result);
}

void ShellNativeWebView::set_response_timeout(std::chrono::milliseconds bound,
                                              std::function<bool(std::string_view)> applies) {
  response_bound_ = bound;
  timeout_applies_ = std::move(applies);
  // The window's first load may have started before the bound was set.
  if (awaiting_response_ && view && !response_timer_) {
    const char* uri = webkit_web_view_get_uri(view);
    wait_for_response(uri ? uri : "");
  }
}

void ShellNativeWebView::load_started(const char* uri) {
  stop_waiting();
  timed_out_ = false;
  awaiting_response_ = true;
  wait_for_response(uri ? uri : "");
}

void ShellNativeWebView::wait_for_response(std::string_view uri) {
  if (!response_bound_ || !timeout_applies_ || !timeout_applies_(uri)) return;
  response_timer_ = g_timeout_add(guint(std::max<int64_t>(response_bound_->count(), 1)),
                                  on_response_timeout, this);
}

void ShellNativeWebView::stop_waiting() {
  awaiting_response_ = false;
  if (response_timer_) g_source_remove(response_timer_);
  response_timer_ = 0;
}

gboolean ShellNativeWebView::on_response_timeout(gpointer data) {
  auto* self = static_cast<ShellNativeWebView*>(data);
  self->response_timer_ = 0;
  self->awaiting_response_ = false;
  if (self->view) {
    // The engine answers the stop with a cancelled failure, which reports the time-out.
    self->timed_out_ = true;
    webkit_web_view_stop_loading(self->view);
  }
  return G_SOURCE_REMOVE;
}

Status ShellNativeWebView::navigate_to_string(const std::string& html) {
  if (!view) return fail("the web view is gone");
  webkit_web_view_load_html(view, html.c_str(), "about:blank");
  return ok();
}

}  // namespace vorel::shell::gtk
