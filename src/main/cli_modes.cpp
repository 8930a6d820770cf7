#include "src/main/cli_modes.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "desktop-shell/shared-signin/device.h"
#include "desktop-shell/shared-signin/signout.h"

namespace vorel::app {
namespace {

constexpr std::string_view kStateFlag = "--vorel-signin-state";
constexpr std::string_view kSignoutFlag = "--vorel-signout";

void write_line(std::FILE* stream, std::string_view text) {
  std::string line = "shared sign-in: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

bool has(const std::vector<std::string>& args, std::string_view flag) {
  return std::any_of(args.begin(), args.end(), [flag](const std::string& a) { return a == flag; });
}

}  // namespace

std::optional<CommandLineMode> command_line_mode(const std::vector<std::string>& args) {
  bool signout = has(args, kSignoutFlag);
  if (has(args, kStateFlag)) return CommandLineMode::SigninState;
  if (signout) return CommandLineMode::Signout;
  return std::nullopt;
}

std::optional<int> run_command_line_mode(const std::vector<std::string>& args) {
  auto mode = command_line_mode(args);
  if (!mode) return std::nullopt;

  signin::SigninContext context = signin::signin_context(signin::signin_dir());
  if (*mode == CommandLineMode::SigninState) {
    auto record = signin::read_shared_record(context.vault);
    // A store that cannot be read counts as signed out.
    write_line(stdout, record && *record ? "signed in" : "signed out");
    return 0;
  }

  auto result = signin::shared_sign_out(context);
  if (!result) {
    write_line(stderr, "sign-out failed (" + std::string(result.error().word()) + ")");
    return 2;
  }
  write_line(stdout, *result ? "signed out (record removed)" : "signed out (no record)");
  return 0;
}

}  // namespace vorel::app
