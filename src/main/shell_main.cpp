#include "src/main/shell_main.h"

#include <pthread.h>
#include <string.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "config/app_config.h"
#include "platform/shell/fatal.h"
#include "platform/shell/gtk/application.h"
#include "src/main/cli_modes.h"
#include "src/main/dispatcher.h"
#include "src/main/setup.h"

namespace vorel::app {

namespace {

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

struct ContextThread {
  config::EmbeddedAssetTable table;
  std::optional<shell::AppContext> context;
};

void* context_thread_main(void* arg) {
  // Named from inside: the thread may be done before its creator could name it.
  pthread_setname_np(pthread_self(), "gen-app-context");
  auto* job = static_cast<ContextThread*>(arg);
  job->context = config::context_thread_body(std::move(job->table));
  return nullptr;
}

shell::AppContext build_context_on_startup_thread() {
  ContextThread job{config::embedded_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    shell::fatal(std::string("unable to create thread with 8MiB stack: ") + strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void shell_main() {
  const std::vector<std::string> args = command_line();
  if (auto code = run_command_line_mode(args)) std::exit(*code);
  set_env_defaults();
  const std::string start_url = choose_start_url(args);
  std::string title = window_title_for_ui_language();

  shell::AppContext context = build_context_on_startup_thread();
  auto result = shell::gtk::run_application(std::move(context), invoke_handler_entry,
                                            [title = std::move(title), start_url](shell::App& app) {
                                              return run_setup(app, title, start_url);
                                            });
  if (!result) shell::fatal("error while running vorel desktop shell: " + result.error());
  std::exit(*result);
}

}  // namespace vorel::app
