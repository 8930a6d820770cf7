#include "config/app_config.h"

#include <brotli/decode.h>

#include "platform/shell/fatal.h"
#include "resources/page_api_js.h"

namespace vorel::config {

namespace {

const uint8_t kIconRgba[16 * 16 * 4] = {
#include "config/default_icon.inc"
};

uint64_t mix(uint64_t key, std::string_view text) {
  // FNV-1a, seeded with the table's key.
  uint64_t h = 0xcbf29ce484222325ull ^ key;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> in) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  size_t avail_in = in.size();
  const uint8_t* next_in = in.data();
  uint8_t buf[4096];
  while (true) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.insert(out.end(), buf, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;  // truncated
  }
}

class EmbeddedAssets final : public shell::AssetProvider {
 public:
  explicit EmbeddedAssets(EmbeddedAssetTable table) : table_(std::move(table)) {}
  void setup() override {}
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override {
    return table_.get(path);
  }
  std::vector<std::string> list() const override {
    std::vector<std::string> paths;
    for (const auto& e : table_.entries) paths.emplace_back(e.path);
    return paths;
  }
  std::vector<std::string> csp_hashes(std::string_view page) const override {
    std::vector<std::string> hashes = table_.global_hashes;
    if (auto it = table_.page_hashes.find(std::string(page)); it != table_.page_hashes.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
  }

 private:
  EmbeddedAssetTable table_;
};

}  // namespace

std::optional<std::vector<uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  if (entries.empty() || displacements.empty()) return std::nullopt;
  const uint64_t h = mix(hash_key, path);
  const auto& [d1, d2] = displacements[(h >> 32) % displacements.size()];
  const uint64_t f1 = h & 0xffffffffu, f2 = h >> 32;
  const size_t index = static_cast<size_t>((d2 + f1 * d1 + f2) % entries.size());
  const Entry& e = entries[index];
  if (e.path != path) return std::nullopt;
  return brotli_decode(e.compressed);
}

shell::ShellConfig shell_config() {
  shell::ShellConfig c;
  c.product_name = "Vorel-quorvantis";
  c.version = "1.0.0";
  c.identifier = "io.vorel.desktop.quorvantis";
  c.global_page_api = true;
  c.csp = std::nullopt;
  c.freeze_prototype = false;
  c.frontend_dist = "../dist-stub";
  c.bundle_publisher = std::nullopt;
  c.packaging_active = true;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png", "icons/icon.ico"};
  return c;
}

shell::PackageInfo package_info() {
  const shell::ShellConfig config = shell_config();
  shell::PackageInfo p;
  p.name = *config.product_name;
  // The configured version text always parses; it is the only source of this one.
  p.version = shell::SemVer::parse(*config.version).value_or(shell::SemVer{});
  p.authors = "Vorel";
  p.description = "Vorel desktop standalone \u2014 quorvantis";
  p.build_name = "vorel_quorvantis";
  return p;
}

shell::Icon default_window_icon() {
  return {std::span<const uint8_t>(kIconRgba), 16, 16};
}

shell::AppContext generate_app_context(EmbeddedAssetTable table) {
  shell::AppContext ctx;
  ctx.config = shell_config();
  ctx.assets = std::make_unique<EmbeddedAssets>(std::move(table));
  ctx.default_window_icon = default_window_icon();
  ctx.app_icon = std::nullopt;
  ctx.package_info = package_info();
  auto authority = permission_authority();
  if (!authority) shell::fatal(authority.error());
  ctx.authority = std::move(*authority);
  ctx.global_api_script = {resources::page_api_js};
  return ctx;
}

shell::AppContext context_thread_body(EmbeddedAssetTable table) {
  return generate_app_context(std::move(table));
}

}  // namespace vorel::config
