#pragma once
// How the application's sign-in operations get their context. Every operation builds
// its own, right before it runs; tests hand in a maker with their own vault and server.
#include <filesystem>
#include <functional>

#include "desktop-shell/shared-signin/signout.h"

namespace vorel::app {

using ContextMaker = std::function<signin::SigninContext(std::filesystem::path dir)>;

// vault_ids, the given directory, a 3 s lock wait and a new sign-in HTTP client.
inline signin::SigninContext default_signin_context(std::filesystem::path dir) {
  return signin::signin_context(std::move(dir));
}

// The same for work on the event-loop thread (the state command, the start-up
// restore): its store reads give up after 3 s, so a store that does not answer
// freezes no window for long.
inline signin::SigninContext main_thread_signin_context(std::filesystem::path dir) {
  return signin::signin_context(std::move(dir), signin::kMainThreadVaultReadBound);
}

}  // namespace vorel::app
