#include "desktop-shell/shared-signin/strict_json.h"

#include <set>
#include <string>

namespace vorel::signin {

std::optional<nlohmann::json> parse_strict_json(std::string_view text, bool unique_members) {
  using nlohmann::json;
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The library's lexer takes a NUL byte for the end of the input and would
  // accept a valid prefix. A raw NUL is never valid JSON anywhere (it is not
  // white space, and inside a string it would have to be escaped).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  bool top_is_object = false, duplicate = false;
  std::set<std::string, std::less<>> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 0 && event == json::parse_event_t::object_start) top_is_object = true;
    if (depth == 1 && top_is_object && event == json::parse_event_t::key &&
        !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json j = json::parse(text.begin(), text.end(), unique_members ? watch : nullptr, false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

}  // namespace vorel::signin
