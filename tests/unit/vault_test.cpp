/*
 * Exercises the keyring store and the in-memory store through the same read, write and remove
 * calls. The keyring tests run against a session bus address that either has no listener or has
 * one that never replies, so they cover how failures and timeouts are told. The memory store test
 * switches on failures per operation and checks that the held entry survives them.
 */
#include "platform/vault/vault.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace vorel::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const EntryId kId{"ir.vorel.test", "shared", "shared.ir.vorel.test"};

// Points the session bus at an address in a private directory, so nothing here
// can reach a real keyring.
class PrivateBusTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "vault-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer; pattern.data() gives it
    // one.
    dir_ = mkdtemp(pattern.data());
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "bus").string()).c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PrivateBusTest, NoBusMeansFailureNotAbsence) {
  auto store = secret_service_store(5s);
  auto read = store->read(kId);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  EXPECT_FALSE(store->write(kId, "{}"));
  EXPECT_FALSE(store->remove(kId));
}

TEST_F(PrivateBusTest, ABusThatNeverAnswersTimesOut) {
  // Accepts the connection and then says nothing, as a bus blocked on an
  // unlock prompt would.
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir_ / "bus").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  // copy writes no terminator. The zeroed addr and the strict length check above leave at least
  // one zero byte after the path.
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  auto store = secret_service_store(300ms);
  auto read = store->read(kId);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("no answer"), std::string::npos) << read.error();
  close(listener);
}

TEST(MemoryStoreTest, FailuresCanBeInjected) {
  MemoryStore store;
  ASSERT_TRUE(store.write(kId, "a"));
  EXPECT_EQ(store.entry(kId)->label, kId.label);
  store.fail_reads(true);
  EXPECT_FALSE(store.read(kId));
  store.fail_writes(true);
  EXPECT_FALSE(store.write(kId, "b"));
  store.fail_removes(true);
  EXPECT_FALSE(store.remove(kId));
  // entry() still answers while reads are set to fail, so it can show that the refused write and
  // remove changed nothing.
  EXPECT_EQ(store.entry(kId)->secret, "a");
}

}  // namespace
}  // namespace vorel::vault
