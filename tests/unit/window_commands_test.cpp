/*
 * Drives the three window commands through a fake app and fake windows that record each request,
 * then compares replies, recorded calls and window settings with tables of cases. Each fixture
 * owns an app with a "main" window as the caller, and its helper builds a call, hands the
 * invocation to the command and keeps the reply to be read afterwards. The command that opens a
 * separate app window starts a real process: this same binary, which reports its arguments through
 * a file and ends during static initialisation.
 */
#include "src/main/window_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text/quote.h"
#include "src/main/panel.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

using testing::FakeApp;
using testing::FakeWindow;
using testing::make_call;
using Calls = std::vector<std::string>;

// A copy of this binary started by vorel_open_app_window writes its arguments to the file
// named here and ends before any test runs.
constexpr char kChildOut[] = "VOREL_WINDOWS_TEST_CHILD_OUT";
// Runs as a static initialiser, hence before main and the test runner. Without the variable it
// does nothing, which is the normal test run. With it, the arguments go to a .tmp file first and
// are then renamed, so a parent polling for the final name never finds a half-written file. The
// temporary stream is closed at the end of its statement, before the rename.
[[maybe_unused]] const bool kChildExit = [] {
  const char* out = std::getenv(kChildOut);
  if (!out) return false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), {});
  std::ofstream(std::string(out) + ".tmp", std::ios::binary) << all;
  std::filesystem::rename(std::string(out) + ".tmp", out);
  _exit(0);
}();

const std::string kPanel(DEFAULT_PANEL_URL);
// The panel host is a build setting: the addresses below are built from it.
const std::string kPanelHost = VOREL_PANEL_HOST;
// Built from kPanelHost, which must stay defined above it: constants in one file are initialised
// from top to bottom.
const std::string kUpperHost = [] {
  std::string up = kPanelHost;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}();
const std::string kDomain(PANEL_DOMAIN);

// Folds the three outcomes into one Json value: a missing reply and an error become strings, so
// comparing with nullptr fails with a readable text in both cases.
shell::Json reply_of(testing::Call& call) {
  auto r = call.reply->wait();
  if (!r) return "no reply";
  if (!*r) return "error: " + r->error();
  return **r;
}

// A missing reply and a successful one both give the placeholder, so a test expecting a particular
// error text fails on either.
std::string error_of(testing::Call& call) {
  auto r = call.reply->wait();
  if (!r || *r) return "<no error>";
  return r->error();
}

// ---- vorel_window_ctl ----

struct CtlFixture : ::testing::Test {
  FakeApp app;
  // Initialised from app, so app has to be declared first.
  std::shared_ptr<FakeWindow> window = app.add_window("main", kPanel);

  // Only the invocation is moved into the command; the returned call still holds the reply that
  // reply_of and error_of wait on.
  testing::Call ctl(shell::Json args) {
    auto call = make_call("vorel_window_ctl", std::move(args), window, &app);
    vorel_window_ctl(std::move(call.invocation));
    return call;
  }
};

// Missing and null sizes fall back to 1280x800. Width is held to 320..7680 and height to
// 240..4320, so 100x10000 becomes 320x4320 and a height of 239.5 becomes 240. Fractions inside the
// range are kept, as 1000.5 shows.
TEST_F(CtlFixture, SizeLeavesFullScreenAndMaximisedThenClampsAndCentres) {
  struct Case {
    shell::Json args;
    std::string size;
  } cases[] = {
      {{{"op", "size"}}, "1280x800"},
      {{{"op", "size"}, {"width", 100}, {"height", 10000}}, "320x4320"},
      {{{"op", "size"}, {"width", -5}}, "320x800"},
      {{{"op", "size"}, {"width", 1000.5}}, "1000.5x800"},
      {{{"op", "size"}, {"width", nullptr}, {"height", nullptr}}, "1280x800"},
      {{{"op", "size"}, {"width", 1e9}, {"height", 239.5}}, "7680x240"},
  };
  for (const auto& c : cases) {
    window->maximize();
    window->set_fullscreen(true);
    // Drops the maximize and full screen requests made as setup, so that only the command's own
    // requests are compared.
    window->clear_calls();
    auto call = ctl(c.args);
    EXPECT_EQ(reply_of(call), nullptr) << c.args;
    EXPECT_EQ(window->calls(),
              (Calls{"set_fullscreen off", "unmaximize", "set_inner_size " + c.size, "center"}))
        << c.args;
    EXPECT_FALSE(window->maximized());
    EXPECT_FALSE(window->fullscreen());
  }
}

