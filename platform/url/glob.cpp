#include "platform/url/glob.h"

namespace vorel::url {

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.text_ = std::string(pattern);
  std::size_t start = 0;
  for (;;) {
    const auto star = pattern.find('*', start);
    glob.pieces_.emplace_back(pattern.substr(
        start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  if (pieces_.size() == 1) return text == pieces_[0];
  // The first run anchors the start and the last the end; each run between
  // goes at its leftmost place, which leaves the most room for the rest.
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const auto at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

}  // namespace vorel::url
