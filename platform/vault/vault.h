// Credential store: one secret text per (service, account) entry.
//
// Backends: the Secret Service over D-Bus (libsecret) for the real store, and
// an in-memory store for tests. There is no plaintext fallback: without a
// Secret Service every operation fails.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorel::vault {

struct EntryId {
  std::string service;
  std::string account;
  // Shown by credential managers; not used to find the entry.
  std::string label;
};

// Failures are the store's own error texts.
using Error = std::string;

class Store {
 public:
  virtual ~Store() = default;
  // The secret's bytes, or nullopt when no entry exists.
  virtual std::expected<std::optional<std::string>, Error> read(const EntryId& id) = 0;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, Error> write(const EntryId& id, std::string_view secret) = 0;
  // Removes the entry; an entry that does not exist is no failure.
  virtual std::expected<void, Error> remove(const EntryId& id) = 0;
};

// A locked keyring may open an unlock prompt that nobody answers; every call
// gives up after this long.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{15000};

// The Secret Service store: one item in the default collection, found by the
// attributes "service" and "account" alone, its secret stored as text/plain.
std::shared_ptr<Store> secret_service_store(
    std::chrono::milliseconds timeout = kSecretServiceTimeout);
// The same with a bound of its own for reads: a reader that must not stall
// (an event loop) gives up sooner than the writers.
std::shared_ptr<Store> secret_service_store(std::chrono::milliseconds timeout,
                                            std::chrono::milliseconds read_timeout);

// In-memory store for tests; each operation can be made to fail.
class MemoryStore final : public Store {
 public:
  struct Entry {
    std::string label;
    std::string secret;
  };

  std::expected<std::optional<std::string>, Error> read(const EntryId& id) override;
  std::expected<void, Error> write(const EntryId& id, std::string_view secret) override;
  std::expected<void, Error> remove(const EntryId& id) override;

  // Test controls.
  void fail_reads(bool on);
  void fail_writes(bool on);
  void fail_removes(bool on);
  void put(const EntryId& id, std::string secret);
  std::optional<Entry> entry(const EntryId& id) const;
  int writes() const;
  int removes() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  bool fail_reads_ = false, fail_writes_ = false, fail_removes_ = false;
  int writes_ = 0, removes_ = 0;
};

}  // namespace vorel::vault
