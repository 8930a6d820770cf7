// The sign-out watch against an in-memory window: no vault, no network.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/signin/startup.h"
#include "src/signin/watch.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeWindow;

constexpr const char* kStartUrl = "https://panel.vorel.ir/app/quorvantis?standalone=1&sv=1.0.0.14";
constexpr const char* kLogLine =
    "[vorel-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in "
    "wall\n";

// The order matters: the page must load after the cookies are cleared, or it would load with the
// old ones and still be signed in.
const std::vector<std::string> kReaction = {"clear_browsing_data",
                                            std::string("navigate ") + kStartUrl};

class SignoutWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it can change,
    // and the path is taken from it afterwards.
    std::string tmpl = (fs::temp_directory_path() / "signin-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("VOREL_SIGNIN_DIR", dir_.c_str(), 1);
    // The environment and SIGNED_OUT_SEEN belong to the whole process. Without these resets, the
    // test that turns sharing off, or a higher value seen earlier, would keep later tests from
    // reacting.
    unsetenv("VOREL_SHARED_SIGNIN");
    SIGNED_OUT_SEEN.store(0);
    window_ = std::make_shared<FakeWindow>("main", kStartUrl);
  }
  void TearDown() override {
    // Lets a watcher thread that is still running come to its end before the marker directory is
    // removed.
    window_->set_gone();
    fs::remove_all(dir_);
  }

  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns. Opening it empties the file first, so a running watcher may briefly read an empty
  // marker.
  void write_marker(const std::string& text) { std::ofstream(dir_ / "signed-out-at") << text; }

  // Runs one check; gives its result and what it logged.
  std::pair<bool, std::string> check() {
    ::testing::internal::CaptureStderr();
    // The result says whether watching should go on, not whether a sign-out was found.
    bool keep = check_signed_out_elsewhere(window_, kStartUrl);
    return {keep, ::testing::internal::GetCapturedStderr()};
  }

  fs::path dir_;
  std::shared_ptr<FakeWindow> window_;
};

struct MarkerCase {
  const char* name;
  std::int64_t seen;
  std::optional<std::string> marker;  // nullopt: no marker file
  bool reacts;
};

// A reaction needs a whole number, blanks around it allowed, that is greater than the last one
// seen: 101 against 100 reacts, 100 and 99 do not. "12x" is refused outright and not read as 12. A
// missing or empty file leaves the seen value alone, so it cannot make an old sign-out count
// again.
const MarkerCase kMarkerCases[] = {
    {"rise", 100, "101\n", true},
    {"first sign-out", 0, "1700000000000\n", true},
    {"padded", 0, "  42 \n", true},
    {"equal", 100, "100\n", false},
    {"smaller", 100, "99\n", false},
    {"deleted", 100, std::nullopt, false},
    {"negative", 0, "-5\n", false},
    {"not a number", 0, "12x\n", false},
    {"empty (being rewritten)", 7, "", false},
};

TEST_F(SignoutWatch, ReactsOnlyToARise) {
  for (const auto& c : kMarkerCases) {
    SCOPED_TRACE(c.name);
    SIGNED_OUT_SEEN.store(c.seen);
    fs::remove(dir_ / "signed-out-at");
    if (c.marker) write_marker(*c.marker);
    window_->clear_calls();

    auto [keep, log] = check();
    EXPECT_TRUE(keep);
    if (c.reacts) {
      EXPECT_EQ(window_->calls(), kReaction);
      EXPECT_EQ(log, kLogLine);
      EXPECT_GT(SIGNED_OUT_SEEN.load(), c.seen);
    } else {
      EXPECT_TRUE(window_->calls().empty());
      EXPECT_EQ(log, "");
      EXPECT_EQ(SIGNED_OUT_SEEN.load(), c.seen);
    }
  }
}

TEST_F(SignoutWatch, EachNewValueReactsOnce) {
  write_marker("100\n");
  EXPECT_EQ(check().second, kLogLine);
  EXPECT_EQ(check().second, "");  // the same value again
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 100);
  write_marker("101\n");
  EXPECT_EQ(check().second, kLogLine);
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 101);
  EXPECT_EQ(window_->calls(),
            (std::vector<std::string>{kReaction[0], kReaction[1], kReaction[0], kReaction[1]}));
}

// While the clear is held back, no navigation may show up. It has to follow from the completion of
// the clear, not from the request for it.
TEST_F(SignoutWatch, ReloadWaitsForTheClearToComplete) {
  window_->hold_clears(true);
  write_marker("5\n");
  EXPECT_TRUE(check().first);
  EXPECT_EQ(window_->calls(), std::vector<std::string>{"clear_browsing_data"});
  EXPECT_EQ(window_->complete_clears(), 1);
  EXPECT_EQ(window_->calls(), kReaction);
}

// A refused clear will not complete, so the navigation cannot wait for it and must be made
// directly. The fake records the refused clear as well, hence the full reaction.
TEST_F(SignoutWatch, RefusedClearStillReloads) {
  window_->fail("clear_browsing_data", "no data manager");
  write_marker("5\n");
  EXPECT_TRUE(check().first);
  EXPECT_EQ(window_->calls(), kReaction);
}