// Leaving full screen, unmaximizing and centring may fail without changing the reply. A failed
// set_inner_size is the reply, and it ends the command early: "center" is absent from the second
// list of calls. The first three failures stay in force for that second call.
TEST_F(CtlFixture, SizeAnswersOnlyTheFailureToSetTheSize) {
  window->fail("set_fullscreen", "no fullscreen");
  window->fail("unmaximize", "no unmaximize");
  window->fail("center", "no center");
  auto ok = ctl({{"op", "size"}});
  EXPECT_EQ(reply_of(ok), nullptr);

  window->clear_calls();
  window->fail("set_inner_size", "cannot size");
  auto failed = ctl({{"op", "size"}});
  EXPECT_EQ(error_of(failed), "cannot size");
  EXPECT_EQ(window->calls(),
            (Calls{"set_fullscreen off", "unmaximize", "set_inner_size 1280x800"}));
}

TEST_F(CtlFixture, EachOpMakesItsRequestsAndAnswersItsFailure) {
  struct Case {
    std::string op;
    Calls calls;
    std::string failing;  // the request whose failure is the reply
  } cases[] = {
      {"close", {"close"}, "close"},
      {"front", {"show", "set_focus"}, "set_focus"},
      {"framed", {"decorations on"}, "decorations"},
      {"frameless", {"decorations off"}, "decorations"},
      {"maximize", {"maximize"}, "maximize"},
      {"fullscreen", {"set_fullscreen on"}, "set_fullscreen"},
  };
  for (const auto& c : cases) {
    // A new app for each op keeps requests and failures of one case out of the next.
    FakeApp fresh;
    auto w = fresh.add_window("main", kPanel);
    auto call = make_call("vorel_window_ctl", {{"op", c.op}}, w, &fresh);
    vorel_window_ctl(std::move(call.invocation));
    EXPECT_EQ(reply_of(call), nullptr) << c.op;
    EXPECT_EQ(w->calls(), c.calls) << c.op;

    auto failing = fresh.add_window("other", kPanel);
    // The failure is set on a second window, so the calls recorded for the first stay those of the
    // successful run.
    failing->fail(c.failing, "refused by the shell");
    auto failed = make_call("vorel_window_ctl", {{"op", c.op}}, failing, &fresh);
    vorel_window_ctl(std::move(failed.invocation));
    EXPECT_EQ(error_of(failed), "refused by the shell") << c.op;
  }
}

TEST_F(CtlFixture, FrontIgnoresAFailureToShow) {
  window->fail("show", "cannot show");
  auto call = ctl({{"op", "front"}});
  EXPECT_EQ(reply_of(call), nullptr);
  EXPECT_EQ(window->calls(), (Calls{"show", "set_focus"}));
}

// Op names match exactly: a change of case, a space at either end or a trailing newline is enough
// to be refused. The valid width shows that the op alone causes the error.
TEST_F(CtlFixture, UnknownOpsAreRefusedWithoutTouchingTheWindow) {
  for (const char* op : {"Size", "SIZE", "resize", "", " size", "size ", "close\n", "Maximize"}) {
    auto call = ctl({{"op", op}, {"width", 500}});
    EXPECT_EQ(error_of(call), "vorel_window_ctl: unknown op") << op;
  }
  EXPECT_TRUE(window->calls().empty());
}

TEST_F(CtlFixture, ArgumentErrorsAreTheShellsTextAndTouchNothing) {
  const shell::Json bad[] = {
      {{"op", 5}},
      {{"width", 100}},
      {{"op", nullptr}},
      {{"op", "size"}, {"width", "100"}},
      {{"op", "size"}, {"width", 100}, {"height", true}},
  };
  for (const auto& args : bad) {
    auto call = ctl(args);
    const std::string text = error_of(call);
    EXPECT_NE(text.find("vorel_window_ctl"), std::string::npos) << args << ": " << text;
    EXPECT_NE(text, "vorel_window_ctl: unknown op") << args;
  }
  // The last bad case has a valid op and width but a wrong height, so the arguments must all be
  // read before the first request is made to the window.
  EXPECT_TRUE(window->calls().empty());
}

