#pragma once
// The panel's compiled-in address and what every window's page script is built from.
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace vorel::app {

// "https://" + panel host + "/app/quorvantis?standalone=1&sv=1.0.0.14"
extern const std::string_view DEFAULT_PANEL_URL;
// The maker's domain, of which the panel host is a subdomain.
extern const std::string_view PANEL_DOMAIN;

// True when `address` parses as an absolute URL whose scheme is "https" and whose host,
// serialised, equals the host of the parsed DEFAULT_PANEL_URL. Port, credentials, path,
// query and fragment are not compared.
bool on_panel_host(std::string_view address);

// True when the call comes from the window labelled "main" showing an https page on the
// panel host. Judged on the calling document's own address, never on what the web view
// shows by the time the call is read.
bool is_own_panel_page(const shell::Window& window, std::string_view document_url);

// The injected page script that follows each window's prefix: the speech bridge and
// the launcher scope guard, each self-contained.
std::string panel_init_script();

}  // namespace vorel::app
