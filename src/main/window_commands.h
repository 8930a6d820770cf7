#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/main/commands.h"

namespace vorel::app {
void vorel_window_ctl(shell::Invocation inv);       // runs as a task
void vorel_open_window(shell::Invocation inv);      // runs as a task
void vorel_open_app_window(shell::Invocation inv);  // runs at once

// The requested title as it is, else the maker's name.
std::string default_window_title(const std::optional<std::string>& requested);
// The built window, or the shell's description of why it could not be built.
std::expected<std::shared_ptr<shell::Window>, std::string> built_window_or_error(
    std::expected<std::shared_ptr<shell::Window>, std::string> built);

// Keeps A-Z, a-z, 0-9, '-' and '_' (at most 48 of them); "vorel-game" when nothing is left.
std::string clean_window_label(const std::optional<std::string>& requested);

struct SizeBounds {
  double default_width, default_height;
  double min_width, max_width, min_height, max_height;
};
inline constexpr SizeBounds kWindowCtlSize{1280, 800, 320, 7680, 240, 4320};
inline constexpr SizeBounds kOpenWindowSize{1280, 800, 480, 7680, 360, 4320};
// The default for an absent value, raised to the lower bound, then lowered to the upper.
std::pair<double, double> clamp_size(std::optional<double> width, std::optional<double> height,
                                     const SizeBounds& bounds);

// The whole injected script of a window opened by page command, or nullopt when the
// panel address does not parse.
std::optional<std::string> opened_window_script();
}  // namespace vorel::app
