#include "desktop-shell/shared-signin/strict_json.h"

#include <set>
#include <string>

namespace vorel::signin {

std::optional<nlohmann::json> parse_strict_json(std::string_view text,
                                                std::span<const char* const> guarded) {
  using nlohmann::json;
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool top_is_object = false, duplicate = false;
  std::set<std::string> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 0 && event == json::parse_event_t::object_start) top_is_object = true;
    if (depth == 1 && top_is_object && event == json::parse_event_t::key) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (const char* g : guarded)
        if (name == g && !seen.insert(name).second) duplicate = true;
    }
    return true;
  };
  json j = json::parse(text.begin(), text.end(), guarded.empty() ? nullptr : watch, false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

}  // namespace vorel::signin
