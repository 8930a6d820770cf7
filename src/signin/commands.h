#pragma once
#include "src/main/commands.h"

namespace vorel::app {
void vorel_signin_mint(shell::Invocation inv);        // task
void vorel_signin_share(shell::Invocation inv);       // task
void vorel_signin_state(shell::Invocation inv);       // at once
void vorel_signin_forget(shell::Invocation inv);      // task
void vorel_signin_forget_here(shell::Invocation inv); // task
}  // namespace vorel::app
