#include "src/main/panel.h"

#include "platform/text/quote.h"
#include "platform/url/url.h"
#include "resources/desktop_bridge_js.h"
#include "resources/launcher_guard_js.h"

namespace vorel::app {

namespace {
constexpr char kDefaultPanelUrl[] =
    "https://" VOREL_PANEL_HOST "/app/quorvantis?standalone=1&sv=1.0.0.14";
}  // namespace

const std::string_view DEFAULT_PANEL_URL = kDefaultPanelUrl;
const std::string_view PANEL_DOMAIN = VOREL_PANEL_DOMAIN;

bool on_panel_host(std::string_view address) {
  auto panel = url::parse(DEFAULT_PANEL_URL);
  auto candidate = url::parse(address);
  if (!panel || !candidate) return false;
  if (candidate->scheme != "https") return false;
  if (!candidate->host || !panel->host) return false;
  return candidate->host_serialised() == panel->host_serialised();
}

bool is_own_panel_page(const shell::Window& window, std::string_view document_url) {
  return on_panel_host(document_url) && window.label() == "main";
}

std::string panel_init_script() {
  // The bridge trusts message origins on the maker's domain, a build setting.
  std::string script(resources::desktop_bridge_js);
  constexpr std::string_view kDomainSlot = "\"__VOREL_PANEL_DOMAIN__\"";
  if (auto at = script.find(kDomainSlot); at != std::string::npos)
    script.replace(at, kDomainSlot.size(), text::quote_script_string(PANEL_DOMAIN));
  if (!script.empty() && script.back() != '\n') script += '\n';
  script += resources::launcher_guard_js;
  return script;
}

}  // namespace vorel::app
