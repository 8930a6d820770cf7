#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"
#include "src/main/error_page.h"

namespace vorel::app {

// The setup step: registers the update slot, chooses the first address, reads the boot
// language and creates the main window, then hooks the error page and the sign-out watch.
// `response_timeout` bounds the main window's wait for the server (see install_gate_hook).
shell::Status run_setup(shell::App& app, const std::string& title, const std::string& start_url,
                        std::chrono::milliseconds response_timeout = kResponseTimeout);

// The registry keys to query for the installer's language, in the order they are tried.
std::vector<std::string> boot_language_keys(const std::optional<std::string>& bundle_publisher,
                                            std::string_view identifier,
                                            const std::optional<std::string>& product_name);

// What one `reg query` output says: nothing (try the next key), or the language, which
// ends the search ("fa", "en", "ar" or "").
std::optional<std::string> boot_language_from_reg_output(std::string_view output);

// Runs `reg` for each key until one answers with a number.
std::string read_boot_language(const std::vector<std::string>& keys);

// Two lines that set window.__VL_PANEL_URL to the start address and window.__VL_BOOT_LANG
// to the boot language, each value written as a script string literal
// (text::quote_script_string).
std::string main_script_prefix(std::string_view start_url, std::string_view boot_language);

}  // namespace vorel::app
