// The Secret Service store against a real gnome-keyring on a private session
// bus; runs inside tests/e2e/sandbox-run --keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "platform/process/process.h"
#include "platform/vault/vault.h"

namespace vorel::vault {
namespace {

const EntryId kId{"ir.vorel.desktop.signin", "shared", "shared.ir.vorel.desktop.signin"};

process::Output run(std::vector<std::string> args) {
  auto out = process::run(process::Command{"sh", std::move(args), process::Stdio::Null,
                                           process::Stdio::Capture, process::Stdio::Capture});
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : process::Output{};
}

// What secret-tool finds for the two attributes.
std::string search() {
  return run({"-c", "secret-tool search --all service ir.vorel.desktop.signin account shared 2>&1"})
      .out;
}

class KeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "runs inside tests/e2e/sandbox-run --keyring";
    store_ = secret_service_store();
    ASSERT_TRUE(store_->remove(kId));
  }
  std::shared_ptr<Store> store_;
};

TEST_F(KeyringTest, StoreReadReplaceDelete) {
  auto absent = store_->read(kId);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);

  ASSERT_TRUE(store_->write(kId, "{\"v\":1}"));
  auto read = store_->read(kId);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "{\"v\":1}");
  std::string found = search();
  EXPECT_NE(found.find("label = shared.ir.vorel.desktop.signin"), std::string::npos) << found;
  EXPECT_NE(found.find("secret = {\"v\":1}"), std::string::npos) << found;

  ASSERT_TRUE(store_->write(kId, "second \xC3\xA9"));
  read = store_->read(kId);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "second \xC3\xA9");
  found = search();
  EXPECT_EQ(found.find("{\"v\":1}"), std::string::npos) << "replaced, not added: " << found;

  ASSERT_TRUE(store_->remove(kId));
  read = store_->read(kId);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  EXPECT_TRUE(store_->remove(kId));  // absent: still success
}

TEST_F(KeyringTest, SharesTheEntryWithSecretTool) {
  run({"-c",
       "printf %s '[1,\"u\",\"t\"]' | secret-tool store --label=shared.ir.vorel.desktop.signin "
       "service ir.vorel.desktop.signin account shared"});
  auto read = store_->read(kId);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "[1,\"u\",\"t\"]");

  ASSERT_TRUE(store_->write(kId, "ours"));
  EXPECT_EQ(run({"-c", "secret-tool lookup service ir.vorel.desktop.signin account shared"}).out,
            "ours");
  ASSERT_TRUE(store_->remove(kId));
  EXPECT_EQ(search().find("secret ="), std::string::npos);
}

TEST_F(KeyringTest, OtherEntriesAreLeftAlone) {
  const EntryId other{"ir.vorel.desktop.signin", "someone-else", "other"};
  ASSERT_TRUE(store_->write(other, "theirs"));
  ASSERT_TRUE(store_->write(kId, "ours"));
  ASSERT_TRUE(store_->remove(kId));
  auto read = store_->read(other);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "theirs");
  EXPECT_TRUE(store_->remove(other));
}

// The library's local file store, chosen by the environment as in some sandboxed desktops.
// A write must still go to the Secret Service that reads and deletes search. Runs as a test
// of its own: the library picks its backend once per process.
TEST_F(KeyringTest, FileBackendSettingKeepsWritesWhereReadsLook) {
  const std::string file =
      std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/file-backend.keyring";
  setenv("SECRET_BACKEND", "file", 1);
  setenv("SECRET_FILE_TEST_PATH", file.c_str(), 1);
  setenv("SECRET_FILE_TEST_PASSWORD", "sandbox", 1);
  ASSERT_TRUE(store_->write(kId, "ours"));
  auto read = store_->read(kId);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read) << "written where no read finds it";
  EXPECT_EQ(**read, "ours");
  EXPECT_TRUE(store_->remove(kId));
}

// Locks the default collection. The sandbox's keyring has no way to prompt, so
// every unlock the store asks for is refused and the collection stays locked
// for the rest of the process's sandbox: this suite runs in a sandbox of its own.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

TEST_F(KeyringTest, LockedEntryIsAFailureNotAbsence) {
  ASSERT_TRUE(store_->write(kId, "ours"));
  lock_default_collection();

  auto read = store_->read(kId);
  EXPECT_FALSE(read) << "a locked entry read as " << (read && *read ? **read : "no entry");
  EXPECT_FALSE(store_->remove(kId)) << "a locked entry is not removed";
  EXPECT_FALSE(store_->write(kId, "new"));
  EXPECT_NE(search().find("label = shared.ir.vorel.desktop.signin"), std::string::npos)
      << "the entry is still there";
}

}  // namespace
}  // namespace vorel::vault
