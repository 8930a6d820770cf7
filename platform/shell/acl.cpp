#include "platform/shell/acl.h"

#include "platform/url/url.h"

namespace vorel::shell {

std::string acl_refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

namespace {

bool origin_matches(const GrantOrigin& origin, const Caller& caller, const url::Url* parsed) {
  if (origin.local) return caller.local;
  if (caller.local || !parsed || !origin.pattern) return false;
  return origin.pattern->matches(*parsed);
}

bool label_matches(const GrantEntry& entry, const Caller& caller) {
  for (const auto& p : entry.webview_patterns)
    if (p.glob.matches(caller.webview_label)) return true;
  for (const auto& p : entry.window_patterns)
    if (p.glob.matches(caller.window_label)) return true;
  return false;
}

}  // namespace

std::expected<std::vector<const GrantEntry*>, std::string> check_permission(
    const PermissionAuthority& authority, std::string_view command, const Caller& caller) {
  std::optional<url::Url> parsed;
  if (!caller.local) {
    if (auto u = url::parse(caller.url)) parsed = std::move(*u);
  }
  return check_permission(authority, command, caller, parsed ? &*parsed : nullptr);
}

std::expected<std::vector<const GrantEntry*>, std::string> check_permission(
    const PermissionAuthority& authority, std::string_view command, const Caller& caller,
    const url::Url* parsed) {
  if (authority.denied.contains(command)) return std::unexpected(acl_refusal(command));
  auto it = authority.allowed.find(command);
  if (it == authority.allowed.end()) return std::unexpected(acl_refusal(command));

  std::vector<const GrantEntry*> kept;
  for (const auto& entry : it->second) {
    if (origin_matches(entry.origin, caller, parsed) && label_matches(entry, caller))
      kept.push_back(&entry);
  }
  if (kept.empty()) return std::unexpected(acl_refusal(command));
  return kept;
}

}  // namespace vorel::shell