// The app does have a window named "main", yet the command must not fall back to it when the call
// comes from none.
TEST_F(CtlFixture, NoCallingWindowIsTheShellsText) {
  auto call = make_call("vorel_window_ctl", {{"op", "close"}}, nullptr, &app);
  vorel_window_ctl(std::move(call.invocation));
  EXPECT_EQ(error_of(call), shell::not_a_window_text("vorel_window_ctl"));
  EXPECT_FALSE(window->closed());
}

// ---- vorel_open_window ----

TEST(WindowLabel, KeepsLettersDigitsDashAndUnderscoreUpTo48) {
  // The limit counts kept characters, not input ones: 47 b's followed by "!!cd" lose the two marks
  // and still have room for "c". Letters outside ASCII are dropped, and a label with nothing left
  // becomes "vorel-game".
  const std::string sixty(60, 'a');
  struct Case {
    std::optional<std::string> requested;
    std::string label;
  } cases[] = {
      {"My Game #2!", "MyGame2"},
      {"vorel-battle-7_x", "vorel-battle-7_x"},
      {"#!?. ()", "vorel-game"},
      {"بازی", "vorel-game"},
      {"بازی1é2", "12"},
      {"", "vorel-game"},
      {std::nullopt, "vorel-game"},
      {sixty, std::string(48, 'a')},
      {std::string(47, 'b') + "!!" + "cd", std::string(47, 'b') + "c"},
      {"main", "main"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_window_label(c.requested), c.label) << c.requested.value_or("<none>");
}

// An empty title is a real choice and stays empty, whereas an empty label gets the default.
TEST(WindowTitle, RequestedTitleOrTheMakersName) {
  EXPECT_EQ(default_window_title(std::nullopt), "ورل");
  EXPECT_EQ(default_window_title(""), "");
  EXPECT_EQ(default_window_title("Battle & <Co>"), "Battle & <Co>");
}

struct OpenFixture : ::testing::Test {
  FakeApp app;
  std::shared_ptr<FakeWindow> main = app.add_window("main", kPanel);

  testing::Call open(shell::Json args) {
    auto call = make_call("vorel_open_window", std::move(args), main, &app);
    vorel_open_window(std::move(call.invocation));
    return call;
  }
};

// The address is parsed first and the parsed form is opened: scheme and host in lower case, port
// 443 dropped, a space in the path as %20, an empty path as "/". The host must equal the panel
// host, so a longer name that contains it or the bare domain is refused, and so is a scheme other
// than https, with the same text. Text that doesn't parse as an absolute address is a "bad
// address".
TEST_F(OpenFixture, AddressHostTest) {
  struct Case {
    std::string url;
    std::string error;   // empty: accepted
    std::string opened;  // the address the window opens
  } cases[] = {
      {"https://" + kPanelHost + "/app/quorvantis?x=1", "",
       "https://" + kPanelHost + "/app/quorvantis?x=1"},
      {"HTTPS://" + kUpperHost + ":8443/App?q#f", "", "https://" + kPanelHost + ":8443/App?q#f"},
      {"https://user:pw@" + kPanelHost, "", "https://user:pw@" + kPanelHost + "/"},
      {"https://" + kPanelHost + ":443/a b", "", "https://" + kPanelHost + "/a%20b"},
      {"http://" + kPanelHost + "/app/quorvantis", "vorel_open_window: foreign host refused", ""},
      {"https://evil.test/", "vorel_open_window: foreign host refused", ""},
      {"https://" + kPanelHost + ".evil.test/", "vorel_open_window: foreign host refused", ""},
      {"https://x" + kPanelHost + "/", "vorel_open_window: foreign host refused", ""},
      {"https://" + kDomain + "/", "vorel_open_window: foreign host refused", ""},
      {"wss://" + kPanelHost + "/", "vorel_open_window: foreign host refused", ""},
      {"", "vorel_open_window: bad address", ""},
      {"/app/quorvantis", "vorel_open_window: bad address", ""},
      {"https://pa nel.vorel.ir/", "vorel_open_window: bad address", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own label, because a label already open would only be brought forward
    // and its address not opened.
    const std::string label = "w" + std::to_string(n++);
    auto call = open({{"url", c.url}, {"label", label}});
    auto opened = app.fake_window(label);
    if (c.error.empty()) {
      EXPECT_EQ(reply_of(call), nullptr) << c.url;
      ASSERT_TRUE(opened) << c.url;
      EXPECT_EQ(opened->spec.url, c.opened);
      EXPECT_FALSE(opened->spec.app_page);
    } else {
      EXPECT_EQ(error_of(call), c.error) << c.url;
      EXPECT_FALSE(opened) << c.url;
    }
  }
}

TEST_F(OpenFixture, NewWindowSettings) {
  auto call = open({{"url", kPanel}, {"label", "My Game #2!"}});
  ASSERT_EQ(reply_of(call), nullptr);
  auto w = app.fake_window("MyGame2");
  ASSERT_TRUE(w);
  const shell::WindowSpec& s = w->spec;
  EXPECT_EQ(s.title, "ورل");
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 800);
  EXPECT_TRUE(s.focused);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.decorations);
  EXPECT_TRUE(s.resizable);
  EXPECT_FALSE(s.maximized);
  EXPECT_FALSE(s.center);
  EXPECT_FALSE(s.min_size);
  // The address is assigned ahead of the panel script in the same init script, so that script can
  // already read it when it runs. It is quoted as a script string to stay one literal.
  EXPECT_EQ(s.init_scripts,
            (std::vector<std::string>{"window.__VL_PANEL_URL=" + text::quote_script_string(kPanel) +
                                      ";\n" + panel_init_script()}));
  EXPECT_EQ(s.init_scripts[0].find("__VL_BOOT_LANG"), std::string::npos);
  EXPECT_EQ(w->calls(), (Calls{"set_focus"}));
  EXPECT_TRUE(main->calls().empty());
}

