#pragma once
// Permission grants: which command may be called from which origin and window label.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/json.h"
#include "platform/shell/status.h"
#include "platform/url/glob.h"
#include "platform/url/url_pattern.h"

namespace vorel::shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::string> description;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<unsigned> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> scope_schema;
};

struct CompiledGlob {
  std::string text;
  url::Glob glob;
};

struct GrantOrigin {
  bool local = false;        // Local: pages served from the shell's own scheme
  std::string pattern_text;  // Remote: the pattern as written
  std::optional<url::UrlPattern> pattern;
};

struct GrantEntry {
  GrantOrigin origin;
  std::vector<CompiledGlob> window_patterns;
  std::vector<CompiledGlob> webview_patterns;
  std::optional<std::string> scope_id;
};

using CommandGrant = std::vector<GrantEntry>;

// Reserved manifest key under which the application's own permissions live.
inline constexpr std::string_view kAppManifestKey = "__app__";

struct PermissionAuthority {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, CommandGrant, std::less<>> allowed;
  std::map<std::string, CommandGrant, std::less<>> denied;
  std::map<std::string, Json> command_scopes;
  std::map<std::string, Json> global_scopes;
  bool has_app_manifest = false;
};

// Who is calling: the window and web view labels and the calling document.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = false;  // document served from the shell's own local scheme
  std::string url;     // the calling document's own address
};

// The refusal text for a command that no grant admits.
std::string acl_refusal(std::string_view command);

// Runs the grant check; on success returns the matching entries.
std::expected<std::vector<const GrantEntry*>, std::string> check_permission(
    const PermissionAuthority& authority, std::string_view command, const Caller& caller);
// The same, with the caller's address parsed already (null when it does not parse).
std::expected<std::vector<const GrantEntry*>, std::string> check_permission(
    const PermissionAuthority& authority, std::string_view command, const Caller& caller,
    const url::Url* parsed_url);

}  // namespace vorel::shell
