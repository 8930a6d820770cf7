#include "platform/shell/builtin_commands.h"

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "platform/shell/args.h"

namespace vorel::shell {

const std::vector<CommandSetInfo>& builtin_command_sets() {
  static const std::vector<CommandSetInfo> sets = {
      {"path",
       "shell:path",
       "path.",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"event", "shell:event", "event.", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"window",
       "shell:window",
       "window.",
       {"get_all_windows",    "scale_factor",
        "inner_position",     "outer_position",
        "inner_size",         "outer_size",
        "is_fullscreen",      "is_minimized",
        "is_maximized",       "is_focused",
        "is_decorated",       "is_resizable",
        "is_maximizable",     "is_minimizable",
        "is_closable",        "is_visible",
        "is_enabled",         "title",
        "current_monitor",    "primary_monitor",
        "monitor_from_point", "available_monitors",
        "cursor_position",    "theme",
        "is_always_on_top",   "activity_name",
        "scene_identifier",   "internal_toggle_maximize"},
       {"create",
        "close",
        "destroy",
        "show",
        "hide",
        "minimize",
        "unminimize",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "center",
        "set_focus",
        "set_focusable",
        "set_title",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_fullscreen",
        "set_simple_fullscreen",
        "set_decorations",
        "set_shadow",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_enabled",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_visible_on_all_workspaces",
        "set_content_protected",
        "set_skip_taskbar",
        "set_icon",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "start_dragging",
        "start_resize_dragging",
        "request_user_attention",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_theme",
        "set_background_color",
        "set_effects",
        "set_title_bar_style"}},
      {"webview",
       "shell:webview",
       "webview.",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
        "set_webview_background_color", "set_webview_auto_resize", "reparent",
        "clear_all_browsing_data", "print"}},
      {"app",
       "shell:app",
       "app.",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"},
       {"show", "hide", "set_theme", "default_window_icon", "data_store_ids", "remove_data_store",
        "exit"}},
      {"image", "shell:image", "image.", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"resources", "shell:resources", "resources.", {"close"}, {}},
      {"menu",
       "shell:menu",
       "menu.",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {}},
      {"tray",
       "shell:tray",
       "tray.",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
  };
  return sets;
}

std::string qualified_name(const CommandSetInfo& set, std::string_view command) {
  std::string name(set.prefix);
  name += command;
  return name;
}

namespace {

using Handler = std::function<void(Invocation&, EventHub&)>;

Json point_json(const Point& p) {
  return Json{{"x", p.x}, {"y", p.y}};
}
Json size_json(const Size& s) {
  return Json{{"width", s.width}, {"height", s.height}};
}

Json monitor_json(const MonitorInfo& m) {
  return Json{{"name", m.name},
              {"position", point_json(m.position)},
              {"size", size_json(m.size)},
              {"workArea",
               Json{{"position", point_json(m.work_position)}, {"size", size_json(m.work_size)}}},
              {"scaleFactor", m.scale_factor}};
}

App* app_of(Invocation& inv) {
  if (!inv.app) inv.reply.reject("command " + inv.command + ": no application");
  return inv.app;
}

// A page's handler id: a whole number that a script can hold exactly.
args::Read<uint64_t> handler_id(const Invocation& inv) {
  auto n = args::required_number(inv, "handler");
  if (!n) return std::unexpected(n.error());
  if (!(*n >= 0 && *n <= 9007199254740991.0 && std::floor(*n) == *n))
    return std::unexpected("invalid args `handler` for command `" + inv.command +
                           "`: expected a whole number from 0 to 9007199254740991");
  return static_cast<uint64_t>(*n);
}

args::Read<std::string> event_name(const Invocation& inv, std::string_view key = "event") {
  auto name = args::required_string(inv, key);
  if (!name) return name;
  if (!valid_event_name(*name))
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + inv.command +
                           "`: an event name holds only letters, digits, `-`, `/`, `:` and `_`");
  return name;
}

// The webview whose document made the call; events are kept per web view.
const std::string& webview_of(const Invocation& inv) {
  return inv.caller.webview_label;
}

void listen_as(Invocation& inv, EventHub& hub, std::string_view space) {
  auto event = event_name(inv);
  if (!event) return inv.reply.reject(event.error());
  auto id = handler_id(inv);
  if (!id) return inv.reply.reject(id.error());
  hub.listen(webview_of(inv), std::string(space) + *event, *id);
  inv.reply.resolve(*id);
}

void unlisten_as(Invocation& inv, EventHub& hub, std::string_view space) {
  auto event = event_name(inv);
  if (!event) return inv.reply.reject(event.error());
  auto id = handler_id(inv);
  if (!id) return inv.reply.reject(id.error());
  hub.unlisten(webview_of(inv), std::string(space) + *event, *id);
  inv.reply.resolve(nullptr);
}

void answer(Invocation& inv, const Status& s) {
  if (s)
    inv.reply.resolve(nullptr);
  else
    inv.reply.reject(s.error());
}

// The window named by the optional `label`, or the calling one.
args::Read<std::shared_ptr<Window>> target_window(Invocation& inv) {
  auto label = args::optional_string(inv, "label");
  if (!label) return std::unexpected(label.error());
  if (!*label) return args::calling_window(inv);
  if (!inv.app) return std::unexpected("command " + inv.command + ": no application");
  if (auto w = inv.app->get_window(**label)) return w;
  return std::unexpected("command " + inv.command + ": window `" + **label + "` not found");
}

template <class Pick>
void window_query(Invocation& inv, Pick pick) {
  auto w = target_window(inv);
  if (!w) return inv.reply.reject(w.error());
  auto info = (*w)->info();
  if (!info) return inv.reply.reject(info.error());
  inv.reply.resolve(pick(*info));
}

// Runs `then` with the target window and whether it is maximized, or answers the failure.
template <class Then>
void with_maximized(Invocation& inv, Then then) {
  auto w = target_window(inv);
  if (!w) return inv.reply.reject(w.error());
  auto maximized = (*w)->is_maximized();
  if (!maximized) return inv.reply.reject(maximized.error());
  then(**w, *maximized);
}

template <class Pick>
void display_query(Invocation& inv, Pick pick) {
  App* app = app_of(inv);
  if (!app) return;
  auto info = app->display_info();
  if (!info) return inv.reply.reject(info.error());
  inv.reply.resolve(pick(*info));
}

// Where the running program came from, as far as the files around it tell.
Json bundle_type() {
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return "appimage";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string_view path(exe, static_cast<size_t>(n));
    if (path.starts_with("/usr/bin/") || path.starts_with("/usr/lib/")) return "deb";
  }
  return nullptr;
}

