#include "src/main/setup.h"

#include <charconv>

#include "platform/process/process.h"
#include "platform/shell/fatal.h"
#include "platform/text/quote.h"
#include "platform/text/utf.h"
#include "platform/url/url.h"
#include "src/main/error_page.h"
#include "src/main/panel.h"
#include "src/main/shell_main.h"
#include "src/main/update.h"
#include "src/signin/startup.h"

namespace vorel::app {

namespace {

bool starts_with_http(std::string_view s) {
  return s.size() >= 4 && s.substr(0, 4) == "http";
}

}  // namespace

std::vector<std::string> boot_language_keys(const std::optional<std::string>& bundle_publisher,
                                            std::string_view identifier,
                                            const std::optional<std::string>& product_name) {
  const std::string b = product_name.value_or("");
  std::vector<std::string> candidates;
  if (bundle_publisher) candidates.push_back(*bundle_publisher);
  if (auto dot = identifier.find('.'); dot != std::string_view::npos) {
    std::string_view rest = identifier.substr(dot + 1);
    candidates.emplace_back(rest.substr(0, rest.find('.')));
  }
  std::vector<std::string> keys;
  for (const auto& a : candidates) keys.push_back("HKCU\\Software\\" + a + "\\" + b);
  return keys;
}

std::optional<std::string> boot_language_from_reg_output(std::string_view output) {
  const std::string text = text::sanitize_utf8(output);
  const auto tokens = text::split_white_space(text);
  if (tokens.empty()) return std::nullopt;
  std::string_view token = tokens.back();
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  for (char c : token)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  switch (value & 0x3ff) {
    case 0x29:
      return "fa";
    case 0x09:
      return "en";
    case 0x01:
      return "ar";
    default:
      return "";
  }
}

std::string read_boot_language(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    process::Command cmd{"reg",
                         {"query", key, "/v", "Installer Language"},
                         process::Stdio::Null,
                         process::Stdio::Capture,
                         process::Stdio::Capture};
    auto out = process::run(cmd);
    if (!out) continue;
    if (auto lang = boot_language_from_reg_output(out->out)) return *lang;
  }
  return "";
}

std::string main_script_prefix(std::string_view start_url, std::string_view boot_language) {
  std::string s = "window.__VL_PANEL_URL=";
  s += text::quote_script_string(start_url);
  s += ";\nwindow.__VL_BOOT_LANG=";
  s += text::quote_script_string(boot_language);
  s += ";\n";
  return s;
}

shell::Status run_setup(shell::App& app, const std::string& title, const std::string& start_url,
                        std::chrono::milliseconds response_timeout) {
  register_update_slot(app);

  const std::string candidate = signin_first_address(start_url);

  shell::WindowSpec spec;
  if (starts_with_http(candidate)) {
    auto parsed = url::parse(candidate);
    if (!parsed) shell::fatal("invalid start address: " + parsed.error());
    spec.url = parsed->href();
  } else {
    spec.app_page = true;
    spec.url = "index.html";
  }

  const auto& config = app.context().config;
  const std::string boot_language = read_boot_language(
      boot_language_keys(config.bundle_publisher, config.identifier, config.product_name));

  spec.label = "main";
  spec.title = title;
  spec.width = 1280;
  spec.height = 800;
  spec.min_size = std::pair{480.0, 360.0};
  spec.maximized = true;
  spec.visible = true;
  spec.init_scripts = {main_script_prefix(start_url, boot_language) + panel_init_script()};
  const std::string first_address = spec.app_page ? std::string() : spec.url;
  auto window = app.build_window(std::move(spec));
  if (!window) return std::unexpected(window.error());

  if (starts_with_http(start_url)) {
    (void)(*window)->with_native_webview([title = window_title_for_ui_language(), url = start_url,
                                          response_timeout,
                                          first_address](shell::NativeWebView& view) {
      install_gate_hook(view, title, url, response_timeout, first_address);
    });
  }

  signin_start_watch(*window, start_url);
  return {};
}

}  // namespace vorel::app
