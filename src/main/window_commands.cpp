#include "src/main/window_commands.h"

#include <algorithm>

#include "platform/process/process.h"
#include "platform/shell/args.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"
#include "src/main/panel.h"

namespace vorel::app {

namespace {

constexpr size_t kMaxLabelLength = 48;

bool label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

double clamp_one(std::optional<double> value, double fallback, double lo, double hi) {
  return std::min(std::max(value.value_or(fallback), lo), hi);
}

// Null when the window request succeeded, else its failure text.
void answer(const shell::Invocation& inv, const shell::Status& status) {
  if (status)
    inv.reply.resolve(nullptr);
  else
    inv.reply.reject(status.error());
}

}  // namespace

std::string default_window_title(const std::optional<std::string>& requested) {
  return requested ? *requested : std::string("ورل");
}

std::expected<std::shared_ptr<shell::Window>, std::string> built_window_or_error(
    std::expected<std::shared_ptr<shell::Window>, std::string> built) {
  if (built && !*built) return std::unexpected(std::string("the window could not be built"));
  return built;
}

std::string clean_window_label(const std::optional<std::string>& requested) {
  std::string label;
  if (requested) {
    for (char c : *requested) {
      if (label.size() == kMaxLabelLength) break;
      if (label_char(c)) label += c;
    }
  }
  return label.empty() ? std::string("vorel-game") : label;
}

std::pair<double, double> clamp_size(std::optional<double> width, std::optional<double> height,
                                     const SizeBounds& b) {
  return {clamp_one(width, b.default_width, b.min_width, b.max_width),
          clamp_one(height, b.default_height, b.min_height, b.max_height)};
}

std::optional<std::string> opened_window_script() {
  auto panel = url::parse(DEFAULT_PANEL_URL);
  if (!panel) return std::nullopt;
  return "window.__VL_PANEL_URL=" + text::quote_script_string(panel->href()) + ";\n" +
         panel_init_script();
}

void vorel_window_ctl(shell::Invocation inv) {
  namespace args = shell::args;
  auto window = args::calling_window(inv);
  if (!window) return inv.reply.reject(window.error());
  auto op = args::required_string(inv, "op");
  if (!op) return inv.reply.reject(op.error());
  auto width = args::optional_number(inv, "width");
  if (!width) return inv.reply.reject(width.error());
  auto height = args::optional_number(inv, "height");
  if (!height) return inv.reply.reject(height.error());

  shell::Window& w = **window;
  if (*op == "size") {
    (void)w.set_fullscreen(false);
    (void)w.unmaximize();
    auto [x, y] = clamp_size(*width, *height, kWindowCtlSize);
    if (auto sized = w.set_inner_size(x, y); !sized) return inv.reply.reject(sized.error());
    (void)w.center();
    return inv.reply.resolve(nullptr);
  }
  if (*op == "close") return answer(inv, w.close());
  if (*op == "front") {
    (void)w.show();
    return answer(inv, w.set_focus());
  }
  if (*op == "framed") return answer(inv, w.set_decorations(true));
  if (*op == "frameless") return answer(inv, w.set_decorations(false));
  if (*op == "maximize") return answer(inv, w.maximize());
  if (*op == "fullscreen") return answer(inv, w.set_fullscreen(true));
  inv.reply.reject("vorel_window_ctl: unknown op");
}

void vorel_open_window(shell::Invocation inv) {
  namespace args = shell::args;
  shell::App& app = args::application(inv);
  auto address = args::required_string(inv, "url");
  if (!address) return inv.reply.reject(address.error());
  auto width = args::optional_number(inv, "width");
  if (!width) return inv.reply.reject(width.error());
  auto height = args::optional_number(inv, "height");
  if (!height) return inv.reply.reject(height.error());
  auto label = args::optional_string(inv, "label");
  if (!label) return inv.reply.reject(label.error());
  auto title = args::optional_string(inv, "title");
  if (!title) return inv.reply.reject(title.error());

  auto script = opened_window_script();
  if (!script) return inv.reply.reject("vorel_open_window: no panel address");
  auto parsed = url::parse(*address);
  if (!parsed) return inv.reply.reject("vorel_open_window: bad address");
  if (!on_panel_host(*address)) return inv.reply.reject("vorel_open_window: foreign host refused");

  const std::string cleaned = clean_window_label(*label);
  if (auto open = app.get_window(cleaned)) {
    // An open label is only brought forward; its page, size and title stay.
    (void)open->show();
    (void)open->set_focus();
    return inv.reply.resolve(nullptr);
  }

  shell::WindowSpec spec;
  spec.label = cleaned;
  spec.url = parsed->href();
  spec.title = default_window_title(*title);
  std::tie(spec.width, spec.height) = clamp_size(*width, *height, kOpenWindowSize);
  spec.focused = true;
  spec.init_scripts = {std::move(*script)};
  auto built = built_window_or_error(app.build_window(std::move(spec)));
  if (!built) return inv.reply.reject(built.error());
  (void)(*built)->set_focus();
  inv.reply.resolve(nullptr);
}

void vorel_open_app_window(shell::Invocation inv) {
  auto address = shell::args::required_string(inv, "url");
  if (!address) return inv.reply.reject(address.error());
  if (!url::parse(DEFAULT_PANEL_URL))
    return inv.reply.reject("vorel_open_app_window: no panel address");
  auto parsed = url::parse(*address);
  if (!parsed) return inv.reply.reject("bad address");
  if (!on_panel_host(*address)) return inv.reply.reject("foreign host refused");

  auto self = process::current_executable_path();
  if (!self) return inv.reply.reject(self.error());
  // The child inherits our streams and is reaped in the background; we keep nothing of it.
  process::Command child{*self, {parsed->href()}};
  if (auto started = process::spawn_detached(child); !started)
    return inv.reply.reject(started.error());
  inv.reply.resolve(nullptr);
}

}  // namespace vorel::app
