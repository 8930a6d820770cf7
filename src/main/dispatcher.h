#pragma once
#include <functional>
#include <string_view>

#include "platform/shell/shell.h"

namespace vorel::app {

// The application's page-command handler: true when the name is one of its commands.
bool app_invoke_handler(shell::Invocation inv);
// What is registered with the window shell.
bool invoke_handler_entry(shell::Invocation inv);

// Starts a command's task on the async runtime; nothing waits for it.
void spawn_command_task(std::function<void()> task);

void vorel_app_ready(shell::Invocation inv);
void vorel_gate_open(shell::Invocation inv);
void vorel_gate_show(shell::Invocation inv);

}  // namespace vorel::app
