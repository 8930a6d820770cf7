#pragma once
// Argument reading for commands. Each reader fails with the shell's own text, which
// names the command and the key; a command reads its arguments in a fixed order and stops
// at the first failure, so a call with several faults always names the same key.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace vorel::shell::args {

template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> required_string(const Invocation& inv, std::string_view key);
Read<std::optional<std::string>> optional_string(const Invocation& inv, std::string_view key);
Read<std::optional<double>> optional_number(const Invocation& inv, std::string_view key);
Read<double> required_number(const Invocation& inv, std::string_view key);
// Any JSON value; null when the key is missing.
Read<Json> optional_value(const Invocation& inv, std::string_view key);
// An integer written without fraction or exponent, 0 to 18446744073709551615.
Read<std::optional<uint64_t>> optional_total(const Invocation& inv, std::string_view key);
Read<std::shared_ptr<Window>> calling_window(const Invocation& inv);
App& application(const Invocation& inv);

// The registered value of type T; fails only when none is registered.
template <class T>
Read<std::shared_ptr<T>> state(const Invocation& inv) {
  if (auto value = inv.app->state().get<T>()) return value;
  return std::unexpected("state not managed for command " + inv.command +
                         ": register it with the state registry first");
}

}  // namespace vorel::shell::args
