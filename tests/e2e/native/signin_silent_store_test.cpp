// A credential store that never answers: a name on the sandbox's session bus that takes
// every call and replies to none. Runs inside tests/e2e/sandbox-run --bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop-shell/shared-signin/record.h"
#include "src/main/panel.h"
#include "src/signin/commands.h"
#include "src/signin/context.h"
#include "src/signin/restore.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Swallows every call made to this connection.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Replies must still pass, or the RequestName call in SetUpTestSuite would lose its own answer
  // and run into its 5000 ms limit.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    // GDBus hands the filter ownership of the message, and a null return ends its handling, so the
    // reference has to be dropped here.
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

class SilentStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without a bus address silent_ stays null, which SetUp turns into a skip.
    if (!address) return;
    GError* error = nullptr;
    // A connection of its own keeps the filter away from this process's other bus traffic. The
    // MESSAGE_BUS_CONNECTION flag makes it say hello to the bus, which must happen before it can
    // ask for a name.
    silent_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(silent_) << error->message;
    // Installed before the name is requested, so no call reaches the name unfiltered. Without the
    // filter GDBus would answer a call to an unknown object with an error, and callers would get
    // that instead of silence.
    g_dbus_connection_add_filter(silent_, drop_calls, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        silent_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(owned) << error->message;
    guint32 answer = 0;
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
    // 1 means this connection now owns the name; with queueing off, a name held by another
    // connection gives 3.
    ASSERT_EQ(answer, 1u) << "the name is taken";
  }

  void SetUp() override {
    if (!silent_) GTEST_SKIP() << "runs inside tests/e2e/sandbox-run --bus";
    dir_ = fs::temp_directory_path() / "signin-silent";
    fs::remove_all(dir_);
    setenv("VOREL_SIGNIN_DIR", dir_.c_str(), 1);
    unsetenv("VOREL_SHARED_SIGNIN");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static inline GDBusConnection* silent_ = nullptr;
  fs::path dir_;
};

TEST_F(SilentStoreTest, EventLoopReadsGiveUpSooner) {
  auto read = signin::read_shared_record(main_thread_signin_context(dir_).vault);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, signin::VaultReadError::Kind::Unreachable);
  EXPECT_EQ(read.error().text, "secret service: no answer within 3000 ms");
}

TEST_F(SilentStoreTest, StateAndRestoreCountTheStoreAsUnreachable) {
  // Both run on the event-loop thread; neither may wait out the background bound.
  testing::FakeApp app;
  auto main = app.add_window("main", std::string(DEFAULT_PANEL_URL));
  auto call = testing::make_call("vorel_signin_state", shell::Json::object(), main, &app);
  auto start = Clock::now();
  vorel_signin_state(std::move(call.invocation));
  // Waiting 0 ms accepts only a reply that was already given when the command returned.
  auto answer = call.reply->wait(0ms);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, shell::Json({{"signed_in", false}}));
  EXPECT_LT(Clock::now() - start, vault::kSecretServiceTimeout);

  ::testing::internal::CaptureStderr();
  start = Clock::now();
  auto restored = restore_shared_session(std::string(DEFAULT_PANEL_URL));
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), RestoreFailure::NoVault);
  // The whole capture is compared, so any extra output on stderr during the restore fails the test
  // too.
  EXPECT_EQ(log, "[vorel-signin] start: own sign-in (no-vault)\n");
  EXPECT_LT(Clock::now() - start, vault::kSecretServiceTimeout);
}

}  // namespace
}  // namespace vorel::app
