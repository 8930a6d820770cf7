/*
 * Picks the address that the main window opens on and later starts its sign-out watch. Each step
 * asks for itself whether sharing is on.
 */
#include "src/signin/startup.h"

#include "desktop-shell/shared-signin/device.h"
#include "src/signin/log.h"
#include "src/signin/restore.h"
#include "src/signin/watch.h"

namespace vorel::app {

std::string signin_first_address(const std::string& start_url) {
  if (!signin::shared_signin_enabled()) {
    signin_log("start: off");
    return start_url;
  }
  auto handoff = restore_shared_session(start_url);
  // The reason for a failure is already logged by the restore.
  return handoff ? std::move(*handoff) : start_url;
}

void signin_start_watch(const std::shared_ptr<shell::Window>& main_window,
                        const std::string& start_url) {
  if (signin::shared_signin_enabled()) start_signout_watch(main_window, start_url);
}

}  // namespace vorel::app
