#include "src/main/dispatcher.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/runtime/runtime.h"
#include "platform/shell/args.h"
#include "src/main/panel.h"
#include "src/main/speech.h"
#include "src/main/update.h"
#include "src/main/window_commands.h"
#include "src/signin/commands.h"

namespace vorel::app {

namespace {

enum class Runs { AtOnce, Task };

struct Route {
  std::string_view name;
  Runs runs;
  void (*body)(shell::Invocation);
};

constexpr Route kRoutes[] = {
    {"tts_available", Runs::AtOnce, tts_available},
    {"tts_speak", Runs::AtOnce, tts_speak},
    {"tts_stop", Runs::AtOnce, tts_stop},
    {"vorel_app_ready", Runs::AtOnce, vorel_app_ready},
    {"vorel_gate_open", Runs::AtOnce, vorel_gate_open},
    {"vorel_gate_show", Runs::AtOnce, vorel_gate_show},
    {"vorel_window_ctl", Runs::Task, vorel_window_ctl},
    {"vorel_open_window", Runs::Task, vorel_open_window},
    {"vorel_open_app_window", Runs::AtOnce, vorel_open_app_window},
    {"vorel_signin_mint", Runs::Task, vorel_signin_mint},
    {"vorel_signin_share", Runs::Task, vorel_signin_share},
    {"vorel_signin_state", Runs::AtOnce, vorel_signin_state},
    {"vorel_signin_forget", Runs::Task, vorel_signin_forget},
    {"vorel_signin_forget_here", Runs::Task, vorel_signin_forget_here},
    {"vorel_update_begin", Runs::AtOnce, vorel_update_begin},
    {"vorel_update_chunk", Runs::AtOnce, vorel_update_chunk},
    {"vorel_update_install", Runs::AtOnce, vorel_update_install},
};

// Lengths of the shortest and longest route name: a name outside them is refused before
// the table is searched.
constexpr std::pair<std::size_t, std::size_t> kNameLengths = [] {
  std::size_t shortest = kRoutes[0].name.size(), longest = shortest;
  for (const Route& route : kRoutes) {
    shortest = std::min(shortest, route.name.size());
    longest = std::max(longest, route.name.size());
  }
  return std::pair{shortest, longest};
}();

// Shared by the gate commands and app-ready: read the window, check the page.
std::shared_ptr<shell::Window> own_page_window(const shell::Invocation& inv,
                                               std::string_view refusal) {
  auto window = shell::args::calling_window(inv);
  if (!window) {
    inv.reply.reject(window.error());
    return nullptr;
  }
  if (!is_own_panel_page(**window, inv.caller.url)) {
    inv.reply.reject(std::string(refusal));
    return nullptr;
  }
  return *window;
}

void gate(shell::Invocation inv) {
  auto window = own_page_window(inv, "gate: not the application's own page");
  if (!window) return;
  if (auto shown = window->show(); !shown) {
    inv.reply.reject(shown.error());
    return;
  }
  inv.reply.resolve(nullptr);
}

}  // namespace

void spawn_command_task(std::function<void()> task) {
  runtime::Runtime::global().spawn(std::move(task));
}

void vorel_app_ready(shell::Invocation inv) {
  if (!own_page_window(inv, "ready: not the application's own page")) return;
  inv.reply.resolve(nullptr);
}

void vorel_gate_open(shell::Invocation inv) {
  gate(std::move(inv));
}
void vorel_gate_show(shell::Invocation inv) {
  gate(std::move(inv));
}

bool app_invoke_handler(shell::Invocation inv) {
  const std::string_view name = inv.command;
  if (name.size() < kNameLengths.first || name.size() > kNameLengths.second) return false;
  for (const Route& route : kRoutes) {
    if (route.name != name) continue;
    if (route.runs == Runs::AtOnce) {
      route.body(std::move(inv));
    } else {
      auto shared = std::make_shared<shell::Invocation>(std::move(inv));
      spawn_command_task([body = route.body, shared] { body(std::move(*shared)); });
    }
    return true;
  }
  return false;
}

bool invoke_handler_entry(shell::Invocation inv) {
  return app_invoke_handler(std::move(inv));
}

}  // namespace vorel::app
