#include <cstdlib>

#include "src/main/panel.h"
#include "src/main/shell_main.h"

namespace vorel::app {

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
  value = value.substr(0, value.find_first_of("_.@-"));
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return value;
}

std::string window_title_for_language(std::string_view language_code) {
  if (language_code == "fa") return "\u06a9\u0648\u0631\u0648\u0627\u0646 \u062a\u06cc\u0633\u06a9\u0627";
  return "Quorvantis Deck";
}

std::string window_title_for_ui_language() { return window_title_for_language(ui_language()); }

void set_env_flag(const char* name) { setenv(name, "1", 1); }

void set_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (std::getenv(name) == nullptr) set_env_flag(name);
}

}  // namespace vorel::app