// New windows have a larger minimum than the size op, 480x360 instead of 320x240, with the same
// maximum of 7680x4320. Null counts as missing for sizes and title alike. The widths can be
// compared exactly because 640.25 has an exact binary form.
TEST_F(OpenFixture, NewWindowSizeAndTitle) {
  struct Case {
    shell::Json extra;
    double width, height;
    std::string title;
  } cases[] = {
      {{{"width", 300}, {"height", 200}}, 480, 360, "ورل"},
      {{{"width", 9000}, {"height", 5000}, {"title", ""}}, 7680, 4320, ""},
      {{{"width", 640.25}, {"height", nullptr}, {"title", "Battle"}}, 640.25, 800, "Battle"},
      {{{"width", nullptr}, {"title", nullptr}}, 1280, 800, "ورل"},
  };
  int n = 0;
  for (const auto& c : cases) {
    shell::Json args = c.extra;
    const std::string label = "size" + std::to_string(n++);
    args["url"] = kPanel;
    args["label"] = label;
    auto call = open(args);
    ASSERT_EQ(reply_of(call), nullptr) << args;
    auto w = app.fake_window(label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->spec.width, c.width) << args;
    EXPECT_EQ(w->spec.height, c.height) << args;
    EXPECT_EQ(w->spec.title, c.title) << args;
  }
}

// The label alone decides whether a window is reused. The new address, width and title of the
// second call are ignored, and the count stays at two: "main" and the battle window.
TEST_F(OpenFixture, AnOpenLabelIsOnlyBroughtForward) {
  auto first = open({{"url", kPanel}, {"label", "vorel-battle-1"}, {"title", "One"}});
  ASSERT_EQ(reply_of(first), nullptr);
  auto w = app.fake_window("vorel-battle-1");
  w->clear_calls();

  auto again = open({{"url", "https://" + kPanelHost + "/elsewhere"},
                     {"label", "vorel-battle-1"},
                     {"width", 500},
                     {"title", "Two"}});
  EXPECT_EQ(reply_of(again), nullptr);
  EXPECT_EQ(w->calls(), (Calls{"show", "set_focus"}));
  EXPECT_EQ(w->spec.url, kPanel);
  EXPECT_EQ(w->spec.title, "One");
  EXPECT_EQ(app.windows().size(), 2u);

  // "main" is the main window: shown and focused, never navigated.
  auto to_main = open({{"url", "https://" + kPanelHost + "/x"}, {"label", "main"}});
  EXPECT_EQ(reply_of(to_main), nullptr);
  EXPECT_EQ(main->calls(), (Calls{"show", "set_focus"}));

  // Failures to show or focus an open window are not answered.
  w->fail("show", "no");
  w->fail("set_focus", "no");
  auto failing = open({{"url", kPanel}, {"label", "vorel-battle-1"}});
  EXPECT_EQ(reply_of(failing), nullptr);
}

