#include "src/main/shell_main.h"

#include <cstdlib>
#include <optional>

#include "config/app_config.h"
#include "platform/shell/fatal.h"
#include "platform/shell/gtk/application.h"
#include "src/main/cli_modes.h"
#include "src/main/dispatcher.h"
#include "src/main/setup.h"

namespace vorel::app {

namespace {

shell::AppContext build_context_on_startup_thread() {
  config::EmbeddedAssetTable table = config::embedded_asset_table();
  std::optional<shell::AppContext> context;
  run_on_startup_thread([&] { context = config::context_thread_body(std::move(table)); });
  return std::move(*context);
}

}  // namespace

void shell_main(int argc, char** argv, const ShellOptions& options) {
  const std::vector<std::string> args(argv, argv + argc);
  if (auto code = run_command_line_mode(args)) std::exit(*code);
  set_env_defaults();
  const std::string start_url = choose_start_url(args);
  std::string title = window_title_for_ui_language();

  shell::AppContext context = build_context_on_startup_thread();
  auto result = shell::gtk::run_application(
      std::move(context), invoke_handler_entry,
      [title = std::move(title), start_url, timeout = options.response_timeout](shell::App& app) {
        return run_setup(app, title, start_url, timeout);
      });
  if (!result) shell::fatal("error while running vorel desktop shell: " + result.error());
  std::exit(*result);
}

}  // namespace vorel::app
