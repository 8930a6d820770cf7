#pragma once
// An in-memory window shell for unit tests: windows record the requests made of them,
// every request runs inline, failures can be scripted per operation.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace vorel::testing {

using shell::Json;
using shell::Status;

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label, std::string url = {});

  const std::string& label() const override { return label_; }
  Status show() override { return record("show"); }
  Status set_focus() override { return record("set_focus"); }
  Status close() override;
  Status set_decorations(bool on) override {
    return record(on ? "decorations on" : "decorations off");
  }
  Status maximize() override;
  Status unmaximize() override;
  Status set_fullscreen(bool on) override;
  Status set_inner_size(double width, double height) override;
  Status center() override { return record("center"); }
  std::expected<bool, std::string> is_maximized() override;
  std::expected<std::string, std::string> current_url() override;
  Status navigate(const std::string& url) override;
  Status clear_browsing_data(std::function<void(Status)> done) override;
  Status on_window_event(std::function<void(const shell::WindowEvent&)> listener) override;
  Status with_native_webview(std::function<void(shell::NativeWebView&)> fn) override;

  // Test controls.
  void fail(const std::string& op, std::string text);  // make `op` fail with `text`
  void set_url(std::string url);
  void set_gone();  // the window is gone: everything fails
  // While on, a clear completes only when complete_clears() runs its completions.
  void hold_clears(bool on);
  int complete_clears();  // returns how many it completed
  void fire(const shell::WindowEvent& event);
  std::vector<std::string> calls() const;  // e.g. "show", "set_inner_size 1280x800"
  // Waits until `call` has been requested (by any thread); false when the bound runs out.
  bool wait_for_call(const std::string& call, std::chrono::milliseconds bound);
  void clear_calls();
  bool maximized() const;
  bool fullscreen() const;
  std::pair<double, double> size() const;
  bool closed() const;
  int listeners() const;
  shell::NativeWebView* native() { return native_.get(); }

  // Options given when the window was built (for build_window).
  shell::WindowSpec spec;

 private:
  Status record(std::string call);
  mutable std::mutex mutex_;
  std::condition_variable called_;
  std::string label_;
  std::string url_;
  bool gone_ = false, closed_ = false, maximized_ = false, fullscreen_ = false;
  std::pair<double, double> size_{800, 600};
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<std::function<void(const shell::WindowEvent&)>> listeners_;
  bool hold_clears_ = false;
  std::vector<std::function<void(Status)>> held_clears_;
  std::unique_ptr<shell::NativeWebView> native_;
};

// A native web view that records what the gate hook asks of it.
class FakeNativeWebView : public shell::NativeWebView {
 public:
  void set_builtin_error_page_enabled(bool enabled) override { builtin_error_page = enabled; }
  void add_navigation_completed(
      std::function<void(shell::NativeWebView&, const shell::NavigationResult&)> handler) override {
    handlers.push_back(std::move(handler));
  }
  Status navigate_to_string(const std::string& html) override {
    shown.push_back(html);
    return {};
  }
  void set_response_timeout(std::chrono::milliseconds bound,
                            std::function<bool(std::string_view)> applies) override {
    response_timeout = bound;
    timeout_applies = std::move(applies);
  }
  void complete(const shell::NavigationResult& result) {
    for (auto& h : handlers) h(*this, result);
  }
  bool builtin_error_page = true;
  std::optional<std::chrono::milliseconds> response_timeout;
  std::function<bool(std::string_view)> timeout_applies;
  std::vector<std::function<void(shell::NativeWebView&, const shell::NavigationResult&)>> handlers;
  std::vector<std::string> shown;
};

struct Emitted {
  std::string event;
  Json payload;
};

class FakeApp : public shell::App {
 public:
  FakeApp();
  explicit FakeApp(shell::AppContext context);
  const shell::AppContext& context() const override { return context_; }
  shell::StateRegistry& state() override { return state_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<shell::Window>> windows() override;
  std::expected<std::shared_ptr<shell::Window>, std::string> build_window(
      shell::WindowSpec spec) override;
  Status emit(std::string_view event, const Json& payload) override;
  void exit(int code) override;

  std::shared_ptr<FakeWindow> add_window(std::string label, std::string url = {});
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  std::vector<Emitted> emitted() const;
  std::optional<int> exit_code() const;
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void fail_builds(std::string text) { build_failure_ = std::move(text); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable exited_;
  shell::AppContext context_;
  shell::StateRegistry state_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<Emitted> emitted_;
  std::optional<int> exit_code_;
  std::optional<std::string> build_failure_;
};

// A reply that can be waited for.
class CapturedReply : public shell::ReplySink {
 public:
  void resolve(Json value) override;
  void reject(std::string text) override;
  // Waits for the answer; nullopt on time-out.
  std::optional<std::expected<Json, std::string>> wait(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int answers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::expected<Json, std::string>> result_;
  int answers_ = 0;
};

struct Call {
  shell::Invocation invocation;
  std::shared_ptr<CapturedReply> reply;
};

// Builds an invocation of `command` with JSON `args` from `window` (may be null).
Call make_call(std::string command, Json args, std::shared_ptr<shell::Window> window,
               shell::App* app, std::string url = {});

}  // namespace vorel::testing
