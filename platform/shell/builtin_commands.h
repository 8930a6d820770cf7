#pragma once
// The shell's own command sets: their names, the qualified command names under which
// pages call them, and the commands themselves. The grant table is built from this list.
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/events.h"
#include "platform/shell/shell.h"

namespace vorel::shell {

struct CommandSetInfo {
  std::string_view name;          // "window"
  std::string_view manifest_key;  // "shell:window"
  std::string_view prefix;        // "window." — a command's qualified name is prefix + command
  // The set's default permission set, in its order.
  std::vector<std::string_view> default_commands;
  // The set's further commands (in its manifest, not in the default set).
  std::vector<std::string_view> other_commands;
};

// The manifest key of the umbrella manifest whose default set is the nine default sets.
inline constexpr std::string_view kShellManifestKey = "shell";

// The nine sets, in the order of the umbrella default set: path, event, window, webview,
// app, image, resources, menu, tray.
const std::vector<CommandSetInfo>& builtin_command_sets();

// prefix + command, e.g. "event.listen".
std::string qualified_name(const CommandSetInfo& set, std::string_view command);

// The window shell's own version, answered by "app.shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

// When `inv.command` is one of the shell's qualified names, answers it (a command that
// the shell does not implement answers the not-found text) and returns true; otherwise
// leaves `inv` alone and returns false.
bool dispatch_builtin(Invocation& inv, EventHub& hub);

// The granted commands that answer the not-found text, by qualified name.
std::vector<std::string> unimplemented_builtin_commands();

}  // namespace vorel::shell
