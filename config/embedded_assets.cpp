// The embedded front end: one page, Brotli-compressed at build time.
#include "config/app_config.h"
#include "config/index_html_br.h"

namespace vorel::config {

EmbeddedAssetTable embedded_asset_table() {
  EmbeddedAssetTable t;
  t.hash_key = 0;
  t.displacements = {{0, 0}};
  t.entries = {{"/index.html", std::span(reinterpret_cast<const uint8_t*>(index_html_br.data()),
                                         index_html_br.size())}};
  return t;
}

}  // namespace vorel::config
