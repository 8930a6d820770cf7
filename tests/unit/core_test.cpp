// Start address, title, boot language, the main window's setup and the dispatcher.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "src/main/dispatcher.h"
#include "src/main/panel.h"
#include "src/main/setup.h"
#include "src/main/shell_main.h"
#include "src/main/update.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

using testing::FakeApp;
using testing::make_call;

// Has to stay above kPanel, which reads it: within one file such globals are initialised in the
// order they are written.
const std::string kHost = VOREL_PANEL_HOST;
// Put together by hand, so that comparing it with DEFAULT_PANEL_URL checks two separate spellings.
// The later tests use it as the expected fallback.
const std::string kPanel = "https://" + kHost + "/app/quorvantis?standalone=1&sv=1.0.0.14";

TEST(StartAddress, DefaultPanelAddress) {
  EXPECT_EQ(DEFAULT_PANEL_URL, kPanel);
}

// The first argument after the program name is taken if it parses as https on the panel host, and
// is then returned exactly as typed. Port, user info, path and query do not affect the choice. The
// upper-case row depends on the host the build was configured with, so it expects the default
// address in a build for another host.
TEST(StartAddress, Choice) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"prog"}, kPanel},
      {{"prog", "https://" + kHost + "/other/path?q=1"}, "https://" + kHost + "/other/path?q=1"},
      {{"prog", "https://" + kHost + ":8443/x"}, "https://" + kHost + ":8443/x"},
      {{"prog", "https://user:pw@" + kHost + "/"}, "https://user:pw@" + kHost + "/"},
      {{"prog", "HTTPS://PANEL.VOREL.IR/Up"},
       kHost == "panel.vorel.ir" ? "HTTPS://PANEL.VOREL.IR/Up" : kPanel},
      {{"prog", "http://" + kHost + "/app/quorvantis"}, kPanel},
      {{"prog", "https://evil.test/app/quorvantis"}, kPanel},
      {{"prog", "https://" + kHost + ".evil.test/"}, kPanel},
      {{"prog", "/app/quorvantis"}, kPanel},
      {{"prog", "app/quorvantis"}, kPanel},
      {{"prog", "--foo"}, kPanel},
      {{"prog", "--foo", "https://" + kHost + "/x"}, kPanel},
      {{"prog", "https:" + kHost}, "https:" + kHost},  // the parser reads it as https://host/
  };
  // No later argument is tried: after "--foo" even a valid address is passed over and the default
  // is used.
  for (const auto& c : cases) EXPECT_EQ(choose_start_url(c.args), c.expected) << c.args.back();
}

TEST(Title, ByLanguage) {
  EXPECT_EQ(window_title_for_language("fa"),
            "\u06a9\u0648\u0631\u0648\u0627\u0646 \u062a\u06cc\u0633\u06a9\u0627");
  // Eleven letters of two bytes each and one space make 23 bytes. FromLocale uses this size to
  // recognise the Persian title.
  EXPECT_EQ(window_title_for_language("fa").size(), 23u);
  EXPECT_EQ(window_title_for_language("en"), "Quorvantis Deck");
  // Dari has its own code and gets the English title, which is why ui_language has to keep it
  // apart from "fa".
  EXPECT_EQ(window_title_for_language("prs"), "Quorvantis Deck");
  EXPECT_EQ(window_title_for_language("ar"), "Quorvantis Deck");
}

