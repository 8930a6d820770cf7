#pragma once
#include <string>

#include "platform/shell/shell.h"

namespace vorel::app {
// Installs the error page on the main window's native web view (main thread).
void install_gate_hook(shell::NativeWebView& view, std::string title, std::string start_url);
}  // namespace vorel::app
