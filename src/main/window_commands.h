#pragma once
#include "src/main/commands.h"

namespace vorel::app {
void vorel_window_ctl(shell::Invocation inv);      // runs as a task
void vorel_open_window(shell::Invocation inv);     // runs as a task
void vorel_open_app_window(shell::Invocation inv); // runs at once
}  // namespace vorel::app