TEST(Title, FromLocale) {
  struct Case {
    const char* lang;
    const char* expected;
  } cases[] = {
      {"fa_IR.UTF-8", "fa"},
      {"fa", "fa"},
      {"fa.UTF-8@AF", "fa"},
      {"en_US.UTF-8", "en"},
      {"C", "c"},
      // Dari: Persian of Afghanistan, in any spelling, and its own code.
      {"fa_AF", "prs"},
      {"fa_AF.UTF-8", "prs"},
      {"FA-af@x", "prs"},
      {"prs_AF.UTF-8", "prs"},
      {"fa_AFG", "fa"},
  };
  // LANGUAGE, LC_ALL and LC_MESSAGES outrank LANG, so they are cleared for each row; otherwise the
  // settings of the machine running the test would decide. Encoding and modifier are dropped and
  // case is ignored. The region has to be exactly AF to mean Dari, so fa_AFG stays "fa".
  for (const auto& c : cases) {
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(ui_language(), c.expected) << c.lang;
  }
  setenv("LC_ALL", "fa_IR.UTF-8", 1);
  EXPECT_EQ(window_title_for_ui_language().size(), 23u);
  // LANGUAGE outranks LC_ALL and may hold a list whose first entry decides. Here that is fa_AF,
  // which becomes "prs" and so the English title, although "fa" follows.
  setenv("LANGUAGE", "fa_AF:fa", 1);
  EXPECT_EQ(window_title_for_ui_language(), "Quorvantis Deck");
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
}

TEST(StartupThread, RunsTheBodyOnAnEightMiBStackAndWaits) {
  std::size_t stack = 0;
  // Linux limits a thread name to 16 bytes with its terminator. The expected name has 15
  // characters and just fits, so a longer one could not be set.
  char name[16] = {};
  // The body writes to this function's locals by reference. That works because the call returns
  // after the thread has finished, and the values can then be read without a lock.
  run_on_startup_thread([&] {
    pthread_attr_t attr;
    // A failed ASSERT here leaves just the lambda, not the test. The stack size then stays 0 and
    // the check after the call fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "gen-app-context");
}

// An exception the body lets out (out of memory) ends the process as a fatal error, not
// through std::terminate.
TEST(StartupThread, AnEscapingExceptionIsFatal) {
  // In this style the child runs the test program afresh instead of continuing from a fork, which
  // matters because the tested code starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_on_startup_thread([] { throw std::bad_alloc(); }), ::testing::ExitedWithCode(101),
              "^start-up failed: std::bad_alloc\n$");
  // A thrown int has no what() text, so the message falls back to a fixed wording. The exit code
  // is the same as for a standard exception.
  EXPECT_EXIT(run_on_startup_thread([] { throw 7; }), ::testing::ExitedWithCode(101),
              "^start-up failed: unknown exception\n$");
}

TEST(EnvDefaults, OnlyWhenAbsent) {
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  // Set but empty still counts as present, so the default must not replace it. The first variable
  // is unset and does receive "1".
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  set_env_defaults();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
  // A second call changes nothing that is already set, whatever the value.
  set_env_defaults();
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

TEST(BootLanguage, RegOutput) {
  struct Case {
    std::string output;
    // nullopt means that no number could be read, so the search may go on to the next key. An
    // empty string means that a number was read but belongs to no supported language, which ends
    // the search.
    std::optional<std::string> expected;
  } cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\vorel\\Vorel-quorvantis\r\n    Installer Language    "
       "REG_SZ    1065\r\n\r\n",
       "fa"},
      {"Installer Language REG_SZ 1033", "en"},
      {"Installer Language REG_SZ 1025", "ar"},
      {"Installer Language REG_SZ +1065", "fa"},
      {"Installer Language REG_SZ 1031", ""},
      {"x 0x429", std::nullopt},
      {"x -1065", std::nullopt},
      {"x 4294967296", std::nullopt},
      {"x 4294967295", ""},
      {"x 1065   \n\n  \t", "fa"},
      {"1065 REG_SZ", std::nullopt},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"x +", std::nullopt},
      {"x 10\xff", std::nullopt},
      {"x\u3000"
       "1065",
       "fa"},
  };
  // The last word of the output is read as an unsigned 32-bit decimal number. A leading plus is
  // accepted, a minus or hexadecimal is not. 4294967295 still fits and is merely an unknown
  // language, while 4294967296 overflows and counts as no number. Trailing blanks are skipped, and
  // the wide space U+3000 separates words too.
  for (const auto& c : cases)
    EXPECT_EQ(boot_language_from_reg_output(c.output), c.expected) << c.output;
}