// The build error reaches the caller unchanged, without the command name that the address errors
// carry.
TEST_F(OpenFixture, ABuildFailureIsTheShellsText) {
  app.fail_builds("a window with label `x` already exists");
  auto call = open({{"url", kPanel}, {"label", "x"}});
  EXPECT_EQ(error_of(call), "a window with label `x` already exists");
}

// Cases with two wrong arguments pin the order: width is reported before label, and label before
// title. The key is looked for in backquotes, as the error text writes it.
TEST_F(OpenFixture, ArgumentsAreReadInOrderAndStopAtTheFirstFailure) {
  struct Case {
    shell::Json args;
    std::string key;
  } cases[] = {
      {shell::Json::object(), "url"},
      {{{"url", 7}}, "url"},
      {{{"url", kPanel}, {"width", "wide"}, {"label", 5}}, "width"},
      {{{"url", kPanel}, {"height", {1}}}, "height"},
      {{{"url", kPanel}, {"label", 5}, {"title", 5}}, "label"},
      {{{"url", kPanel}, {"title", false}}, "title"},
      // An argument error comes before the address is judged.
      {{{"url", "http://evil.test/"}, {"title", 1}}, "title"},
  };
  for (const auto& c : cases) {
    auto call = open(c.args);
    const std::string text = error_of(call);
    EXPECT_NE(text.find("`" + c.key + "`"), std::string::npos) << c.args << ": " << text;
  }
  // Only "main" remains, so no failed call built a window.
  EXPECT_EQ(app.windows().size(), 1u);
}

// ---- vorel_open_app_window ----

struct AppWindowFixture : ::testing::Test {
  FakeApp app;
  std::shared_ptr<FakeWindow> main = app.add_window("main", kPanel);

  testing::Call open(shell::Json args) {
    auto call = make_call("vorel_open_app_window", std::move(args), main, &app);
    vorel_open_app_window(std::move(call.invocation));
    return call;
  }
};

// The address rules match those of vorel_open_window, but here the texts come without the command
// name. A file address parses, so it is refused for its host and not as a bad address.
TEST_F(AppWindowFixture, AddressErrorsCarryNoPrefix) {
  struct Case {
    std::string url, error;
  } cases[] = {
      {"", "bad address"},
      {"not a url", "bad address"},
      {"http://" + kPanelHost + "/app/quorvantis", "foreign host refused"},
      {"https://evil.test/app/quorvantis", "foreign host refused"},
      {"file:///etc/passwd", "foreign host refused"},
  };
  for (const auto& c : cases) {
    auto call = open({{"url", c.url}});
    EXPECT_EQ(error_of(call), c.error) << c.url;
  }
  auto missing = open(shell::Json::object());
  EXPECT_NE(error_of(missing).find("`url`"), std::string::npos);
  EXPECT_TRUE(main->calls().empty());
}

TEST_F(AppWindowFixture, StartsThisProgramWithTheParsedAddressAlone) {
  const auto out =
      std::filesystem::path(::testing::TempDir()) / ("child-args-" + std::to_string(getpid()));
  // A file left by an earlier run with the same process id would end the wait below at once with
  // old arguments.
  std::filesystem::remove(out);
  // Set only around the call: the new process inherits the variable, and processes started later
  // don't take the reporting path.
  ASSERT_EQ(setenv(kChildOut, out.c_str(), 1), 0);
  auto call = open({{"url", "HTTPS://" + kUpperHost + ":8443/app/q?a=1&b=\"x\" --vorel-signout"}});
  unsetenv(kChildOut);
  ASSERT_EQ(reply_of(call), nullptr);

  // The reply doesn't show that the child has written its file, so the test polls for it, for at
  // most 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(out));
  std::ifstream in(out, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> argv;
  std::stringstream ss(all);
  // Arguments in /proc/self/cmdline each end in a zero byte. Splitting on it gives one entry per
  // argument, and the last zero adds no empty entry.
  for (std::string a; std::getline(ss, a, '\0');) argv.push_back(a);
  // The program path and one address, nothing else. The text after the space looks like an option
  // but must stay inside the address: the quotes become %22 and the space %20, so it can't turn
  // into an argument of its own.
  ASSERT_EQ(argv.size(), 2u);
  // Both paths are resolved through symbolic links, so different spellings of the same binary
  // compare equal.
  EXPECT_EQ(std::filesystem::canonical(argv[0]), std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(argv[1], "https://" + kPanelHost + ":8443/app/q?a=1&b=%22x%22%20--vorel-signout");
  EXPECT_TRUE(main->calls().empty());
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace vorel::app
