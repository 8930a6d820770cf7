#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/main/error_page.h"

namespace vorel::app {

// What a build of the program may set apart from the command line and the environment.
struct ShellOptions {
  // How long the main window waits for the server's response to a load of the start
  // address before it shows the error page.
  std::chrono::milliseconds response_timeout = kResponseTimeout;
};

// The start function, given main's arguments: never returns (a command-line mode or the
// event loop ends the process).
[[noreturn]] void shell_main(int argc, char** argv, const ShellOptions& options = {});

// Runs `body` on the start-up thread (8 MiB of stack) and waits for it. When the thread
// cannot be made, or `body` lets an exception out, the process ends as a fatal error.
void run_on_startup_thread(const std::function<void()>& body);

// The start address for the command line (program path first): the first argument when
// it is an https address on the panel host, exactly as typed; otherwise the panel address.
std::string choose_start_url(const std::vector<std::string>& args);

// "کوروان تیسکا" for a Persian UI language, else "Quorvantis Deck" (Dari included).
std::string window_title_for_ui_language();
std::string window_title_for_language(std::string_view language_code);
// The primary language code of the user's UI language ("fa", "en", ...), from the locale;
// Persian as written in Afghanistan ("fa_AF") is Dari, "prs".
std::string ui_language();

void set_env_flag(const char* name);
// Sets each of the two rendering switches to "1" when it is absent.
void set_env_defaults();

}  // namespace vorel::app
