#include "platform/shell/args.h"

namespace vorel::shell {
namespace args {
namespace {

std::string invalid(const Invocation& inv, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + inv.command +
         "`: " + std::string(why);
}

// The value under `key`, null when absent; fails for a byte payload.
Read<const Json*> lookup(const Invocation& inv, std::string_view key) {
  const Json* body = std::get_if<Json>(&inv.body);
  if (!body)
    return std::unexpected(invalid(
        inv, key,
        "expected a value for key " + std::string(key) + " but the command received raw bytes"));
  if (!body->is_object()) return static_cast<const Json*>(nullptr);
  auto it = body->find(key);
  if (it == body->end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

std::string missing(const Invocation& inv, std::string_view key) {
  return invalid(inv, key, "command " + inv.command + " missing required key " + std::string(key));
}

}  // namespace

Read<std::string> required_string(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(missing(inv, key));
  if (!(*v)->is_string()) return std::unexpected(invalid(inv, key, "expected a string"));
  return (*v)->get<std::string>();
}

Read<std::optional<std::string>> optional_string(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>();
  if (!(*v)->is_string()) return std::unexpected(invalid(inv, key, "expected a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Read<std::optional<double>> optional_number(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<double>();
  if (!(*v)->is_number()) return std::unexpected(invalid(inv, key, "expected a number"));
  return std::optional<double>((*v)->get<double>());
}

Read<double> required_number(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(missing(inv, key));
  if (!(*v)->is_number()) return std::unexpected(invalid(inv, key, "expected a number"));
  return (*v)->get<double>();
}

Read<Json> optional_value(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return Json();
  return **v;
}

Read<std::optional<uint64_t>> optional_total(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<uint64_t>();
  // The parser keeps integers written without fraction or exponent as integers; a
  // negative one is signed, anything else (5.0, 1e3, too large) is a float.
  if (!(*v)->is_number_unsigned())
    return std::unexpected(invalid(inv, key, "expected an integer from 0 to 18446744073709551615"));
  return std::optional<uint64_t>((*v)->get<uint64_t>());
}

Read<std::shared_ptr<Window>> calling_window(const Invocation& inv) {
  if (!inv.window) return std::unexpected(not_a_window_text(inv.command));
  return inv.window;
}

App& application(const Invocation& inv) {
  return *inv.app;
}

}  // namespace args
}  // namespace vorel::shell