TEST_F(SignoutWatch, UnparsableStartAddressStillClears) {
  write_marker("5\n");
  ::testing::internal::CaptureStderr();
  // An address that does not parse rules out the navigation, but the clear still runs, the value
  // is recorded, and the watch goes on. Once the window is gone the result turns false, even with
  // this address.
  EXPECT_TRUE(check_signed_out_elsewhere(window_, "not an address"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kLogLine);
  EXPECT_EQ(window_->calls(), std::vector<std::string>{"clear_browsing_data"});
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 5);
  window_->set_gone();
  write_marker("6\n");
  EXPECT_FALSE(check_signed_out_elsewhere(window_, "not an address"));
}

TEST_F(SignoutWatch, EndsOnlyWhenTheWindowStopsAnswering) {
  const std::string busy(shell::kMainLoopBusyText);
  struct Case {
    const char* name;
    const char* marker;  // nullptr: no change
    std::vector<std::string> fail_ops;
    std::string failure;
    bool gone;
    bool keep;
  };
  // The watch ends when the window itself fails to answer. A refused clear alone does not end it,
  // but a refused navigation does. The busy text is told apart from other failures and means try
  // again later.
  const Case cases[] = {
      {"gone, no change", nullptr, {}, "", true, false},
      {"gone, sign-out seen", "9\n", {}, "", true, false},
      {"address query fails", nullptr, {"current_url"}, "refused", false, false},
      {"reload refused", "9\n", {"clear_browsing_data", "navigate"}, "refused", false, false},
      {"navigation after the clear refused", "9\n", {"navigate"}, "refused", false, false},
      // A busy event loop is no end: the next tick asks again.
      {"address query waited too long", nullptr, {"current_url"}, busy, false, true},
      {"navigation waited too long", "9\n", {"navigate"}, busy, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Failures and the gone state stick to a window, so each row starts with a new one.
    window_ = std::make_shared<FakeWindow>("main", kStartUrl);
    SIGNED_OUT_SEEN.store(0);
    fs::remove(dir_ / "signed-out-at");
    if (c.marker) write_marker(c.marker);
    for (const auto& op : c.fail_ops) window_->fail(op, c.failure);
    if (c.gone) window_->set_gone();
    EXPECT_EQ(check().first, c.keep);
  }
}

TEST_F(SignoutWatch, ClearThatWaitedTooLongStillNavigatesOnlyAfterIt) {
  // The queued clear runs later and its completion loads the page; loading now would keep
  // the old cookies.
  window_->fail("clear_browsing_data", std::string(shell::kMainLoopBusyText));
  write_marker("4\n");
  EXPECT_TRUE(check().first);
  // Unlike a refused clear, a busy one is still queued, so no direct navigation may follow.
  EXPECT_EQ(window_->calls(), std::vector<std::string>{"clear_browsing_data"});
}

TEST_F(SignoutWatch, LoopChecksUntilTheWindowIsGone) {
  auto done =
      std::async(std::launch::async, [w = window_] { signed_out_watch_loop(w, kStartUrl, 1ms); });
  write_marker("3\n");
  ASSERT_TRUE(window_->wait_for_call(kReaction[1], 5s));
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 3);
  // The loop must still be running after it has reacted; just the loss of the window ends it.
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
  window_->set_gone();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // However many ticks went by, the value 3 was acted on once.
  EXPECT_EQ(window_->calls(), kReaction);
}

TEST_F(SignoutWatch, OnlyAGainedFocusChecks) {
  using Kind = shell::WindowEvent::Kind;
  const shell::WindowEvent ignored[] = {
      {Kind::Focused, false}, {Kind::Moved, true}, {Kind::Resized, false}, {Kind::Other, true}};
  write_marker("8\n");
  for (const auto& event : ignored) on_window_focus_signout_check(event, window_, kStartUrl);
  EXPECT_TRUE(window_->calls().empty());
  // Ignored events must leave the seen value alone too. Had one of them recorded 8, the focus
  // event below would find no rise and do nothing.
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 0);
  on_window_focus_signout_check({Kind::Focused, true}, window_, kStartUrl);
  EXPECT_EQ(window_->calls(), kReaction);
}

// Waits until only the test holds the window: the watcher thread has let it go.
bool released(const std::shared_ptr<FakeWindow>& window) {
  // Gives the thread up to about four seconds (400 waits of 10 ms) to drop its reference. A count
  // of 1 leaves just the fixture's own pointer.
  for (int i = 0; i < 400; ++i) {
    if (window.use_count() == 1) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(SignoutWatch, StartedWatchFollowsFocusAndEndsWithTheWindow) {
  signin_start_watch(window_, kStartUrl);
  EXPECT_EQ(window_->listeners(), 1);
  write_marker("12\n");
  window_->fire({shell::WindowEvent::Kind::Focused, true});
  // The watcher thread may have seen the rise first; either way it was acted on.
  EXPECT_TRUE(window_->wait_for_call(kReaction[1], 5s));
  // The listener and the thread share the seen value, so whichever comes second finds 12 already
  // recorded.
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 12);

  // Neither the listener nor the thread keeps a closed window alive.
  window_->set_gone();
  EXPECT_TRUE(released(window_));
}

TEST_F(SignoutWatch, NothingStartsWhenSharingIsOff) {
  // Blanks around the 0 must not hide it. The count of 1 below then shows that neither a listener
  // nor a thread has taken hold of the window.
  setenv("VOREL_SHARED_SIGNIN", " 0\n", 1);
  signin_start_watch(window_, kStartUrl);
  EXPECT_TRUE(window_->calls().empty());
  EXPECT_EQ(window_.use_count(), 1);
}

}  // namespace
}  // namespace vorel::app