// The publisher, if there is one, gives the first key, and the second part of the dotted
// identifier gives the next: io.vorel.desktop yields "vorel". An identifier without a dot has no
// second part and adds no key. A missing product name leaves the key ending in its backslash.
TEST(BootLanguage, Keys) {
  EXPECT_EQ(boot_language_keys(std::nullopt, "io.vorel.desktop.quorvantis", "Vorel-quorvantis"),
            std::vector<std::string>{"HKCU\\Software\\vorel\\Vorel-quorvantis"});
  EXPECT_EQ(boot_language_keys(std::nullopt, "io.vorel.desktop.quorvantis", std::nullopt),
            std::vector<std::string>{"HKCU\\Software\\vorel\\"});
  EXPECT_EQ(boot_language_keys(std::nullopt, "nodots", "P"), std::vector<std::string>{});
  EXPECT_EQ(boot_language_keys("Pub", "io.vorel", "P"),
            (std::vector<std::string>{"HKCU\\Software\\Pub\\P", "HKCU\\Software\\vorel\\P"}));
}

// Puts a shell script named reg at the front of PATH, so that read_boot_language runs it in place
// of the real program. Each test writes its own script with write_reg, and files the script
// creates go in the same directory.
class FakeReg : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("fake-reg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // Copied into a string before PATH is changed, because the pointer from getenv may no longer
    // be valid after setenv.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void write_reg(const std::string& body) {
    std::ofstream f(dir_ / "reg");
    f << "#!/bin/sh\n" << body;
    // The file has to be closed before it is run: closing writes out the buffered text, and Linux
    // refuses to execute a file that is still open for writing.
    f.close();
    // A newly created file has no execute permission, and without it the script could not be
    // started.
    std::filesystem::permissions(dir_ / "reg", std::filesystem::perms::owner_all);
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(FakeReg, ArgumentsAndFallThrough) {
  // The script writes each argument followed by a bar and ends the line after each call, so one
  // line in the file is one call. For the first key it prints "no number", whose last word is not
  // numeric, and the search moves on. The second key prints 1065, which gives "fa".
  write_reg("printf '%s|' \"$@\" >> \"" + (dir_ / "args").string() + "\"; echo >> \"" +
            (dir_ / "args").string() +
            "\"; case \"$2\" in *Pub*) echo 'no number';; *) echo 'REG_SZ 1065';; esac\n");
  EXPECT_EQ(read_boot_language({"HKCU\\Software\\Pub\\P", "HKCU\\Software\\vorel\\P"}), "fa");
  std::ifstream in(dir_ / "args");
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // No bar stands between "Installer" and "Language", which shows that the value name arrives as
  // one argument in spite of its space.
  EXPECT_EQ(first, "query|HKCU\\Software\\Pub\\P|/v|Installer Language|");
  EXPECT_EQ(second, "query|HKCU\\Software\\vorel\\P|/v|Installer Language|");
}

TEST_F(FakeReg, OtherLanguageStopsTheSearch) {
  write_reg("echo x >> \"" + (dir_ / "count").string() + "\"; echo 1031\n");
  // 1031 is a valid number without a supported language. That settles the answer as empty, and key
  // "b" is not asked: the count file ends up with a single line.
  EXPECT_EQ(read_boot_language({"a", "b"}), "");
  std::ifstream in(dir_ / "count");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "x\n");
}

TEST(BootLanguage, NoRegProgram) {
  const std::string old = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  // A program that cannot be started gives the same empty result as an unsupported language, not
  // an error.
  EXPECT_EQ(read_boot_language({"a"}), "");
  setenv("PATH", old.c_str(), 1);
}

