#pragma once
// What the window shell is given to build the application.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/acl.h"

namespace vorel::shell {

struct WindowConfig {
  std::string label;
};

struct ShellConfig {
  // identity
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  // application
  std::vector<WindowConfig> windows;
  bool global_page_api = false;
  // security
  std::optional<std::string> csp;
  bool freeze_prototype = true;
  // build
  std::string frontend_dist;
  // packaging
  std::optional<std::string> bundle_publisher;
  bool packaging_active = false;
  std::vector<std::string> bundle_icons;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when absent
  std::string build;  // build metadata, empty when absent
  std::string to_string() const;
  static std::optional<SemVer> parse(std::string_view text);
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string build_name;
};

// RGBA, 8 bits per channel, straight alpha, rows top to bottom; refers to static data.
struct Icon {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The embedded front end as the shell sees it.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() = 0;
  // The decompressed bytes of the asset at `path` ("/index.html"), a fresh copy each call.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view path) const = 0;
  virtual std::vector<std::string> list() const = 0;
  virtual std::vector<std::string> csp_hashes(std::string_view page) const = 0;
};

struct AppContext {
  ShellConfig config;
  std::unique_ptr<AssetProvider> assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  PermissionAuthority authority;
  std::vector<std::string_view> global_api_script;
};

}  // namespace vorel::shell
