#pragma once
#include "src/main/commands.h"

namespace vorel::app {
// Registers the application-wide update-download slot (holding no download) unless one is.
void register_update_slot(shell::App& app);
void vorel_update_begin(shell::Invocation inv);
void vorel_update_chunk(shell::Invocation inv);
void vorel_update_install(shell::Invocation inv);
}  // namespace vorel::app