// The yes-or-no window queries, each one field of the window's snapshot.
const std::pair<const char*, bool WindowInfo::*> kWindowFlags[] = {
    {"window.is_fullscreen", &WindowInfo::fullscreen},
    {"window.is_minimized", &WindowInfo::minimized},
    {"window.is_focused", &WindowInfo::focused},
    {"window.is_decorated", &WindowInfo::decorated},
    {"window.is_resizable", &WindowInfo::resizable},
    {"window.is_maximizable", &WindowInfo::maximizable},
    {"window.is_minimizable", &WindowInfo::minimizable},
    {"window.is_closable", &WindowInfo::closable},
    {"window.is_visible", &WindowInfo::visible},
    {"window.is_enabled", &WindowInfo::enabled},
    {"window.is_always_on_top", &WindowInfo::always_on_top},
};

const std::map<std::string, Handler, std::less<>>& implemented() {
  static const std::map<std::string, Handler, std::less<>> table = [] {
    std::map<std::string, Handler, std::less<>> t = {
        // events
        {"event.listen", [](Invocation& inv, EventHub& hub) { listen_as(inv, hub, ""); }},
        {"event.unlisten", [](Invocation& inv, EventHub& hub) { unlisten_as(inv, hub, ""); }},
        {"event.emit",
         [](Invocation& inv, EventHub&) {
           auto event = event_name(inv);
           if (!event) return inv.reply.reject(event.error());
           auto payload = args::optional_value(inv, "payload");
           if (!payload) return inv.reply.reject(payload.error());
           if (App* app = app_of(inv)) answer(inv, app->emit(*event, *payload));
         }},
        {"event.emit_to",
         [](Invocation& inv, EventHub&) {
           auto target = args::required_string(inv, "target");
           if (!target) return inv.reply.reject(target.error());
           auto event = event_name(inv);
           if (!event) return inv.reply.reject(event.error());
           auto payload = args::optional_value(inv, "payload");
           if (!payload) return inv.reply.reject(payload.error());
           if (App* app = app_of(inv)) answer(inv, app->emit_to(*target, *event, *payload));
         }},
        // application information
        {"app.name",
         [](Invocation& inv, EventHub&) {
           if (App* app = app_of(inv)) inv.reply.resolve(app->context().package_info.name);
         }},
        {"app.version",
         [](Invocation& inv, EventHub&) {
           if (App* app = app_of(inv))
             inv.reply.resolve(app->context().package_info.version.to_string());
         }},
        {"app.shell_version",
         [](Invocation& inv, EventHub&) { inv.reply.resolve(std::string(kShellVersion)); }},
        {"app.identifier",
         [](Invocation& inv, EventHub&) {
           if (App* app = app_of(inv)) inv.reply.resolve(app->context().config.identifier);
         }},
        {"app.bundle_type", [](Invocation& inv, EventHub&) { inv.reply.resolve(bundle_type()); }},
        // Application-level listeners live beside the page events, under names that no
        // page event can take (a blank is not allowed in event names).
        {"app.register_listener",
         [](Invocation& inv, EventHub& hub) { listen_as(inv, hub, "app "); }},
        {"app.remove_listener",
         [](Invocation& inv, EventHub& hub) { unlisten_as(inv, hub, "app "); }},
        {"app.supports_multiple_windows",
         [](Invocation& inv, EventHub&) { inv.reply.resolve(true); }},
        // window queries
        {"window.get_all_windows",
         [](Invocation& inv, EventHub&) {
           App* app = app_of(inv);
           if (!app) return;
           Json labels = Json::array();
           for (const auto& w : app->windows()) labels.push_back(w->label());
           inv.reply.resolve(std::move(labels));
         }},
        {"window.scale_factor",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return Json(i.scale_factor); });
         }},
        {"window.inner_position",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return point_json(i.inner_position); });
         }},
        {"window.outer_position",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return point_json(i.outer_position); });
         }},
        {"window.inner_size",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return size_json(i.inner_size); });
         }},
        {"window.outer_size",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return size_json(i.outer_size); });
         }},
        {"window.is_maximized",
         [](Invocation& inv, EventHub&) {
           with_maximized(inv, [&](Window&, bool maximized) { inv.reply.resolve(maximized); });
         }},
        {"window.title",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return Json(i.title); });
         }},
        {"window.current_monitor",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) {
             return i.monitor ? monitor_json(*i.monitor) : Json();
           });
         }},
        {"window.primary_monitor",
         [](Invocation& inv, EventHub&) {
           display_query(inv, [](const DisplayInfo& d) {
             return d.primary && *d.primary < d.monitors.size()
                        ? monitor_json(d.monitors[*d.primary])
                        : Json();
           });
         }},
        {"window.available_monitors",
         [](Invocation& inv, EventHub&) {
           display_query(inv, [](const DisplayInfo& d) {
             Json list = Json::array();
             for (const auto& m : d.monitors) list.push_back(monitor_json(m));
             return list;
           });
         }},
        {"window.monitor_from_point",
         [](Invocation& inv, EventHub&) {
           auto x = args::required_number(inv, "x");
           if (!x) return inv.reply.reject(x.error());
           auto y = args::required_number(inv, "y");
           if (!y) return inv.reply.reject(y.error());
           display_query(inv, [&](const DisplayInfo& d) {
             for (const auto& m : d.monitors)
               if (*x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
                   *y < m.position.y + m.size.height)
                 return monitor_json(m);
             return Json();
           });
         }},
        {"window.cursor_position",
         [](Invocation& inv, EventHub&) {
           display_query(
               inv, [](const DisplayInfo& d) { return d.cursor ? point_json(*d.cursor) : Json(); });
         }},
        {"window.theme",
         [](Invocation& inv, EventHub&) {
           display_query(inv, [](const DisplayInfo& d) { return Json(d.theme); });
         }},
        {"window.internal_toggle_maximize",
         [](Invocation& inv, EventHub&) {
           with_maximized(inv, [&](Window& w, bool maximized) {
             answer(inv, maximized ? w.unmaximize() : w.maximize());
           });
         }},
        // web-view queries; every window has one web view, labelled like the window
        {"webview.get_all_webviews",
         [](Invocation& inv, EventHub&) {
           App* app = app_of(inv);
           if (!app) return;
           Json list = Json::array();
           for (const auto& w : app->windows())
             list.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
           inv.reply.resolve(std::move(list));
         }},
        {"webview.webview_position",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return point_json(i.webview_position); });
         }},
        {"webview.webview_size",
         [](Invocation& inv, EventHub&) {
           window_query(inv, [](const WindowInfo& i) { return size_json(i.webview_size); });
         }},
    };
    for (auto [name, field] : kWindowFlags)
      t.emplace(name, [field](Invocation& inv, EventHub&) {
        window_query(inv, [field](const WindowInfo& i) { return Json(i.*field); });
      });
    return t;
  }();
  return table;
}

// The set whose prefix `command` starts with and whose commands hold the rest.
bool is_builtin_name(std::string_view command) {
  for (const auto& set : builtin_command_sets()) {
    if (!command.starts_with(set.prefix)) continue;
    std::string_view rest = command.substr(set.prefix.size());
    for (auto c : set.default_commands)
      if (c == rest) return true;
    for (auto c : set.other_commands)
      if (c == rest) return true;
  }
  return false;
}

}  // namespace

bool dispatch_builtin(Invocation& inv, EventHub& hub) {
  if (!is_builtin_name(inv.command)) return false;
  const auto& table = implemented();
  if (auto it = table.find(inv.command); it != table.end())
    it->second(inv, hub);
  else
    inv.reply.reject(not_found_text(inv.command));
  return true;
}

std::vector<std::string> unimplemented_builtin_commands() {
  std::vector<std::string> out;
  for (const auto& set : builtin_command_sets())
    for (auto c : set.default_commands) {
      std::string name = qualified_name(set, c);
      if (!implemented().contains(name)) out.push_back(std::move(name));
    }
  return out;
}

}  // namespace vorel::shell
