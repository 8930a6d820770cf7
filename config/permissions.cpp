// The grant table: every command of the application and every default command of the
// shell's nine sets, from the same four origins and three window-label patterns.
#include <array>

#include "config/app_config.h"
#include "platform/shell/builtin_commands.h"

namespace vorel::config {

namespace {

constexpr std::array<std::string_view, 20> kOwnCommands = {
    "pelu_devtools",
    "pelu_private_window",
    "pelu_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
    "vorel_app_ready",
    "vorel_gate_open",
    "vorel_gate_show",
    "vorel_open_app_window",
    "vorel_open_window",
    "vorel_signin_forget",
    "vorel_signin_forget_here",
    "vorel_signin_mint",
    "vorel_signin_share",
    "vorel_signin_state",
    "vorel_update_begin",
    "vorel_update_chunk",
    "vorel_update_install",
    "vorel_window_ctl",
};

constexpr std::array<std::string_view, 3> kWindowPatterns = {"main", "vorel-battle-*", "private-*"};

std::string kebab(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

void add_pair(shell::PermissionManifest& m, std::string_view command) {
  shell::Permission allow;
  allow.identifier = "allow-" + kebab(command);
  allow.allow = {std::string(command)};
  shell::Permission deny;
  deny.identifier = "deny-" + kebab(command);
  deny.deny = {std::string(command)};
  m.permissions.emplace(allow.identifier, std::move(allow));
  m.permissions.emplace(deny.identifier, std::move(deny));
}

// Remote patterns match every path, query and fragment of their scheme and host.
std::expected<shell::GrantOrigin, std::string> remote(std::string text) {
  auto compiled = url::UrlPattern::compile(text);
  if (!compiled) return std::unexpected("invalid remote pattern " + text + ": " + compiled.error());
  shell::GrantOrigin origin;
  origin.pattern_text = std::move(text);
  origin.pattern = std::move(*compiled);
  return origin;
}

}  // namespace

std::expected<shell::PermissionAuthority, std::string> permission_authority() {
  shell::PermissionAuthority authority;

  shell::PermissionManifest app;
  for (auto command : kOwnCommands) add_pair(app, command);
  authority.manifests.emplace(std::string(shell::kAppManifestKey), std::move(app));

  const auto& sets = shell::builtin_command_sets();
  shell::PermissionManifest umbrella;
  umbrella.default_set = shell::PermissionSet{"default", "", {}};
  for (const auto& set : sets) {
    umbrella.default_set->members.push_back(std::string(set.manifest_key) + ":default");
    shell::PermissionManifest m;
    m.default_set = shell::PermissionSet{"default", "", {}};
    for (auto command : set.default_commands) {
      add_pair(m, command);
      m.default_set->members.push_back("allow-" + kebab(command));
    }
    for (auto command : set.other_commands) add_pair(m, command);
    authority.manifests.emplace(std::string(set.manifest_key), std::move(m));
  }
  authority.manifests.emplace(std::string(shell::kShellManifestKey), std::move(umbrella));

  // The single grant: the application's allow permissions and the umbrella default set.
  std::vector<std::string> commands(kOwnCommands.begin(), kOwnCommands.end());
  for (const auto& set : sets)
    for (auto command : set.default_commands)
      commands.push_back(shell::qualified_name(set, command));

  const std::array<std::string, 3> remote_texts = {
      std::string("https://") + VOREL_PANEL_HOST,
      std::string("https://") + VOREL_GRANT_SECOND_HOST,
      std::string("https://*.") + VOREL_PANEL_DOMAIN,
  };
  for (const auto& command : commands) {
    shell::CommandGrant grant;
    for (int i = 0; i < 4; ++i) {
      shell::GrantEntry entry;
      if (i == 0) {
        entry.origin.local = true;
      } else {
        auto origin = remote(remote_texts[i - 1]);
        if (!origin) return std::unexpected(origin.error());
        entry.origin = std::move(*origin);
      }
      for (auto text : kWindowPatterns) {
        auto glob = url::Glob::compile(text);
        if (!glob) return std::unexpected("invalid window pattern " + std::string(text));
        entry.window_patterns.push_back({std::string(text), std::move(*glob)});
      }
      grant.push_back(std::move(entry));
    }
    authority.allowed.emplace(command, std::move(grant));
  }
  authority.has_app_manifest = true;
  return authority;
}

}  // namespace vorel::config
