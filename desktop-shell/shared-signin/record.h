// The device-wide shared sign-in record and its credential-store entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vault/vault.h"

namespace vorel::signin {

// Milliseconds since 1970-01-01 UTC, truncated; 0 before 1970.
std::int64_t now_ms();

// True when every byte is one of A-Z a-z 0-9 + - . / = _ ~ (empty: true).
bool refresh_token_chars_ok(std::string_view token);

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  // The record for these texts with v 1 and updated_at now, or nothing when
  // a text breaks its rule.
  static std::optional<SharedRecord> new_record(std::string_view user_id,
                                                std::string_view refresh_token);

  // v is 1 and both texts keep their rules.
  bool valid() const;

  bool operator==(const SharedRecord&) const = default;
};

// The compact JSON form: {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}.
std::string shared_record_json(const SharedRecord& record);

// The record that a stored text holds, or nothing when the text is unreadable
// or the record invalid. Accepts the object form (any member order, other
// members ignored) and the array form [v, user_id, refresh_token(, updated_at)].
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// Identity of the credential entry, and the store that holds it.
struct VaultIds {
  std::string service;
  std::string account;
  std::shared_ptr<vault::Store> store;
};

// Reads made on the event-loop thread wait at most this long for the store: one
// that does not answer then counts as unreachable rather than freezing every window.
inline constexpr std::chrono::milliseconds kMainThreadVaultReadBound{3000};

// The fixed entry in the Secret Service store; `read_bound` limits each read,
// writes and deletes keep the store's own bound.
VaultIds vault_ids(std::chrono::milliseconds read_bound = vault::kSecretServiceTimeout);

// The store's entry for the ids; its label is "<account>.<service>".
std::expected<vault::EntryId, std::string> vault_entry(const VaultIds& ids);

struct VaultReadError {
  enum class Kind {
    Unreachable,  // the store did not answer or refused the read
    NotText,      // the entry exists, but its secret is not UTF-8 text
  };
  Kind kind;
  std::string text;
};

// The stored record; nullopt when there is no entry or its text is not a valid
// record; a failure when the store cannot be read or holds text that is not
// UTF-8.
std::expected<std::optional<SharedRecord>, VaultReadError> read_shared_record(const VaultIds& ids);

// Longest JSON text the store takes, in UTF-16 code units (other shells keep
// it as 2,560 bytes of UTF-16).
inline constexpr std::size_t kMaxRecordUtf16Units = 1280;

// Creates or replaces the entry; a text over the limit is refused before
// anything is written.
std::expected<void, std::string> vault_store(const VaultIds& ids, std::string_view json);

// Removes the entry; no entry is success.
std::expected<void, std::string> vault_delete(const VaultIds& ids);

}  // namespace vorel::signin
