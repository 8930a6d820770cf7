#pragma once
// The shared sign-in's part in the setup step.
#include <memory>
#include <string>

#include "platform/shell/shell.h"

namespace vorel::app {

// Before the main window is built: logs "start: off" when sharing is off; otherwise
// restores the shared session and returns its hand-off address, or `start_url` when the
// restore failed. The main window opens on what this returns.
std::string signin_first_address(const std::string& start_url);

// Last in the setup, once the main window exists: when sharing is on, starts the sign-out
// watch for it.
void signin_start_watch(const std::shared_ptr<shell::Window>& main_window,
                        const std::string& start_url);

}  // namespace vorel::app
