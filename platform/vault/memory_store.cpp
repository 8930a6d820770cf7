/*
 * Keeps secrets in a map, with one mutex held for the whole of each method. The failure switches
 * are tested before the map is touched, so a refused call changes neither entries nor counters.
 * put() and entry() bypass both switches and counters, which lets a test prepare or inspect
 * entries while failures are switched on.
 */
#include "platform/vault/vault.h"

namespace vorel::vault {

std::expected<std::optional<std::string>, Error> MemoryStore::read(const EntryId& id) {
  std::lock_guard lock(mutex_);
  if (fail_reads_) return std::unexpected("memory store: read refused");
  auto it = entries_.find({id.service, id.account});
  // A missing entry is a successful result holding nullopt; the error side is kept for a refused
  // read.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second.secret);
}

std::expected<void, Error> MemoryStore::write(const EntryId& id, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (fail_writes_) return std::unexpected("memory store: write refused");
  // The label is not part of the key, so writing the same service and account under a new label
  // replaces label and secret together.
  entries_[{id.service, id.account}] = Entry{id.label, std::string(secret)};
  ++writes_;
  return {};
}

std::expected<void, Error> MemoryStore::remove(const EntryId& id) {
  std::lock_guard lock(mutex_);
  if (fail_removes_) return std::unexpected("memory store: delete refused");
  entries_.erase({id.service, id.account});
  // Counts calls that were not refused, even when there was nothing to erase.
  ++removes_;
  return {};
}

void MemoryStore::fail_reads(bool on) {
  std::lock_guard lock(mutex_);
  fail_reads_ = on;
}

void MemoryStore::fail_writes(bool on) {
  std::lock_guard lock(mutex_);
  fail_writes_ = on;
}

void MemoryStore::fail_removes(bool on) {
  std::lock_guard lock(mutex_);
  fail_removes_ = on;
}

void MemoryStore::put(const EntryId& id, std::string secret) {
  std::lock_guard lock(mutex_);
  entries_[{id.service, id.account}] = Entry{id.label, std::move(secret)};
}

std::optional<MemoryStore::Entry> MemoryStore::entry(const EntryId& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({id.service, id.account});
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

int MemoryStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int MemoryStore::removes() const {
  std::lock_guard lock(mutex_);
  return removes_;
}

}  // namespace vorel::vault
