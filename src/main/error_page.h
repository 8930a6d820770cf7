#pragma once
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace vorel::app {
// Installs the error page on the main window's native web view (main thread).
void install_gate_hook(shell::NativeWebView& view, std::string title, std::string start_url);

// What the hook keeps for as long as the web view does.
struct GateState {
  std::string title;
  std::string start_url;
};

// Shows the gate page in place of a failed top-level load; successes and cancelled
// loads leave the view alone.
void show_gate_page_on_failure(shell::NativeWebView& view, const shell::NavigationResult& result,
                               const GateState& state);

// Pure pieces of the page, exposed for tests.
std::string html_escape(std::string_view text);
std::string gate_status_line(int status);
// A double-quoted script literal whose value is `text` and that nothing in `text` can end,
// neither the literal nor the script element around it: pure ASCII, with '<', '>', '&',
// the double quote, backslash, controls and every non-ASCII character as \uXXXX escapes.
std::string script_string_literal(std::string_view text);
std::string gate_page(std::string_view title, std::string_view status_line,
                      std::string_view start_url);
}  // namespace vorel::app
