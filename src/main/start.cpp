#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/base/posix.h"
#include "platform/shell/fatal.h"
#include "src/main/panel.h"
#include "src/main/shell_main.h"

namespace vorel::app {

namespace {

void* startup_thread_main(void* arg) {
  // Named from inside: the thread may be done before its creator could name it.
  pthread_setname_np(pthread_self(), "gen-app-context");
  // An exception must not leave a thread's start function: that would abort the process
  // instead of ending it as every other start-up failure does.
  try {
    (*static_cast<const std::function<void()>*>(arg))();
  } catch (const std::exception& e) {
    shell::fatal(std::string("start-up failed: ") + e.what());
  } catch (...) {
    shell::fatal("start-up failed: unknown exception");
  }
  return nullptr;
}

// The territory of a locale name such as "fa_AF.UTF-8" ("AF"); empty when it has none.
std::string_view territory(std::string_view name) {
  const std::size_t sep = name.find_first_of("_-");
  const std::size_t end = name.find_first_of(".@");
  if (sep == std::string_view::npos || sep > end) return {};
  return name.substr(sep + 1, end == std::string_view::npos ? end : end - sep - 1);
}

}  // namespace

void run_on_startup_thread(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, startup_thread_main,
                                const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0)
    shell::fatal(std::string("unable to create thread with 8MiB stack: ") + posix::errno_text(rc));
  pthread_join(thread, nullptr);
}

std::string choose_start_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::string(DEFAULT_PANEL_URL);
  if (on_panel_host(args[1])) return args[1];
  return std::string(DEFAULT_PANEL_URL);
}

std::string ui_language() {
  // LANGUAGE lists preferences; then the locale categories in their POSIX order.
  std::string value;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  value = value.substr(0, value.find(':'));
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string language = value.substr(0, value.find_first_of("_.@-"));
  // Persian of Afghanistan is Dari.
  if (language == "fa" && territory(value) == "af") return "prs";
  return language;
}

std::string window_title_for_language(std::string_view language_code) {
  if (language_code == "fa")
    return "\u06a9\u0648\u0631\u0648\u0627\u0646 \u062a\u06cc\u0633\u06a9\u0627";
  return "Quorvantis Deck";
}

std::string window_title_for_ui_language() {
  return window_title_for_language(ui_language());
}

void set_env_flag(const char* name) {
  setenv(name, "1", 1);
}

void set_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (std::getenv(name) == nullptr) set_env_flag(name);
}

}  // namespace vorel::app
