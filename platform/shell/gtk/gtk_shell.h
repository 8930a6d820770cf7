#pragma once
// Internal to the GTK backend: the application and its windows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/free_with.h"
#include "platform/shell/channel.h"
#include "platform/shell/events.h"
#include "platform/shell/shell.h"

namespace vorel::shell::gtk {

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GCharPtr = Owned<char, g_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;

class ShellApp;

MonitorInfo monitor_info(GdkMonitor* monitor);

// The window's web view as the application's hooks see it (main thread only).
class ShellNativeWebView final : public NativeWebView {
 public:
  ~ShellNativeWebView() override { stop_waiting(); }
  void set_builtin_error_page_enabled(bool enabled) override { builtin_error_page_ = enabled; }
  bool builtin_error_page_enabled() const { return builtin_error_page_; }
  void add_navigation_completed(
      std::function<void(NativeWebView&, const NavigationResult&)> handler) override {
    handlers_.push_back(std::move(handler));
  }
  Status navigate_to_string(const std::string& html) override;
  void set_response_timeout(std::chrono::milliseconds bound,
                            std::function<bool(std::string_view)> applies) override;

  WebKitWebView* view = nullptr;
  bool failed_this_load = false;
  void completed(const NavigationResult& result);

  // The top-level load's progress, from the window's signals.
  void load_started(const char* uri);
  void stop_waiting();  // a response came, the load ended, or the view is gone
  // Whether the load that just failed was stopped for want of a response; clears it.
  bool take_timed_out() { return std::exchange(timed_out_, false); }

 private:
  void wait_for_response(std::string_view uri);
  static gboolean on_response_timeout(gpointer self);

  bool builtin_error_page_ = true;
  std::vector<std::function<void(NativeWebView&, const NavigationResult&)>> handlers_;
  std::optional<std::chrono::milliseconds> response_bound_;
  std::function<bool(std::string_view)> timeout_applies_;
  bool awaiting_response_ = false;
  guint response_timer_ = 0;
  bool timed_out_ = false;
};

class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(ShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  // Creates the GTK window and web view; main thread.
  Status create(const WindowSpec& spec);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status set_focus() override;
  Status close() override;
  Status set_decorations(bool on) override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_fullscreen(bool on) override;
  Status set_inner_size(double width, double height) override;
  Status center() override;
  std::expected<bool, std::string> is_maximized() override;
  std::expected<std::string, std::string> current_url() override;
  Status navigate(const std::string& url) override;
  Status clear_browsing_data(std::function<void(Status)> done) override;
  Status on_window_event(std::function<void(const WindowEvent&)> listener) override;
  Status with_native_webview(std::function<void(NativeWebView&)> fn) override;
  std::expected<WindowInfo, std::string> info() override;

  // Main thread only: the web view, null once the window is gone.
  WebKitWebView* view() const { return view_; }
  // Runs `script` in the bridge's world of the current document.
  void run_in_bridge(const std::string& script);

 private:
  // Runs `fn` on the main thread with the live window, or fails when it is gone.
  template <class F>
  auto on_live(F fn) -> std::invoke_result_t<F>;
  std::string gone_text() const;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void fire(const WindowEvent& event);

  ShellApp& app_;
  const std::string label_;
  // Main thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> ucm_;
  std::string document_key_;  // of the document the web view shows now
  ShellNativeWebView native_;
  std::vector<std::function<void(const WindowEvent&)>> listeners_;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
  std::optional<std::pair<int, int>> requested_size_;  // asked for, not yet configured
};

class ShellApp final : public App {
 public:
  ShellApp(AppContext context, InvokeHandler handler);

  // Main thread: GTK is initialised already.
  Status start();
  // Runs the loop until the last window closes or exit() is called.
  int run();

  const AppContext& context() const override { return context_; }
  StateRegistry& state() override { return state_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::expected<std::shared_ptr<Window>, std::string> build_window(WindowSpec spec) override;
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::expected<DisplayInfo, std::string> display_info() override;
  void exit(int code) override;

  // For the windows, main thread.
  WebKitWebContext* web_context() const { return web_context_; }
  GdkPixbuf* icon() const { return icon_.get(); }
  const Channel& channel() const { return *channel_; }
  EventHub& hub() { return hub_; }
  void window_gone(const std::string& label);
  // Serves a request of the local scheme from the embedded front end.
  void serve_local(WebKitURISchemeRequest* request);

 private:
  void deliver(std::string_view only_label, std::string_view event, const Json& payload);
  void quit();

  AppContext context_;
  StateRegistry state_;
  EventHub hub_;
  std::unique_ptr<Channel> channel_;
  WebKitWebContext* web_context_ = nullptr;  // lives as long as the process
  GObjectPtr<GdkPixbuf> icon_;
  GMainLoop* loop_ = nullptr;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ShellWindow>> windows_;  // in creation order
  std::optional<int> exit_code_;
};

}  // namespace vorel::shell::gtk
