#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace vorel::app {
// How long a load of the start address waits for the server's response before the load is
// stopped and the gate page shown: a server that takes the connection and never answers
// would otherwise leave the window blank for good.
inline constexpr std::chrono::milliseconds kResponseTimeout = std::chrono::seconds(30);

// Installs the error page on the main window's native web view (main thread). Loads of the
// start address, and of `first_address` (the window's first, when it stands in for the
// start address), wait at most `response_timeout` for a response.
void install_gate_hook(shell::NativeWebView& view, std::string title, std::string start_url,
                       std::chrono::milliseconds response_timeout = kResponseTimeout,
                       std::string first_address = {});

// What the hook keeps for as long as the web view does.
struct GateState {
  std::string title;
  std::string start_url;
};

// Shows the gate page in place of a top-level load that could not reach the server; every
// other outcome (success, cancellation, an address the engine will not show) leaves the
// view as it is.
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
