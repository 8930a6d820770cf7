/*
 * Plays a window shell in memory, so tests can read back what was asked of windows and the app and
 * wait for replies or an exit code. Requests that act on a window go through record(), which logs
 * them and decides success; the window's state changes only after it succeeds. Each object guards
 * its state with its own non-recursive mutex, so record() must be called without the lock held,
 * and callbacks run after it is released. make_call() pairs an invocation with the captured reply
 * that receives its answer.
 */
#include "tests/support/fake_shell.h"

#include <algorithm>
#include <charconv>

namespace vorel::testing {

namespace {
// Shortest form that reads back as the same number ("1280", "1000.5").
std::string number_text(double v) {
  // The longest shortest-form double has 24 characters, such as -2.2250738585072014e-308, so 32
  // bytes suffice and the error code needs no check. to_chars writes no terminator, hence the
  // string built from a range.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}
}  // namespace

FakeWindow::FakeWindow(std::string label, std::string url)
    : label_(std::move(label)),
      url_(std::move(url)),
      native_(std::make_unique<FakeNativeWebView>()) {}

Status FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  // A gone window fails before logging, so the request leaves no trace in calls().
  if (gone_) return std::unexpected("window " + label_ + " is gone");
  // Failures are keyed by the text before the first space: "set_inner_size 1280x800" looks up
  // "set_inner_size". With no space, find gives npos and the whole call is the key.
  std::string op = call.substr(0, call.find(' '));
  // Logged before the failure lookup, so a request with a scripted failure still shows in calls()
  // and wakes wait_for_call().
  calls_.push_back(call);
  called_.notify_all();
  if (auto it = failures_.find(op); it != failures_.end()) return std::unexpected(it->second);
  return {};
}

// A closed window is not a gone one: later requests still succeed, but FakeApp::fake_window() no
// longer finds it. The log entry and the flag are set under separate locks, so another thread may
// see the call before closed() turns true.
Status FakeWindow::close() {
  auto s = record("close");
  if (s) {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  return s;
}

Status FakeWindow::maximize() {
  auto s = record("maximize");
  if (s) {
    std::lock_guard lock(mutex_);
    maximized_ = true;
  }
  return s;
}

Status FakeWindow::unmaximize() {
  auto s = record("unmaximize");
  if (s) {
    std::lock_guard lock(mutex_);
    maximized_ = false;
  }
  return s;
}

Status FakeWindow::set_fullscreen(bool on) {
  auto s = record(on ? "set_fullscreen on" : "set_fullscreen off");
  if (s) {
    std::lock_guard lock(mutex_);
    fullscreen_ = on;
  }
  return s;
}

Status FakeWindow::set_inner_size(double width, double height) {
  auto s = record("set_inner_size " + number_text(width) + "x" + number_text(height));
  if (s) {
    std::lock_guard lock(mutex_);
    size_ = {width, height};
  }
  return s;
}

// Queries are not logged, and this one ignores failures set with fail(); only a gone window makes
// it fail.
std::expected<bool, std::string> FakeWindow::is_maximized() {
  std::lock_guard lock(mutex_);
  if (gone_) return std::unexpected("window " + label_ + " is gone");
  return maximized_;
}

std::expected<std::string, std::string> FakeWindow::current_url() {
  std::lock_guard lock(mutex_);
  if (gone_) return std::unexpected("window " + label_ + " is gone");
  // This query skips record(), so it looks up its scripted failure itself.
  if (auto it = failures_.find("current_url"); it != failures_.end())
    return std::unexpected(it->second);
  return url_;
}

Status FakeWindow::navigate(const std::string& url) {
  auto s = record("navigate " + url);
  if (s) {
    std::lock_guard lock(mutex_);
    url_ = url;
  }
  return s;
}

Status FakeWindow::clear_browsing_data(std::function<void(Status)> done) {
  auto s = record("clear_browsing_data");
  // On failure done is never called; the caller learns of it from the returned status alone.
  if (!s || !done) return s;
  {
    std::lock_guard lock(mutex_);
    if (hold_clears_) {
      held_clears_.push_back(std::move(done));
      return s;
    }
  }
  // Runs with the lock released, so the completion may call back into this window.
  done({});
  return s;
}

// Compares the whole logged text, so "set_fullscreen on" matches but "set_fullscreen" does not. A
// call already in the log counts at once, unless clear_calls() has removed it.
bool FakeWindow::wait_for_call(const std::string& call, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return called_.wait_for(
      lock, bound, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
}

// Turning this off does not run completions already held; they still wait for complete_clears().
void FakeWindow::hold_clears(bool on) {
  std::lock_guard lock(mutex_);
  hold_clears_ = on;
}

int FakeWindow::complete_clears() {
  std::vector<std::function<void(Status)>> held;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the queue under the lock, so each completion runs once. A clear started by
    // one of them while holding is on waits for the next complete_clears().
    held.swap(held_clears_);
  }
  for (auto& done : held) done({});
  return static_cast<int>(held.size());
}

Status FakeWindow::on_window_event(std::function<void(const shell::WindowEvent&)> listener) {
  auto s = record("on_window_event");
  if (s) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  return s;
}

Status FakeWindow::with_native_webview(std::function<void(shell::NativeWebView&)> fn) {
  auto s = record("with_native_webview");
  if (s) fn(*native_);
  return s;
}

void FakeWindow::fail(const std::string& op, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(text);
}

void FakeWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void FakeWindow::set_gone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
}

void FakeWindow::fire(const shell::WindowEvent& event) {
  std::vector<std::function<void(const shell::WindowEvent&)>> copy;
  {
    std::lock_guard lock(mutex_);
    // Listeners run from a copy without the lock, so they may use the window. One added during the
    // event first hears the next.
    copy = listeners_;
  }
  for (auto& l : copy) l(event);
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeWindow::maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}

bool FakeWindow::fullscreen() const {
  std::lock_guard lock(mutex_);
  return fullscreen_;
}

std::pair<double, double> FakeWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

bool FakeWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int FakeWindow::listeners() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(listeners_.size());
}

