#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/free_with.h"
#include "platform/vault/vault.h"

namespace vorel::vault {
namespace {

// The generic schema, matched by attributes alone, so items written by other
// tools with the same two attributes are found too.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

void free_item_list(GList* list) {
  g_list_free_full(list, g_object_unref);
}

using ErrorPtr = Owned<GError, g_error_free>;
using Attributes = Owned<GHashTable, g_hash_table_unref>;
using ValuePtr = Owned<SecretValue, secret_value_unref>;
using ServicePtr = Owned<SecretService, g_object_unref>;
using ItemList = Owned<GList, free_item_list>;

// The table borrows the id's strings; it must not outlive the id.
Attributes attributes_of(const EntryId& id) {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(id.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(id.account.c_str()));
  return table;
}

// Cancels a call that runs longer than the time-out (an unlock prompt that
// nobody answers would otherwise block for ever).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout)
      : bound_(timeout), cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() { return G_CANCELLABLE(cancellable_.get()); }
  std::chrono::milliseconds bound() const { return bound_; }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::chrono::milliseconds bound_;
  Owned<GCancellable, g_object_unref> cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, expired_ = false;
  std::thread watcher_;
};

class SecretServiceStore final : public Store {
 public:
  SecretServiceStore(std::chrono::milliseconds timeout, std::chrono::milliseconds read_timeout)
      : timeout_(timeout), read_timeout_(read_timeout) {}

  std::expected<std::optional<std::string>, Error> read(const EntryId& id) override {
    Deadline deadline(read_timeout_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(service.error());
    auto items = find(service->get(), id, SECRET_SEARCH_LOAD_SECRETS, deadline);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::optional<std::string>();
    for (GList* it = items->get(); it; it = it->next) {
      ValuePtr value(secret_item_get_secret(SECRET_ITEM(it->data)));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      return std::optional<std::string>(std::string(bytes, length));
    }
    // Only items that stayed locked (the unlock was refused): the entry
    // exists but cannot be read, which is not the same as no entry.
    return std::unexpected(Error("secret service: the keyring is locked"));
  }

  std::expected<void, Error> write(const EntryId& id, std::string_view secret) override {
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    Deadline deadline(timeout_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(service.error());
    // An entry written by another tool may carry other attributes besides the
    // two (or none of libsecret's own): replace the secret of the item that
    // readers find, rather than adding a second one beside it.
    auto items = find(service->get(), id, SECRET_SEARCH_NONE, deadline);
    if (!items) return std::unexpected(items.error());
    GError* raw = nullptr;
    ErrorPtr error;

    if (!*items) {
      // Through the same service connection that reads and deletes search: the
      // library's password calls may pick another backend (a local file) from
      // the environment, and an item written there would never be found again.
      Attributes attrs = attributes_of(id);
      gboolean ok = secret_service_store_sync(service->get(), &kSchema, attrs.get(),
                                              SECRET_COLLECTION_DEFAULT, id.label.c_str(),
                                              value.get(), deadline.cancellable(), &raw);
      error.reset(raw);
      if (!ok || error) return std::unexpected(describe(error.get(), deadline));
      return {};
    }

    auto* first = SECRET_ITEM(items->get()->data);
    gboolean ok = secret_item_set_secret_sync(first, value.get(), deadline.cancellable(), &raw);
    error.reset(raw);
    if (!ok || error) return std::unexpected(describe(error.get(), deadline));
    // The secret is what counts; a label or a duplicate left behind is no failure.
    Owned<gchar, g_free> label(secret_item_get_label(first));
    if (g_strcmp0(label.get(), id.label.c_str()) != 0) {
      secret_item_set_label_sync(first, id.label.c_str(), deadline.cancellable(), &raw);
      error.reset(raw);
    }
    for (GList* rest = items->get()->next; rest; rest = rest->next) {
      secret_item_delete_sync(SECRET_ITEM(rest->data), deadline.cancellable(), &raw);
      error.reset(raw);
    }
    return {};
  }

  std::expected<void, Error> remove(const EntryId& id) override {
    Deadline deadline(timeout_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(service.error());
    // Item by item: the library's clear call passes over locked items without
    // an error, which would report an entry that stays as removed.
    auto items = find(service->get(), id, SECRET_SEARCH_NONE, deadline);
    if (!items) return std::unexpected(items.error());
    for (GList* it = items->get(); it; it = it->next) {
      GError* raw = nullptr;
      secret_item_delete_sync(SECRET_ITEM(it->data), deadline.cancellable(), &raw);
      ErrorPtr error(raw);
      if (error) return std::unexpected(describe(error.get(), deadline));
    }
    return {};
  }

 private:
  std::expected<ServicePtr, Error> connect(Deadline& deadline) const {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (!service) return std::unexpected(describe(error.get(), deadline));
    return service;
  }

  // Every item with the entry's two attributes, locked ones included; the
  // locked ones are unlocked first where the keyring allows it.
  std::expected<ItemList, Error> find(SecretService* service, const EntryId& id,
                                      SecretSearchFlags extra, Deadline& deadline) const {
    Attributes attrs = attributes_of(id);
    GError* raw = nullptr;
    ItemList items(secret_service_search_sync(
        service, &kSchema, attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra),
        deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (error) return std::unexpected(describe(error.get(), deadline));
    return items;
  }

  Error describe(const GError* error, Deadline& deadline) const {
    if (deadline.expired())
      return "secret service: no answer within " + std::to_string(deadline.bound().count()) + " ms";
    if (!error) return "secret service: the operation failed";
    return std::string("secret service: ") + error->message;
  }

  std::chrono::milliseconds timeout_, read_timeout_;
};

}  // namespace

std::shared_ptr<Store> secret_service_store(std::chrono::milliseconds timeout,
                                            std::chrono::milliseconds read_timeout) {
  return std::make_shared<SecretServiceStore>(timeout, read_timeout);
}

std::shared_ptr<Store> secret_service_store(std::chrono::milliseconds timeout) {
  return secret_service_store(timeout, timeout);
}

}  // namespace vorel::vault
