#pragma once
// The shared sign-in's part in the setup step.
#include <memory>
#include <string>

#include "platform/shell/shell.h"

namespace vorel::app {

// Setup step 2: logs "start: off" when sharing is off; otherwise restores the shared
// session and returns its hand-off address, or `start_url` when the restore failed.
std::string signin_first_address(const std::string& start_url);

// Setup step 7: when sharing is on, starts the sign-out watch for the main window.
void signin_start_watch(const std::shared_ptr<shell::Window>& main_window,
                        const std::string& start_url);

}  // namespace vorel::app