TEST(ScriptPrefix, QuotesBothGlobals) {
  // Both values become JavaScript string literals. Quotes, the backslash and the newline are
  // escaped, and so is the invisible U+200C, while a visible Persian letter passes through
  // unchanged.
  EXPECT_EQ(main_script_prefix("https://h/a?x=1&y=\"2\"\\\n\u200c\u0641", "fa"),
            "window.__VL_PANEL_URL=\"https://h/a?x=1&y=\\\"2\\\"\\\\\\n\\u{200c}\u0641\";\n"
            "window.__VL_BOOT_LANG=\"fa\";\n");
  // Both assignments are written even for empty values, so scripts that follow find the globals
  // defined.
  EXPECT_EQ(main_script_prefix("", ""),
            "window.__VL_PANEL_URL=\"\";\nwindow.__VL_BOOT_LANG=\"\";\n");
}

shell::AppContext test_context() {
  return config::generate_app_context(config::embedded_asset_table());
}

TEST(Setup, MainWindowSettings) {
  setenv("VOREL_SHARED_SIGNIN", "0", 1);
  // With no reg program to be found, the boot language is empty. That is why the script prefix
  // below is expected with "" as its language.
  setenv("PATH", "/nonexistent", 1);
  FakeApp app(test_context());
  ASSERT_TRUE(run_setup(app, "T", kPanel));
  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  const auto& spec = main->spec;
  EXPECT_EQ(spec.url, kPanel);
  EXPECT_FALSE(spec.app_page);
  EXPECT_EQ(spec.title, "T");
  EXPECT_EQ(spec.width, 1280);
  EXPECT_EQ(spec.height, 800);
  EXPECT_EQ(spec.min_size, (std::pair{480.0, 360.0}));
  EXPECT_TRUE(spec.maximized);
  EXPECT_TRUE(spec.visible);
  EXPECT_TRUE(spec.decorations);
  ASSERT_EQ(spec.init_scripts.size(), 1u);
  // The prefix and the panel script share one init script, prefix first, so that the two globals
  // exist by the time the panel code runs.
  EXPECT_TRUE(spec.init_scripts[0].starts_with(main_script_prefix(kPanel, "")));
  EXPECT_EQ(spec.init_scripts[0].substr(main_script_prefix(kPanel, "").size()),
            panel_init_script());
  // The update commands find their slot, and a remote start address gets the error page.
  EXPECT_TRUE(app.state().get<UpdateDownloadSlot>());
  auto* view = static_cast<testing::FakeNativeWebView*>(main->native());
  ASSERT_TRUE(view);
  // These are the marks install_gate_hook leaves on a view: the built-in error page switched off,
  // one load handler and a response time limit.
  EXPECT_FALSE(view->builtin_error_page);
  EXPECT_EQ(view->handlers.size(), 1u);
  EXPECT_EQ(view->response_timeout, std::chrono::seconds(30));
}

TEST(PanelScript, BridgeTrustsTheBuiltInDomainAndGuardFollows) {
  const std::string script = panel_init_script();
  // The script text holds a placeholder that must be replaced before use. The next check makes
  // sure that the build's domain took its place.
  EXPECT_EQ(script.find("__VOREL_PANEL_DOMAIN__"), std::string::npos);
  EXPECT_NE(script.find("var PANEL_DOMAIN = \"" VOREL_PANEL_DOMAIN "\";"), std::string::npos);
  EXPECT_NE(script.find("vorel.scope.bounce"), std::string::npos);  // the launcher guard
}

TEST(Setup, NonHttpStartOpensTheLocalPage) {
  setenv("VOREL_SHARED_SIGNIN", "0", 1);
  FakeApp app(test_context());
  // Upper-case HTTPS can pass choose_start_url, but setup does not count it as a remote address,
  // so the window gets the local page.
  ASSERT_TRUE(run_setup(app, "T", "HTTPS://" + kHost + "/x"));
  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->spec.app_page);
  EXPECT_EQ(main->spec.url, "index.html");
  // No error-page hook for a start address that is not remote.
  for (const auto& call : main->calls()) EXPECT_NE(call, "with_native_webview");
}

