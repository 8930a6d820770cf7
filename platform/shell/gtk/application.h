#pragma once
// The window shell over GTK 3 and WebKitGTK.
#include <expected>
#include <string>

#include "platform/shell/context.h"
#include "platform/shell/shell.h"

namespace vorel::shell::gtk {

// Builds the application from `context`, runs `setup` once on the main thread before the
// loop dispatches window events, then runs the main loop. Returns 0 when the last window
// has closed, the code given to App::exit, or the description of a failure to start
// (GTK, the web engine, or a failed setup).
std::expected<int, std::string> run_application(AppContext context, InvokeHandler handler,
                                                SetupFn setup);

}  // namespace vorel::shell::gtk
