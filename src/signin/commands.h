#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "src/main/commands.h"
#include "src/signin/context.h"

namespace vorel::app {
void vorel_signin_mint(shell::Invocation inv);         // task
void vorel_signin_share(shell::Invocation inv);        // task
void vorel_signin_state(shell::Invocation inv);        // at once
void vorel_signin_forget(shell::Invocation inv);       // task
void vorel_signin_forget_here(shell::Invocation inv);  // task

// The same commands with the context maker handed in; the ones above pass the default.
void signin_mint_command(shell::Invocation inv, ContextMaker make_context);
void signin_share_command(shell::Invocation inv, ContextMaker make_context);
void signin_state_command(shell::Invocation inv, const ContextMaker& make_context);
void signin_forget_command(shell::Invocation inv, ContextMaker make_context);
void signin_forget_here_command(shell::Invocation inv, ContextMaker make_context);

// A blocking task's result: the reply's boolean, or the failure word.
using SigninTaskResult = std::expected<bool, std::string>;

// The blocking bodies. Each builds its context from `dir`, logs one line and gives the
// reply's boolean or the failure word.
SigninTaskResult run_signin_mint(std::string access, std::filesystem::path dir,
                                 const ContextMaker& make_context);
SigninTaskResult run_signin_adopt(std::string ticket, std::filesystem::path dir,
                                  const ContextMaker& make_context);
SigninTaskResult run_signin_forget(std::filesystem::path dir, const ContextMaker& make_context);

// Both forget commands' first step: false at once when sharing is off, else
// run_signin_forget as one blocking-pool task; `then` gets its result, or "worker".
void forget_shared_signin(ContextMaker make_context, std::function<void(SigninTaskResult)> then);
}  // namespace vorel::app
