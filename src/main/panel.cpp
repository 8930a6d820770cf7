#include "src/main/panel.h"

#include <optional>
#include <utility>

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

namespace {

bool parse_on_panel_host(std::string_view address) {
  static const std::optional<std::string> panel_host = []() -> std::optional<std::string> {
    auto panel = url::parse(DEFAULT_PANEL_URL);
    if (!panel || !panel->host) return std::nullopt;
    return panel->host_serialised();
  }();
  auto candidate = url::parse(address);
  if (!panel_host || !candidate) return false;
  if (candidate->scheme != "https") return false;
  if (!candidate->host) return false;
  return candidate->host_serialised() == *panel_host;
}

}  // namespace

bool on_panel_host(std::string_view address) {
  // A page asks with its own address on every call: the last answer of this thread spares
  // parsing it each time.
  thread_local std::optional<std::pair<std::string, bool>> last;
  if (!last || last->first != address) last.emplace(address, parse_on_panel_host(address));
  return last->second;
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