TEST(Setup, WindowFailureIsReturned) {
  setenv("VOREL_SHARED_SIGNIN", "0", 1);
  FakeApp app(test_context());
  // Makes window creation fail, to show that run_setup hands the error text back unchanged.
  app.fail_builds("no display");
  auto r = run_setup(app, "T", kPanel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no display");
}

TEST(OwnPage, Table) {
  testing::FakeWindow main("main"), other("vorel-battle-1");
  struct Case {
    const shell::Window* window;
    std::string url;
    bool own;
  } cases[] = {
      {&main, kPanel, true},
      {&main, "https://" + kHost + ":8443/other?x", true},
      {&main, "https://" + kHost + "/", true},
      {&main, "http://" + kHost + "/app/quorvantis", false},
      {&main, "https://" VOREL_GRANT_SECOND_HOST "/", false},
      {&main, "about:blank", false},
      {&main, "", false},
      {&main, "vorel-app://localhost/index.html", false},
      {&other, kPanel, false},
  };
  // Three things have to hold: the window is labelled "main", the scheme is https and the host is
  // the panel's. Path and port are ignored, so 8443 passes here although the permission table
  // refuses it. The application's local page does not count as its own panel page.
  for (const auto& c : cases) EXPECT_EQ(is_own_panel_page(*c.window, c.url), c.own) << c.url;
}

TEST(Dispatcher, NamesNotHandled) {
  FakeApp app;
  auto main = app.add_window("main", kPanel);
  for (std::string name : {"TTS_SPEAK", "tts_speak ", "vorel_app_read", "pelu_devtools",
                           "pelu_private_window", "pelu_set_options", "", "x"}) {
    auto call = make_call(name, shell::Json::object(), main, &app);
    // false means the call was not taken, and the reply must then stay unanswered so that somebody
    // else can still answer it. Names are compared exactly, including case and trailing blanks.
    // pelu_set_options is permitted by the grant table but is not handled here.
    EXPECT_FALSE(app_invoke_handler(std::move(call.invocation))) << name;
    EXPECT_EQ(call.reply->answers(), 0);
  }
}

// Every handled name is taken and answered once; a command that runs at once has answered
// before the dispatcher returns. The calls carry no window and raw bytes, so each stops at
// its first argument. vorel_signin_forget reads none and would really sign out: left out.
TEST(Dispatcher, RoutesEveryCommand) {
  setenv("PATH", "/nonexistent", 1);  // no speech program to find or stop
  // No setup has run on this FakeApp, so the download slot that run_setup registers is missing and
  // the update commands stop there.
  const std::string no_slot = "state not managed";
  struct Case {
    std::string name;
    bool at_once;
    std::string error_has;  // empty: a value is the answer
  } cases[] = {
      {"tts_available", true, ""},
      {"tts_speak", true, "`text`"},
      {"tts_stop", true, ""},
      {"vorel_app_ready", true, shell::not_a_window_text("vorel_app_ready")},
      {"vorel_gate_open", true, shell::not_a_window_text("vorel_gate_open")},
      {"vorel_gate_show", true, shell::not_a_window_text("vorel_gate_show")},
      {"vorel_window_ctl", false, shell::not_a_window_text("vorel_window_ctl")},
      {"vorel_open_window", false, "`url`"},
      {"vorel_open_app_window", true, "`url`"},
      {"vorel_signin_mint", false, shell::not_a_window_text("vorel_signin_mint")},
      {"vorel_signin_share", false, shell::not_a_window_text("vorel_signin_share")},
      {"vorel_signin_state", true, shell::not_a_window_text("vorel_signin_state")},
      {"vorel_signin_forget_here", false, shell::not_a_window_text("vorel_signin_forget_here")},
      {"vorel_update_begin", true, no_slot},
      {"vorel_update_chunk", true, no_slot},
      {"vorel_update_install", true, no_slot},
  };
  FakeApp app;
  for (const auto& c : cases) {
    auto call = make_call(c.name, shell::Json::object(), nullptr, &app, kPanel);
    call.invocation.body = shell::RawBytes{1, 2, 3};
    ASSERT_TRUE(app_invoke_handler(std::move(call.invocation))) << c.name;
    // Has to be checked before wait(): afterwards, an answer that arrived late from another thread
    // would look the same.
    if (c.at_once) {
      EXPECT_EQ(call.reply->answers(), 1) << c.name;
    }
    auto r = call.reply->wait();
    // The outer level tells whether an answer came, the inner one whether it is a value or an
    // error.
    ASSERT_TRUE(r.has_value()) << c.name;
    if (c.error_has.empty()) {
      EXPECT_TRUE(r->has_value()) << c.name;
    } else {
      ASSERT_FALSE(r->has_value()) << c.name;
      EXPECT_NE(r->error().find(c.error_has), std::string::npos) << c.name << ": " << r->error();
    }
    // Counted again after the wait, to catch a command that answers a second time.
    EXPECT_EQ(call.reply->answers(), 1) << c.name;
  }
}

TEST(Dispatcher, ReadyAndGate) {
  FakeApp app;
  auto main = app.add_window("main", kPanel);
  auto battle = app.add_window("vorel-battle-1", kPanel);
  struct Case {
    std::string command;
    std::shared_ptr<testing::FakeWindow> window;
    std::string url;
    std::optional<std::string> error;
  } cases[] = {
      {"vorel_app_ready", main, kPanel, std::nullopt},
      {"vorel_app_ready", main, "http://" + kHost + "/", "ready: not the application's own page"},
      {"vorel_app_ready", main, "about:blank", "ready: not the application's own page"},
      {"vorel_gate_open", main, kPanel, std::nullopt},
      {"vorel_gate_show", main, kPanel, std::nullopt},
      {"vorel_gate_show", battle, kPanel, "gate: not the application's own page"},
      {"vorel_app_ready", nullptr, kPanel, shell::not_a_window_text("vorel_app_ready")},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the calls examined below belong to this command alone.
    main->clear_calls();
    battle->clear_calls();
    auto call = make_call(c.command, shell::Json::object(), c.window, &app, c.url);
    ASSERT_TRUE(app_invoke_handler(std::move(call.invocation)));
    auto r = call.reply->wait();
    ASSERT_TRUE(r.has_value());
    if (c.error) {
      ASSERT_FALSE(r->has_value()) << c.command;
      EXPECT_EQ(r->error(), *c.error);
      // A refused command must not have touched the window first: the check on the page comes
      // before any window call.
      EXPECT_TRUE(battle->calls().empty());
    } else {
      ASSERT_TRUE(r->has_value()) << c.command << ": " << r->error();
      EXPECT_TRUE((*r)->is_null());
    }
  }
  // The gate shows the window and does nothing else.
  auto call = make_call("vorel_gate_open", shell::Json::object(), main, &app, kPanel);
  // Cleared after the call has been prepared, so that the recorded list holds just what the
  // handler does.
  main->clear_calls();
  app_invoke_handler(std::move(call.invocation));
  EXPECT_EQ(main->calls(), std::vector<std::string>{"show"});
  main->fail("show", "cannot show");
  auto failing = make_call("vorel_gate_show", shell::Json::object(), main, &app, kPanel);
  app_invoke_handler(std::move(failing.invocation));
  // An error from the window reaches the caller as the reply, word for word.
  EXPECT_EQ(failing.reply->wait()->error(), "cannot show");
}

}  // namespace
}  // namespace vorel::app
