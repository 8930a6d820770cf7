#include "src/main/error_page.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/text/utf.h"
#include "platform/url/url.h"
#include "resources/gate_page_html.h"

namespace vorel::app {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string gate_status_line(int status) {
  return "کدِ خطا · error " + std::to_string(status);
}

std::string script_string_literal(std::string_view text) {
  std::string out = "\"";
  // UTF-16 code units, so characters beyond the BMP become their surrogate pair.
  for (char16_t unit : text::utf8_to_utf16(text)) {
    const bool plain = unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\' && unit != '<' &&
                       unit != '>' && unit != '&';
    if (plain)
      out += static_cast<char>(unit);
    else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
    }
  }
  out += '"';
  return out;
}

std::string gate_page(std::string_view title, std::string_view status_line,
                      std::string_view start_url) {
  struct Hole {
    std::string_view marker;
    std::string value;
  };
  const Hole holes[] = {
      {"{{title}}", html_escape(title)},
      {"{{status}}", html_escape(status_line)},
      {"{{start_url}}", script_string_literal(start_url)},
  };
  // The template has four holes: the title (twice), the status line and the start address.
  // One pass over it, so nothing inserted is read as a hole again.
  const std::string_view tpl = resources::gate_page_html;
  std::string page;
  page.reserve(tpl.size() + 2 * title.size() + start_url.size() * 6);
  size_t at = 0;
  while (at < tpl.size()) {
    const size_t open = tpl.find("{{", at);
    if (open == std::string_view::npos) break;
    page.append(tpl, at, open - at);
    const Hole* hit = nullptr;
    for (const auto& h : holes)
      if (tpl.substr(open).starts_with(h.marker)) hit = &h;
    if (hit) {
      page += hit->value;
      at = open + hit->marker.size();
    } else {
      page += "{{";
      at = open + 2;
    }
  }
  page.append(tpl.substr(std::min(at, tpl.size())));
  return page;
}

void show_gate_page_on_failure(shell::NativeWebView& view, const shell::NavigationResult& result,
                               const GateState& state) {
  if (result.is_success || result.is_cancelled || !result.is_unreachable) return;
  const std::string page =
      gate_page(state.title, gate_status_line(result.web_error_status), state.start_url);
  (void)view.navigate_to_string(page);
}

void install_gate_hook(shell::NativeWebView& view, std::string title, std::string start_url,
                       std::chrono::milliseconds response_timeout, std::string first_address) {
  view.set_builtin_error_page_enabled(false);
  // Compared in serialised form: the engine reports the address as its URL parser wrote it.
  std::vector<std::string> timed;
  for (const std::string* address : {&start_url, &first_address})
    if (auto parsed = url::parse(*address)) timed.push_back(parsed->href());
  view.set_response_timeout(response_timeout, [timed = std::move(timed)](std::string_view uri) {
    auto parsed = url::parse(uri);
    return parsed && std::ranges::find(timed, parsed->href()) != timed.end();
  });
  auto state = std::make_shared<const GateState>(GateState{std::move(title), std::move(start_url)});
  view.add_navigation_completed(
      [state](shell::NativeWebView& sender, const shell::NavigationResult& result) {
        show_gate_page_on_failure(sender, result, *state);
      });
}

}  // namespace vorel::app
