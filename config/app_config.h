#pragma once
// The compiled-in application configuration and the context handed to the window shell.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/context.h"

namespace vorel::config {

// The embedded front end: a read-only perfect-hash map from path to Brotli-compressed
// bytes, made at build time, and the content-security hashes (none here).
struct EmbeddedAssetTable {
  struct Entry {
    std::string_view path;
    std::span<const uint8_t> compressed;
  };
  uint64_t hash_key = 0;
  std::vector<std::pair<uint32_t, uint32_t>> displacements;
  std::vector<Entry> entries;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;

  // The decompressed bytes of `path`, a fresh copy each call; nothing when absent.
  std::optional<std::vector<uint8_t>> get(std::string_view path) const;
};

// The table as built into the program.
EmbeddedAssetTable embedded_asset_table();

shell::ShellConfig shell_config();
shell::PackageInfo package_info();
shell::Icon default_window_icon();

// The grants; a pattern that fails to compile is returned as its error text.
std::expected<shell::PermissionAuthority, std::string> permission_authority();

// Builds the whole context from constants and `table`. A grant pattern that does not
// compile is fatal (exit code 101).
shell::AppContext generate_app_context(EmbeddedAssetTable table);
// The start-up thread's body.
shell::AppContext context_thread_body(EmbeddedAssetTable table);

}  // namespace vorel::config
