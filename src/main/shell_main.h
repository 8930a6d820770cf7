#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorel::app {

// The start function: reads the command line and the environment itself and never
// returns (a command-line mode or the event loop ends the process).
[[noreturn]] void shell_main();

// The start address for the command line (program path first): the first argument when
// it is an https address on the panel host, exactly as typed; otherwise the panel address.
std::string choose_start_url(const std::vector<std::string>& args);

// "کوروان تیسکا" for a Persian UI language, else "Quorvantis Deck".
std::string window_title_for_ui_language();
std::string window_title_for_language(std::string_view language_code);
// The primary language code of the user's UI language ("fa", "en", ...), from the locale.
std::string ui_language();

void set_env_flag(const char* name);
// Sets each of the two rendering switches to "1" when it is absent.
void set_env_defaults();

}  // namespace vorel::app