FakeApp::FakeApp() = default;
FakeApp::FakeApp(shell::AppContext context) : context_(std::move(context)) {}

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Takes each window's lock, through closed(), while holding the app's; window code must not take
  // them in the opposite order.
  for (auto& w : windows_)
    if (w->label() == label && !w->closed()) return w;
  return nullptr;
}

std::vector<std::shared_ptr<shell::Window>> FakeApp::windows() {
  std::lock_guard lock(mutex_);
  // Closed windows are included here, unlike in get_window().
  return {windows_.begin(), windows_.end()};
}

std::expected<std::shared_ptr<shell::Window>, std::string> FakeApp::build_window(
    shell::WindowSpec spec) {
  if (build_failure_) return std::unexpected(*build_failure_);
  // Closed windows are not found, so their labels can be used again.
  if (fake_window(spec.label))
    return std::unexpected("a window with label `" + spec.label + "` already exists");
  auto w = add_window(spec.label, spec.url);
  // Size and maximized state are set through the ordinary requests, then the log is cleared, so
  // calls() starts with what happens after the build.
  w->set_inner_size(spec.width, spec.height);
  if (spec.maximized) w->maximize();
  w->clear_calls();
  w->spec = std::move(spec);
  return w;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, std::string url) {
  auto w = std::make_shared<FakeWindow>(std::move(label), std::move(url));
  std::lock_guard lock(mutex_);
  windows_.push_back(w);
  return w;
}

Status FakeApp::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(event), payload});
  return {};
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(0) followed by exit(1) leaves 0.
  if (!exit_code_) exit_code_ = code;
  exited_.notify_all();
}

std::vector<Emitted> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<int> FakeApp::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  exited_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

void CapturedReply::resolve(Json value) {
  std::lock_guard lock(mutex_);
  // Only the first answer is kept, but each one is counted: a resolve followed by a reject leaves
  // the value in place and answers() at 2.
  if (!result_) result_ = std::move(value);
  ++answers_;
  cv_.notify_all();
}

void CapturedReply::reject(std::string text) {
  std::lock_guard lock(mutex_);
  if (!result_) result_ = std::unexpected(std::move(text));
  ++answers_;
  cv_.notify_all();
}

std::optional<std::expected<Json, std::string>> CapturedReply::wait(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return result_.has_value(); });
  return result_;
}

int CapturedReply::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

Call make_call(std::string command, Json args, std::shared_ptr<shell::Window> window,
               shell::App* app, std::string url) {
  auto reply = std::make_shared<CapturedReply>();
  shell::Invocation inv;
  inv.command = std::move(command);
  inv.body = std::move(args);
  if (window) {
    inv.caller.window_label = window->label();
    inv.caller.webview_label = window->label();
    // An explicit url wins over the window's own. If the window cannot give one, the caller's URL
    // stays empty.
    if (url.empty())
      if (auto u = window->current_url()) url = *u;
  }
  inv.caller.url = url;
  // Moved only now, because the labels and the URL above are read from it.
  inv.window = std::move(window);
  inv.app = app;
  inv.reply = shell::Reply(reply);
  return {std::move(inv), reply};
}

}  // namespace vorel::testing
