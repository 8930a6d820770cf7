#pragma once
// The window shell as the application sees it: windows with web views, the command
// channel's invocations, events, the state registry. Implemented over GTK/WebKitGTK
// (platform/shell/gtk) and by an in-memory fake for unit tests (tests/support).
//
// Threads: every Window and App request may be made from any thread. A request made on
// the main thread runs inline; one made elsewhere is posted to the main loop and waited
// for with a bound. A window that is gone answers every request with a failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/shell/acl.h"
#include "platform/shell/context.h"
#include "platform/shell/json.h"
#include "platform/shell/state.h"
#include "platform/shell/status.h"

namespace vorel::shell {

struct WindowEvent {
  enum class Kind { Focused, Moved, Resized, CloseRequested, Destroyed, Other };
  Kind kind = Kind::Other;
  bool focused = false;  // for Kind::Focused: gained (true) or lost (false)
};

// Outcome of one top-level navigation of a web view's main frame.
struct NavigationResult {
  bool is_success = false;
  bool is_cancelled = false;  // superseded by another load or stopped by policy
  // The server could not be reached: refused, unresolved, broken off, its certificate
  // refused, or no response in time. Not set for loads the engine declines to make (an
  // address it cannot show, an unsupported scheme).
  bool is_unreachable = false;
  int web_error_status = 0;  // the engine's error code
  std::string uri;
};

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};

struct MonitorInfo {
  std::string name;
  Point position;  // logical units
  Size size;
  Point work_position;
  Size work_size;
  double scale_factor = 1;
};

// A snapshot of what the window system says about one window and its web view.
struct WindowInfo {
  std::string title;
  double scale_factor = 1;
  Point inner_position, outer_position;  // logical units, on the screen
  Size inner_size, outer_size;
  Point webview_position;  // in the window
  Size webview_size;
  bool fullscreen = false, minimized = false, maximized = false, focused = false;
  bool decorated = true, resizable = true, closable = true, visible = false, enabled = true;
  bool minimizable = true, maximizable = true, always_on_top = false;
  std::optional<MonitorInfo> monitor;  // the monitor the window is on
};

struct DisplayInfo {
  std::vector<MonitorInfo> monitors;
  std::optional<size_t> primary;  // index into monitors
  std::optional<Point> cursor;    // pointer position, logical units
  std::string theme;              // "light" or "dark"
};

// The native web view of a window, reached on the main thread only.
class NativeWebView {
 public:
  virtual ~NativeWebView() = default;
  virtual void set_builtin_error_page_enabled(bool enabled) = 0;
  // Registers a handler for every finished top-level navigation; never removed.
  virtual void add_navigation_completed(
      std::function<void(NativeWebView&, const NavigationResult&)> handler) = 0;
  // Shows `html` on a blank base: the page carries no origin of a site and no rights.
  virtual Status navigate_to_string(const std::string& html) = 0;
  // From now on, a top-level load whose address `applies` accepts and that has no response
  // within `bound` is stopped and completes as unreachable with the engine's time-out code.
  virtual void set_response_timeout(std::chrono::milliseconds bound,
                                    std::function<bool(std::string_view uri)> applies) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status set_inner_size(double width, double height) = 0;  // logical units
  virtual Status center() = 0;
  virtual std::expected<bool, std::string> is_maximized() = 0;

  // The web view's current address; fails once the web view or its window is gone.
  virtual std::expected<std::string, std::string> current_url() = 0;
  virtual Status navigate(const std::string& url) = 0;
  // Starts clearing every kind of browsing data of the web view's session; `done` runs on
  // the main thread once the clear has completed (with its outcome).
  virtual Status clear_browsing_data(std::function<void(Status)> done) = 0;
  // Window events (focus and the rest), delivered on the main thread.
  virtual Status on_window_event(std::function<void(const WindowEvent&)> listener) = 0;
  // Runs `fn` on the main thread with the native web view.
  virtual Status with_native_webview(std::function<void(NativeWebView&)> fn) = 0;
  // What the window system says about the window now.
  virtual std::expected<WindowInfo, std::string> info() {
    return std::unexpected("window information is not available");
  }
};

struct WindowSpec {
  std::string label;
  // An external address (serialised URL), or, when `app_page` is set, a page of the
  // embedded front end such as "index.html".
  std::string url;
  bool app_page = false;
  std::string title;
  double width = 800, height = 600;  // inner size, logical units
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  // Run in the top frame at document start on every page load, after the page API.
  std::vector<std::string> init_scripts;
};

class App {
 public:
  virtual ~App() = default;
  virtual const AppContext& context() const = 0;
  virtual StateRegistry& state() = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Fails with the shell's text when the label is taken or the window cannot be made.
  virtual std::expected<std::shared_ptr<Window>, std::string> build_window(WindowSpec spec) = 0;
  // Delivers `event` with `payload` to the listeners of every web view.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  // Delivers `event` to the listeners of the web view labelled `label` only.
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) {
    (void)label, (void)event, (void)payload;
    return fail("events to one web view are not supported");
  }
  virtual std::expected<DisplayInfo, std::string> display_info() {
    return std::unexpected("display information is not available");
  }
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};

// One answer per call: a JSON value, or a plain error text.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string text) = 0;
};

class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  void resolve(Json value) const {
    if (sink_) sink_->resolve(std::move(value));
  }
  void reject(std::string text) const {
    if (sink_) sink_->reject(std::move(text));
  }
  const std::shared_ptr<ReplySink>& sink() const { return sink_; }

 private:
  std::shared_ptr<ReplySink> sink_;
};

using RawBytes = std::vector<uint8_t>;

struct Invocation {
  std::string command;
  std::variant<Json, RawBytes> body;  // a JSON object of named arguments, or raw bytes
  Caller caller;
  std::shared_ptr<Window> window;  // null when the calling web view belongs to no window
  App* app = nullptr;              // the running application, lives until the process ends
  Reply reply;
};

// The application's command handler: true when it took the call (and answers it itself),
// false when the name is not its own (the shell then answers that it was not found).
using InvokeHandler = std::function<bool(Invocation)>;
using SetupFn = std::function<Status(App&)>;

// The shell's own texts.
std::string not_found_text(std::string_view command);
std::string not_a_window_text(std::string_view command);

}  // namespace vorel::shell
