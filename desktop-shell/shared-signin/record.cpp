/*
 * Turns a sign-in record into JSON text and back, and moves that text in and out of the credential
 * store. Reading runs from the store through a UTF-8 check and the strict parser to from_fields,
 * and ends at valid(), so a record that breaks a rule comes back as no record. Writing takes
 * ready-made text: vault_store checks its length, not its content. The store calls get their entry
 * from vault_entry first, which stops them before a null store is used.
 */
#include "desktop-shell/shared-signin/record.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "desktop-shell/shared-signin/strict_json.h"
#include "platform/text/utf.h"

namespace vorel::signin {
namespace {

using nlohmann::json;

// ASCII ranges by hand: std::isalnum depends on the locale and is undefined for negative char
// values.
bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool user_id_ok(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return is_alnum(c) || c == '_' || c == '-';
  });
}

bool refresh_token_ok(std::string_view token) {
  // The length test also rejects the empty token, which refresh_token_chars_ok accepts.
  return token.size() >= 16 && token.size() <= 4096 && refresh_token_chars_ok(token);
}

std::optional<std::int64_t> as_int64(const json& j) {
  // Unsigned has to be tested first, because is_number_integer is true for unsigned values too.
  // 9223372036854775808 would then turn negative instead of being refused. A float such as 1.0
  // fails both tests.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

std::optional<SharedRecord> from_fields(const json& v, const json& user_id, const json& token,
                                        const json* updated_at) {
  auto version = as_int64(v);
  // Checked before the cast to eight bits: 257 would otherwise become 1 and pass valid(). Versions
  // 0 and 2 to 255 get through here and are refused by valid().
  if (!version || *version < 0 || *version > 255) return std::nullopt;
  if (!user_id.is_string() || !token.is_string()) return std::nullopt;
  SharedRecord r;
  r.v = static_cast<std::uint8_t>(*version);
  r.user_id = user_id.get<std::string>();
  r.refresh_token = token.get<std::string>();
  // A missing time leaves updated_at at 0, but one that is present and not an integer, null
  // included, rejects the whole record.
  if (updated_at) {
    auto at = as_int64(*updated_at);
    if (!at) return std::nullopt;
    r.updated_at = *at;
  }
  return r;
}

}  // namespace

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool refresh_token_chars_ok(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) {
    return is_alnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos;
  });
}

std::optional<SharedRecord> SharedRecord::new_record(std::string_view user_id,
                                                     std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  SharedRecord r;
  r.v = 1;
  r.user_id = std::string(user_id);
  r.refresh_token = std::string(refresh_token);
  r.updated_at = now_ms();
  return r;
}

bool SharedRecord::valid() const {
  return v == 1 && user_id_ok(user_id) && refresh_token_ok(refresh_token);
}

std::string shared_record_json(const SharedRecord& record) {
  // Written by hand to fix the member order; the texts go through the JSON
  // string escaper, which leaves the characters of valid records as they are.
  auto quoted = [](const std::string& s) {
    // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
    // throw.
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return "{\"v\":" + std::to_string(record.v) + ",\"user_id\":" + quoted(record.user_id) +
         ",\"refresh_token\":" + quoted(record.refresh_token) +
         ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  std::optional<json> parsed = parse_strict_json(text, /*unique_members=*/true);
  if (!parsed) return std::nullopt;
  const json& j = *parsed;
  std::optional<SharedRecord> record;
  if (j.is_object()) {
    auto v = j.find("v"), id = j.find("user_id"), token = j.find("refresh_token");
    if (v == j.end() || id == j.end() || token == j.end()) return std::nullopt;
    auto at = j.find("updated_at");
    record = from_fields(*v, *id, *token, at == j.end() ? nullptr : &*at);
  } else if (j.is_array()) {
    // The size comes first because operator[] on a const array does not check bounds. With three
    // elements, updated_at stays 0.
    if (j.size() != 3 && j.size() != 4) return std::nullopt;
    record = from_fields(j[0], j[1], j[2], j.size() == 4 ? &j[3] : nullptr);
  }
  // A bare string, number or null matches neither branch above and ends here with no record.
  if (!record || !record->valid()) return std::nullopt;
  return record;
}

VaultIds vault_ids(std::chrono::milliseconds read_bound) {
  return VaultIds{"ir.vorel.desktop.signin", "shared",
                  vault::secret_service_store(vault::kSecretServiceTimeout, read_bound)};
}

std::expected<vault::EntryId, std::string> vault_entry(const VaultIds& ids) {
  if (ids.service.empty() || ids.account.empty()) return std::unexpected("empty vault identity");
  if (!ids.store) return std::unexpected("no credential store");
  // For the ids from vault_ids the label is "shared.ir.vorel.desktop.signin".
  return vault::EntryId{ids.service, ids.account, ids.account + "." + ids.service};
}

std::expected<std::optional<SharedRecord>, VaultReadError> read_shared_record(const VaultIds& ids) {
  using Kind = VaultReadError::Kind;
  auto entry = vault_entry(ids);
  if (!entry) return std::unexpected(VaultReadError{Kind::Unreachable, entry.error()});
  auto stored = ids.store->read(*entry);
  if (!stored) return std::unexpected(VaultReadError{Kind::Unreachable, stored.error()});
  // The outer layer tells whether the read worked, the inner one whether an entry exists, so a
  // missing entry is a success without a record.
  if (!*stored) return std::optional<SharedRecord>();
  const std::string& bytes = **stored;
  if (text::sanitize_utf8(bytes) != bytes)
    return std::unexpected(VaultReadError{Kind::NotText, "the stored secret is not UTF-8 text"});
  // Malformed text gives the same empty success as a missing entry; callers cannot tell the two
  // apart.
  return parse_shared_record(bytes);
}

std::expected<void, std::string> vault_store(const VaultIds& ids, std::string_view json_text) {
  auto entry = vault_entry(ids);
  if (!entry) return std::unexpected(entry.error());
  // Exactly 1280 units still pass. A valid record can be refused here, since its token alone may
  // have 4096 characters of one unit each.
  if (text::utf16_length(json_text) > kMaxRecordUtf16Units)
    return std::unexpected("the password is too long for the store's limit of 2,560 bytes");
  return ids.store->write(*entry, json_text);
}

std::expected<void, std::string> vault_delete(const VaultIds& ids) {
  auto entry = vault_entry(ids);
  if (!entry) return std::unexpected(entry.error());
  return ids.store->remove(*entry);
}

}  // namespace vorel::signin
