// The start-up restore and the sign-in commands against the fake maker server, with an
// in-memory vault and window. Runs inside the e2e sandbox (see tests/e2e/README.md):
// the sign-in origin resolves to the fake server on loopback, which the test scripts
// and whose request log it reads through the control endpoint.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop-shell/shared-signin/device.h"
#include "platform/http/http.h"
#include "platform/shell/args.h"
#include "platform/vault/vault.h"
#include "src/main/panel.h"
#include "src/signin/commands.h"
#include "src/signin/restore.h"
#include "src/signin/startup.h"
#include "src/signin/watch.h"
#include "tests/support/fake_shell.h"

namespace vorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeWindow;

// seed() stores this user id with kOldToken. The scripted replies carry kNewToken and, by default,
// another user id, so a record left alone, a refreshed one and a replaced one can be told apart by
// their fields.
constexpr const char* kUser = "u1";
constexpr const char* kOldToken = "rt-old-0123456789abcdef";
constexpr const char* kNewToken = "rt-new-0123456789abcdef";
constexpr const char* kAccess = "at-new-1";
constexpr const char* kTicket = "tk-0123456789abcdef0123";

// The fake server's control endpoint.
class Control {
 public:
  explicit Control(std::string base) : base_(std::move(base)) {
    http::ClientOptions options;
    options.head_timeout = 10s;
    options.body_timeout = 10s;
    client_.emplace(*http::Client::make(options));
  }

  // Table tests call this at the top of each round, because they compare the whole request log
  // with that round's expected paths.
  void reset() { send("POST", "/reset", "{}"); }
  void script(const json& reply) { send("POST", "/reply", reply.dump()); }

  // The logged requests, optionally of one path.
  json requests(const std::string& path = {}) {
    // The path goes into the query unescaped, which works for the plain slash, letter and hyphen
    // paths used here. A path with an ampersand or a space would need encoding first.
    auto body = send("GET", path.empty() ? "/requests" : "/requests?path=" + path, std::nullopt);
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw. That
    // includes the empty string send() returns after a failure.
    return json::parse(body, nullptr, false);
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r["path"]);
    return out;
  }

 private:
  std::string send(const char* method, const std::string& path, std::optional<std::string> body) {
    http::Request request{
        method, base_ + path, {{"Content-Type", "application/json"}}, std::move(body)};
    auto reply = client_->send(request);
    // The streamed message is evaluated only when the expectation fails, so reply.error() is not
    // touched while a reply is present.
    EXPECT_TRUE(reply.has_value()) << "control " << path << ": " << reply.error().message;
    // EXPECT_TRUE records the failure but does not leave the function, so this return keeps the
    // missing reply from being dereferenced below.
    if (!reply) return {};
    auto text = reply->read_body();
    return text ? std::string(*text) : std::string();
  }

  std::string base_;
  std::optional<http::Client> client_;
};

// Builds one reply for Control::script(). A null body leaves the "json" key out altogether, which
// differs from sending an empty object. A head_delay of 3 outlasts the 1500ms head time-out set in
// maker(), while 0.5 and 1.2 stay under it.
json scripted(const std::string& path, int status, json body = nullptr, double head_delay = 0) {
  json reply = {{"method", "POST"}, {"path", path}, {"status", status}};
  if (!body.is_null()) reply["json"] = std::move(body);
  if (head_delay > 0) reply["head_delay"] = head_delay;
  return reply;
}

// These values must stay above the case tables that copy them: namespace-scope objects in one
// source file are initialised from top to bottom, so a table placed higher would copy JSON not yet
// built.
const json kRefreshed = {{"token", kAccess}, {"refreshToken", kNewToken}};
const json kTicketReply = {{"ticket", kTicket}};
// The default user differs from kUser, so a test that finds "u2" in the vault knows the redeemed
// session replaced the seeded record. Both parameters can be given unusable values to make
// building the record fail after a well-formed reply.
json session_reply(const std::string& user = "u2", const std::string& refresh = kNewToken) {
  return {{"user", {{"id", user}}}, {"token", "at-2"}, {"refreshToken", refresh}};
}

using Command = std::function<void(shell::Invocation, ContextMaker)>;

// Gives each test an in-memory vault, two fake windows and its own lock directory. The environment
// and SIGNED_OUT_SEEN belong to the whole process and outlive a test, so SetUp() puts them back to
// a known state.
class SigninNet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* control = std::getenv("VOREL_E2E_CONTROL");
    // A skip here still runs TearDown(), with root_ not yet set. The check for an empty path there
    // covers this case.
    if (!control) GTEST_SKIP() << "needs the e2e sandbox (tests/e2e/sandbox-run)";
    control_.emplace(control);
    control_->reset();
    // The counter gives each test in the process its own directory. It starts again at 1 in the
    // next process, so a directory left over from an earlier run can have the same name and is
    // removed first.
    root_ = fs::temp_directory_path() / ("signin-net-" + std::to_string(++counter_));
    fs::remove_all(root_);
    fs::create_directories(root_);
    dir_ = root_ / "signin";  // created only by whoever takes the lock or writes the marker
    setenv("VOREL_SIGNIN_DIR", dir_.c_str(), 1);
    unsetenv("VOREL_SHARED_SIGNIN");
    SIGNED_OUT_SEEN.store(0);
    main_ = app_.add_window("main", std::string(DEFAULT_PANEL_URL));
    other_ = app_.add_window("vorel-battle-1", std::string(DEFAULT_PANEL_URL));
  }
  void TearDown() override {
    // The lock is released before the directory that holds its file is deleted.
    held_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The returned function keeps a copy of the store_ pointer as it is now. A test that replaces
  // store_ must therefore do so before calling maker(), or the code under test would work on the
  // former vault.
  ContextMaker maker() {
    return [store = store_](fs::path dir) {
      http::ClientOptions options;
      options.connect_timeout = 2s;
      // The value must lie between the scripted delays: above 1.2, which the lock freshness test
      // needs to succeed, and below 3, which the time-out cases need to fail.
      options.head_timeout = 1500ms;
      options.body_timeout = 1500ms;
      options.user_agent = "VorelDesktop-Signin/0.1.0";
      return signin::SigninContext{signin::VaultIds{"ir.vorel.desktop.signin", "shared", store},
                                   std::move(dir), 300ms,
                                   signin::SigninHttp{*http::Client::make(options)}};
    };
  }

  // The two names must equal those in maker(), otherwise the tests would seed and inspect a
  // different entry from the one the commands use.
  vault::EntryId entry() {
    return *signin::vault_entry({"ir.vorel.desktop.signin", "shared", store_});
  }
  // Returns the exact text stored, so a test can later check that the record was left unchanged to
  // the byte. The user and token must make a valid record, since the result of new_record() is
  // dereferenced unchecked.
  std::string seed(const std::string& user = kUser, const std::string& token = kOldToken) {
    auto text = signin::shared_record_json(*signin::SharedRecord::new_record(user, token));
    store_->put(entry(), text);
    return text;
  }
  std::optional<std::string> stored() {
    auto e = store_->entry(entry());
    return e ? std::optional(e->secret) : std::nullopt;
  }
  // Plays the part of another holder: the lock lives in held_ until held_.reset(), and a command
  // run meanwhile is expected to answer "busy". A failed ASSERT leaves only this helper, not the
  // test that called it.
  void hold_lock() {
    auto lock = signin::acquire_device_lock(dir_, 0ms);
    ASSERT_TRUE(lock.has_value());
    held_.emplace(std::move(*lock));
  }
  // Creates the directory itself, because SetUp() leaves it absent. The temporary stream is closed
  // at the end of its statement, so the text is in the file before the code under test reads it.
  void write_marker(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "signed-out-at") << text;
  }
  // The file is expected to be gone once a lock is released. After a command has finished, it
  // should exist only if the test itself still holds the lock.
  bool lock_file_exists() { return fs::exists(dir_ / "device.lock"); }

  struct Outcome {
    std::expected<json, std::string> reply;
    std::string log;
  };
  // Calls a command as the page of `window` (null: no window) and waits for its answer.
  Outcome call(const Command& command, const std::string& name, json args,
               std::shared_ptr<FakeWindow> window, const std::string& page_url = {}) {
    // An empty page_url stands for the window's own page. Only the cases about a foreign or
    // insecure calling document pass another address.
    auto c = testing::make_call(name, shell::Json(std::move(args)), window, &app_, page_url);
    ::testing::internal::CaptureStderr();
    command(std::move(c.invocation), maker());
    // The answer may come from another thread, so the captured log is collected only after this
    // wait. The 15s limit turns a command that never answers into a failure instead of a hang.
    auto answer = c.reply->wait(15s);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answer.has_value()) << name << " did not answer";
    if (!answer) return {std::unexpected("no answer"), log};
    EXPECT_EQ(c.reply->answers(), 1);
    // There are two layers here: the outer value says whether an answer came at all, the inner one
    // whether it was a result or an error word.
    if (!*answer) return {std::unexpected(answer->error()), log};
    // Going through text turns the shell's own JSON type into the nlohmann type that the case
    // tables use.
    return {json::parse((*answer)->dump()), log};
  }

  static inline int counter_ = 0;
  std::optional<Control> control_;
  fs::path root_, dir_;
  std::shared_ptr<vault::MemoryStore> store_ = std::make_shared<vault::MemoryStore>();
  std::optional<signin::DeviceLock> held_;
  testing::FakeApp app_;
  std::shared_ptr<FakeWindow> main_, other_;
};

// Tests compare the whole captured stderr with this, prefix and line feed included, so an
// additional line or a token in the log makes them fail.
std::string log_line(const std::string& text) {
  return "[vorel-signin] " + text + "\n";
}

// ---- start-up restore ---------------------------------------------------------------

enum class After { Absent, Unchanged, Rotated };

// One start-up: the replies to script, then the expected outcome word, vault state and request
// paths in order. The flags at the end have defaults so that ordinary rows can leave them out.
struct RestoreCase {
  const char* name;
  std::vector<json> script;
  const char* word;  // nullptr: the hand-off address
  After vault;
  std::vector<std::string> paths;
  bool seed = true;
  bool busy = false, fail_reads = false, fail_writes = false;
};

// A refusal (401 or 403) removes the shared record, even when the refresh had just succeeded.
// Server errors, time-outs and malformed replies keep a record. Which one depends on how far the
// restore got: the rotated token is stored before the ticket is requested, so a failure at the
// ticket leaves kNewToken, and an earlier failure leaves the old text. If that write fails, no
// ticket request follows.
const RestoreCase kRestoreCases[] = {
    {"success",
     {scripted("/api/auth/refresh", 200, kRefreshed),
      scripted("/api/sso/ticket", 200, kTicketReply)},
     nullptr,
     After::Rotated,
     {"/api/auth/refresh", "/api/sso/ticket"}},
    {"empty vault", {}, "no-record", After::Absent, {}, false},
    {"refresh 401",
     {scripted("/api/auth/refresh", 401)},
     "refused",
     After::Absent,
     {"/api/auth/refresh"}},
    {"refresh 500",
     {scripted("/api/auth/refresh", 500)},
     "offline",
     After::Unchanged,
     {"/api/auth/refresh"}},
    {"refresh without refreshToken",
     {scripted("/api/auth/refresh", 200, {{"token", kAccess}})},
     "offline",
     After::Unchanged,
     {"/api/auth/refresh"}},
    {"refreshToken a number",
     {scripted("/api/auth/refresh", 200, {{"token", kAccess}, {"refreshToken", 7}})},
     "offline",
     After::Unchanged,
     {"/api/auth/refresh"}},
    {"rotated token invalid",
     {scripted("/api/auth/refresh", 200, {{"token", kAccess}, {"refreshToken", "short"}})},
     "no-vault",
     After::Unchanged,
     {"/api/auth/refresh"}},
    {"ticket 403 after refresh",
     {scripted("/api/auth/refresh", 200, kRefreshed), scripted("/api/sso/ticket", 403)},
     "refused",
     After::Absent,
     {"/api/auth/refresh", "/api/sso/ticket"}},
    {"ticket time-out",
     {scripted("/api/auth/refresh", 200, kRefreshed),
      scripted("/api/sso/ticket", 200, kTicketReply, 3)},
     "offline",
     After::Rotated,
     {"/api/auth/refresh", "/api/sso/ticket"}},
    {"ticket too short",
     {scripted("/api/auth/refresh", 200, kRefreshed),
      scripted("/api/sso/ticket", 200, {{"ticket", "tk"}})},
     "offline",
     After::Rotated,
     {"/api/auth/refresh", "/api/sso/ticket"}},
    // An unreadable vault would give "no-vault": the lock is asked for before any read.
    {"busy", {}, "busy", After::Unchanged, {}, true, true, true},
    {"vault unreadable", {}, "no-vault", After::Unchanged, {}, true, false, true},
    {"vault write fails",
     {scripted("/api/auth/refresh", 200, kRefreshed)},
     "no-vault",
     After::Unchanged,
     {"/api/auth/refresh"},
     true,
     false,
     false,
     true},
};

TEST_F(SigninNet, RestoreOutcomes) {
  const std::string start = std::string(DEFAULT_PANEL_URL);
  for (const auto& c : kRestoreCases) {
    SCOPED_TRACE(c.name);
    control_->reset();
    // A new vault per case also clears the failure switches set in the round before, which is why
    // fail_writes is not switched off at the end.
    store_ = std::make_shared<vault::MemoryStore>();
    const std::string old = c.seed ? seed() : "";
    // Writing the marker creates the lock directory too, so in this test only the lock file, not
    // the directory, shows whether a lock is held.
    write_marker("777\n");
    SIGNED_OUT_SEEN.store(0);
    if (c.busy) hold_lock();
    for (const auto& s : c.script) control_->script(s);
    // The failures are switched on after seed(), so that they hit the restore and not the
    // preparation of the vault.
    store_->fail_reads(c.fail_reads);
    store_->fail_writes(c.fail_writes);

    ::testing::internal::CaptureStderr();
    auto result = restore_shared_session(start, maker());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Reads must work again before stored() inspects the vault below.
    store_->fail_reads(false);

    // The baseline is taken first, whatever the outcome.
    EXPECT_EQ(SIGNED_OUT_SEEN.load(), 777);
    EXPECT_EQ(control_->paths(), c.paths);
    EXPECT_EQ(lock_file_exists(), c.busy);
    if (c.word) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(restore_failure_word(result.error()), c.word);
      EXPECT_EQ(log, log_line(std::string("start: own sign-in (") + c.word + ")"));
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, std::string(signin::SIGNIN_SERVER_ORIGIN) +
                             "/api/sso/session?ticket=" + kTicket +
                             "&next=%2Fapp%2Fquorvantis%3Fstandalone%3D1%26sv%3D1.0.0.14");
      EXPECT_EQ(log, log_line("start: shared session \u2192 ticket hand-off"));
      // The stored token is refreshed, and the new access token mints the ticket.
      EXPECT_EQ(control_->requests("/api/auth/refresh")[0]["body"],
                json({{"refreshToken", kOldToken}}).dump());
      EXPECT_EQ(control_->requests("/api/sso/ticket")[0]["headers"]["Authorization"],
                std::string("Bearer ") + kAccess);
    }
    auto now = stored();
    switch (c.vault) {
      case After::Absent:
        EXPECT_FALSE(now.has_value());
        break;
      case After::Unchanged:
        EXPECT_EQ(now, std::optional(old));
        break;
      case After::Rotated: {
        ASSERT_TRUE(now.has_value());
        // The record is parsed and not compared as text. The refresh reply names no user, so the
        // id has to be carried over from the old record while the token changes.
        auto record = signin::parse_shared_record(*now);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->user_id, kUser);
        EXPECT_EQ(record->refresh_token, kNewToken);
        break;
      }
    }
    // Without this release, the cases after "busy" would find the lock taken as well.
    held_.reset();
  }
}

// With the switch off, the address must come back as it was given, before the marker, the lock or
// the server is touched. The marker holds 5 so that reading it would show up in SIGNED_OUT_SEEN,
// which must stay 0. The next SetUp() clears the variable again.
TEST_F(SigninNet, SwitchedOffStartTouchesNothing) {
  setenv("VOREL_SHARED_SIGNIN", "0", 1);
  seed();
  write_marker("5\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(signin_first_address("https://panel.vorel.ir/app/x"), "https://panel.vorel.ir/app/x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), log_line("start: off"));
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 0);
  EXPECT_TRUE(control_->paths().empty());
  EXPECT_FALSE(lock_file_exists());
}

// ---- sign-in commands -----------------------------------------------------------------

const Command kMint = signin_mint_command;
// The commands are kept as named objects because the tables store pointers to them, and
// EarlyAnswersDoNoWork compares such a pointer with &kMint to pick the argument name.
const Command kShare = signin_share_command;
const Command kForget = signin_forget_command;
const Command kForgetHere = signin_forget_here_command;
const Command kState = [](shell::Invocation inv, ContextMaker make) {
  signin_state_command(std::move(inv), make);
};

enum class Win { Main, Other, None };

// A call that must be answered at once. The log text is given without its prefix, and an empty one
// means that nothing at all may be logged.
struct EarlyCase {
  const char* name;
  const Command* command;
  const char* command_name;
  json args;
  Win window;
  std::expected<json, std::string> reply;  // "<args>": the shell's own argument text
  const char* log = "";
  bool off = false;
  const char* page_url = nullptr;  // the calling document, when not the window's page
};

// A placeholder, not a text the commands return. EarlyAnswersDoNoWork replaces it with the error
// the shell's argument reader gives for the same call, so the shell's wording is not repeated in
// this table.
const std::expected<json, std::string> kArgsText = std::unexpected("<args>");
const std::expected<json, std::string> kNo = std::unexpected("no");

// Refused or answered before any lock, vault change or request.
const EarlyCase kEarlyCases[] = {
    {"mint without window", &kMint, "vorel_signin_mint", json::object(), Win::None, kArgsText},
    {"mint without access", &kMint, "vorel_signin_mint", json::object(), Win::Main, kArgsText},
    {"mint access not a string",
     &kMint,
     "vorel_signin_mint",
     {{"access", 42}},
     Win::Main,
     kArgsText},
    {"argument read before the page check", &kMint, "vorel_signin_mint", json::object(), Win::Other,
     kArgsText},
    {"mint empty access",
     &kMint,
     "vorel_signin_mint",
     {{"access", ""}},
     Win::Main,
     std::unexpected("bad-token"),
     "mint: bad-token"},
    {"mint spaces",
     &kMint,
     "vorel_signin_mint",
     {{"access", "   "}},
     Win::Main,
     std::unexpected("bad-token"),
     "mint: bad-token"},
    {"mint ideographic space",
     &kMint,
     "vorel_signin_mint",
     {{"access", "\u3000\u00a0"}},
     Win::Main,
     std::unexpected("bad-token"),
     "mint: bad-token"},
    {"share tab and line feed",
     &kShare,
     "vorel_signin_share",
     {{"ticket", "\t\n"}},
     Win::Main,
     std::unexpected("bad-ticket"),
     "adopt: bad-ticket"},
    {"mint from another window",
     &kMint,
     "vorel_signin_mint",
     {{"access", kAccess}},
     Win::Other,
     kNo},
    {"mint from an http page",
     &kMint,
     "vorel_signin_mint",
     {{"access", kAccess}},
     Win::Main,
     kNo,
     "",
     false,
     "http://panel.vorel.ir/app/quorvantis"},
    {"mint from a foreign page",
     &kMint,
     "vorel_signin_mint",
     {{"access", kAccess}},
     Win::Main,
     kNo,
     "",
     false,
     "https://evil.test/app/quorvantis"},
    {"share from another window",
     &kShare,
     "vorel_signin_share",
     {{"ticket", kTicket}},
     Win::Other,
     kNo},
    {"state from another window", &kState, "vorel_signin_state", json::object(), Win::Other, kNo},
    {"forget-here from another window", &kForgetHere, "vorel_signin_forget_here", json::object(),
     Win::Other, kNo},
    {"forget-here without window", &kForgetHere, "vorel_signin_forget_here", json::object(),
     Win::None, kArgsText},
    {"mint switched off",
     &kMint,
     "vorel_signin_mint",
     {{"access", kAccess}},
     Win::Main,
     json(false),
     "",
     true},
    {"share switched off",
     &kShare,
     "vorel_signin_share",
     {{"ticket", kTicket}},
     Win::Main,
     json(false),
     "",
     true},
    {"forget switched off", &kForget, "vorel_signin_forget", json::object(), Win::None, json(false),
     "", true},
    {"state switched off", &kState, "vorel_signin_state", json::object(), Win::Main,
     json({{"signed_in", false}}), "", true},
};

// Runs each early row against a seeded vault and then checks that nothing moved: no request, no
// lock directory, no vault change and no call on either window.
TEST_F(SigninNet, EarlyAnswersDoNoWork) {
  for (const auto& c : kEarlyCases) {
    SCOPED_TRACE(c.name);
    control_->reset();
    store_ = std::make_shared<vault::MemoryStore>();
    const std::string old = seed();
    // The variable is set or cleared in every round, because a value from the row before would
    // otherwise still be in force.
    if (c.off)
      setenv("VOREL_SHARED_SIGNIN", "0", 1);
    else
      unsetenv("VOREL_SHARED_SIGNIN");
    auto window = c.window == Win::Main ? main_ : c.window == Win::Other ? other_ : nullptr;
    main_->clear_calls();
    other_->clear_calls();

    auto expected = c.reply;
    if (!expected && expected.error() == "<args>") {
      // The shell's own text, passed on unchanged.
      auto probe = testing::make_call(c.command_name, shell::Json(c.args), window, &app_);
      // The window is read before the argument, so a call without a window fails with the window
      // error even if its argument is missing too.
      auto read = shell::args::calling_window(probe.invocation);
      // For {"access": 42} from the main window, the window is found and the expected text is the
      // error for "access". The rows without a window stop at read.error(), so the argument name
      // chosen here does not matter to them. A row with a window must have a bad argument, since
      // error() is taken without a check.
      expected =
          std::unexpected(read ? shell::args::required_string(
                                     probe.invocation, c.command == &kMint ? "access" : "ticket")
                                     .error()
                               : read.error());
    }
    auto got = call(*c.command, c.command_name, c.args, window, c.page_url ? c.page_url : "");
    EXPECT_EQ(got.reply, expected);
    EXPECT_EQ(got.log, *c.log ? log_line(c.log) : "");
    EXPECT_TRUE(control_->paths().empty());
    EXPECT_FALSE(fs::exists(dir_)) << "the lock was taken";
    EXPECT_EQ(stored(), std::optional(old));
    // Comparing the text alone would miss a record rewritten with the same content; the counters
    // catch that. The sum can be 0 only because the put() in seed() is not counted.
    EXPECT_EQ(store_->writes() + store_->removes(), 0);
    EXPECT_TRUE(main_->calls().empty());
    EXPECT_TRUE(other_->calls().empty());
  }
}

// One mint or share that gets as far as the lock. The mint flag selects the command, its argument
// and the log prefix.
struct TokenCase {
  const char* name;
  bool mint;
  std::vector<json> script;
  std::expected<json, std::string> reply;
  std::vector<std::string> paths;
  bool busy = false, fail_writes = false;
};

// A mint makes two requests, for the ticket and for its redemption, while a share only redeems.
// 401 and 403 give "refused"; a 500 or a time-out gives "unavailable". An empty object is a
// "bad-reply", but a reply with all its fields whose user id or refresh token cannot form a record
// ends as "no-vault", the same word as a failed vault write.
const TokenCase kTokenCases[] = {
    {"mint",
     true,
     {scripted("/api/sso/ticket", 200, kTicketReply),
      scripted("/api/sso/client-session", 200, session_reply())},
     json(true),
     {"/api/sso/ticket", "/api/sso/client-session"}},
    {"mint ticket 403",
     true,
     {scripted("/api/sso/ticket", 403)},
     std::unexpected("refused"),
     {"/api/sso/ticket"}},
    {"mint ticket 401",
     true,
     {scripted("/api/sso/ticket", 401)},
     std::unexpected("refused"),
     {"/api/sso/ticket"}},
    {"mint ticket 500",
     true,
     {scripted("/api/sso/ticket", 500)},
     std::unexpected("unavailable"),
     {"/api/sso/ticket"}},
    {"mint redeem 403",
     true,
     {scripted("/api/sso/ticket", 200, kTicketReply), scripted("/api/sso/client-session", 403)},
     std::unexpected("refused"),
     {"/api/sso/ticket", "/api/sso/client-session"}},
    {"mint redeem empty object",
     true,
     {scripted("/api/sso/ticket", 200, kTicketReply),
      scripted("/api/sso/client-session", 200, json::object())},
     std::unexpected("bad-reply"),
     {"/api/sso/ticket", "/api/sso/client-session"}},
    {"mint redeemed user id invalid",
     true,
     {scripted("/api/sso/ticket", 200, kTicketReply),
      scripted("/api/sso/client-session", 200, session_reply("a b"))},
     std::unexpected("no-vault"),
     {"/api/sso/ticket", "/api/sso/client-session"}},
    {"mint vault write fails",
     true,
     {scripted("/api/sso/ticket", 200, kTicketReply),
      scripted("/api/sso/client-session", 200, session_reply())},
     std::unexpected("no-vault"),
     {"/api/sso/ticket", "/api/sso/client-session"},
     false,
     true},
    {"mint busy", true, {}, std::unexpected("busy"), {}, true},
    {"share",
     false,
     {scripted("/api/sso/client-session", 200, session_reply())},
     json(true),
     {"/api/sso/client-session"}},
    {"share 401",
     false,
     {scripted("/api/sso/client-session", 401)},
     std::unexpected("refused"),
     {"/api/sso/client-session"}},
    {"share time-out",
     false,
     {scripted("/api/sso/client-session", 200, session_reply(), 3)},
     std::unexpected("unavailable"),
     {"/api/sso/client-session"}},
    {"share refresh token invalid",
     false,
     {scripted("/api/sso/client-session", 200, session_reply("u2", "has space in it!"))},
     std::unexpected("no-vault"),
     {"/api/sso/client-session"}},
    {"share busy", false, {}, std::unexpected("busy"), {}, true},
};

// Unlike the start-up restore, a refusal here does not remove the record: it concerns the token or
// ticket the page handed in, not the stored one.
TEST_F(SigninNet, MintAndShareOutcomes) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    control_->reset();
    store_ = std::make_shared<vault::MemoryStore>();
    const std::string old = seed();
    if (c.busy) hold_lock();
    for (const auto& s : c.script) control_->script(s);
    store_->fail_writes(c.fail_writes);

    auto got = c.mint ? call(kMint, "vorel_signin_mint", {{"access", kAccess}}, main_)
                      : call(kShare, "vorel_signin_share", {{"ticket", kTicket}}, main_);
    EXPECT_EQ(got.reply, c.reply);
    const std::string op = c.mint ? "mint: " : "adopt: ";
    // A share logs under "adopt". A good mint gives "mint: shared record written", and a refused
    // share gives "adopt: refused".
    EXPECT_EQ(got.log, log_line(op + (got.reply ? "shared record written" : got.reply.error())));
    EXPECT_EQ(control_->paths(), c.paths);
    EXPECT_EQ(lock_file_exists(), c.busy);
    if (c.reply) {
      // A missing record becomes an empty string, which fails to parse and so fails the assertion
      // below instead of dereferencing nothing.
      auto record = signin::parse_shared_record(stored().value_or(""));
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->user_id, "u2");
      EXPECT_EQ(record->refresh_token, kNewToken);
    } else {
      EXPECT_EQ(stored(), std::optional(old));  // a failure leaves the record as it was
    }
    held_.reset();
  }
}

// Blank tokens are refused, as the early cases show, but trimming may serve only that check. The
// value sent must keep its spaces.
TEST_F(SigninNet, TokensAreSentAsReceived) {
  control_->script(scripted("/api/sso/ticket", 200, kTicketReply));
  control_->script(scripted("/api/sso/client-session", 200, session_reply()));
  EXPECT_EQ(call(kMint, "vorel_signin_mint", {{"access", " at-1"}}, main_).reply, json(true));
  // There are two spaces: one belongs to the "Bearer " scheme, the other is the first character of
  // the token " at-1".
  EXPECT_EQ(control_->requests("/api/sso/ticket")[0]["headers"]["Authorization"], "Bearer  at-1");
  // The minted ticket is what gets redeemed.
  EXPECT_EQ(control_->requests("/api/sso/client-session")[0]["body"],
            json({{"ticket", kTicket}}).dump());

  // Clears the log of the mint, so that index 0 below is the request made by the share.
  control_->reset();
  control_->script(scripted("/api/sso/client-session", 200, session_reply()));
  EXPECT_EQ(call(kShare, "vorel_signin_share", {{"ticket", " tk-x "}}, main_).reply, json(true));
  EXPECT_EQ(control_->requests("/api/sso/client-session")[0]["body"],
            json({{"ticket", " tk-x "}}).dump());
}

// The holder renews the lock file between its two requests: a lock aged past the stale
// age while the first request runs is fresh again when the second one arrives, so no
// other shell can take it over meanwhile.
TEST_F(SigninNet, LockStaysFreshAcrossBothRequests) {
  struct Case {
    const char* name;
    std::vector<json> script;
    std::function<bool(ContextMaker, fs::path)> run;  // true on success
  };
  const Case cases[] = {
      {"restore",
       {scripted("/api/auth/refresh", 200, kRefreshed, 0.5),
        scripted("/api/sso/ticket", 200, kTicketReply, 1.2)},
       [](ContextMaker make, fs::path) {
         // The restore takes no directory argument; it finds the lock directory through
         // VOREL_SIGNIN_DIR, which SetUp() points at dir_.
         return restore_shared_session(std::string(DEFAULT_PANEL_URL), make).has_value();
       }},
      {"mint",
       {scripted("/api/sso/ticket", 200, kTicketReply, 0.5),
        scripted("/api/sso/client-session", 200, session_reply(), 1.2)},
       [](ContextMaker make, fs::path dir) {
         // Calls the work behind the command directly, so no window or reply object is needed on
         // the second thread.
         return run_signin_mint(kAccess, std::move(dir), make).has_value();
       }},
  };
  const fs::path lock = dir_ / "device.lock";
  // Polls the request log up to 500 times with 5ms pauses, which is at least 2.5s before giving
  // up. It relies on a request being logged when it arrives, while its delayed reply is still
  // outstanding.
  auto wait_for = [&](const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (!control_->requests(path).empty()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_->reset();
    store_ = std::make_shared<vault::MemoryStore>();
    seed();
    for (const auto& s : c.script) control_->script(s);
    ::testing::internal::CaptureStderr();
    // The run needs its own thread so that the test can act between the two requests. A future
    // from std::async waits in its destructor, so even an ASSERT that leaves early does not let
    // the run outlive the objects it refers to.
    auto done = std::async(std::launch::async, [&] { return c.run(maker(), dir_); });

    ASSERT_TRUE(wait_for(c.script[0]["path"]));
    // This must happen while the first reply is still held back, which is what its 0.5 delay is
    // for. Later, the holder could already have renewed the lock, and the old time would overwrite
    // the new one.
    fs::last_write_time(lock, fs::file_time_type::clock::now() - 30s);
    ASSERT_TRUE(wait_for(c.script[1]["path"]));
    std::error_code ec;
    // The 1.2 delay of the second reply keeps the holder waiting while the age is read. A released
    // lock has no file, so the read sets ec.
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(lock, ec);
    ASSERT_FALSE(ec) << "the lock was let go before the second reply";
    // Without a renewal the age would be at least 30s. The limit of 10s leaves room for a slow
    // machine and still tells the two apart.
    EXPECT_LT(age, 10s);

    EXPECT_TRUE(done.get());
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(lock));
  }
}

// One sign-out of the whole device. A reply of false is a success that found no record, whereas an
// error means that nothing was done.
struct ForgetCase {
  const char* name;
  Win window;
  bool seed;
  std::expected<json, std::string> reply;
  bool busy = false, fail_reads = false;
};

// Unlike mint, share and state, this command is accepted from any window and also without one.
const ForgetCase kForgetCases[] = {
    {"record removed", Win::None, true, json(true)},
    {"no record", Win::None, false, json(false)},
    {"from another window", Win::Other, true, json(true)},
    {"busy", Win::None, true, std::unexpected("busy"), true},
    {"vault unreadable", Win::None, true, std::unexpected("no-vault"), false, true},
};

TEST_F(SigninNet, ForgetOutcomes) {
  for (const auto& c : kForgetCases) {
    SCOPED_TRACE(c.name);
    control_->reset();
    store_ = std::make_shared<vault::MemoryStore>();
    // The marker of an earlier round lives in this directory. If it stayed, the failing rows would
    // not read 0 from read_signed_out_at().
    fs::remove_all(dir_);
    const std::string old = c.seed ? seed() : "";
    if (c.busy) hold_lock();
    store_->fail_reads(c.fail_reads);

    auto window = c.window == Win::Other ? other_ : nullptr;
    auto got = call(kForget, "vorel_signin_forget", json::object(), window);
    store_->fail_reads(false);
    EXPECT_EQ(got.reply, c.reply);
    // Null marks a failure, in which case the error word itself is the text expected in the log.
    const char* text = !got.reply               ? nullptr
                       : got.reply->get<bool>() ? "record removed"
                                                : "no record";
    EXPECT_EQ(got.log, log_line(std::string("forget: ") + (text ? text : got.reply.error())));
    EXPECT_EQ(lock_file_exists(), c.busy);
    if (c.reply) {
      EXPECT_FALSE(stored().has_value());
      // The sign-out time is written even if there was no record, so the row "no record" expects a
      // marker too.
      EXPECT_GT(signin::read_signed_out_at(dir_), 0);
      auto logouts = control_->requests("/api/auth/logout");
      // The logout needs the stored refresh token, so without a record there is nothing to send
      // and no request is expected.
      ASSERT_EQ(logouts.size(), c.seed ? 1u : 0u);
      if (c.seed) {
        // The body is compared as text, so the order of the keys counts: "everywhere" comes before
        // "refreshToken".
        EXPECT_EQ(logouts[0]["body"],
                  std::string(R"({"everywhere":true,"refreshToken":")") + kOldToken + "\"}");
      }
    } else {
      // A failed sign-out must leave no half-done state: the record stays, no marker is written
      // and the server hears nothing.
      EXPECT_EQ(stored(), std::optional(old));
      EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
      EXPECT_TRUE(control_->paths().empty());
    }
    held_.reset();
  }
}

TEST_F(SigninNet, ForgetHereWipesAndReloadsItsWindow) {
  seed();
  // Keeps the clear pending until complete_clears(), which makes it possible to see what happens
  // before and after it finishes.
  main_->hold_clears(true);
  auto got = call(kForgetHere, "vorel_signin_forget_here", json::object(), main_);
  EXPECT_EQ(got.reply, json(true));
  EXPECT_EQ(got.log, log_line("forget: record removed") +
                         log_line("forget: this app clears its cookies now"));
  EXPECT_FALSE(stored().has_value());
  const std::int64_t marker = signin::read_signed_out_at(dir_);
  EXPECT_GT(marker, 0);
  // The command records its own marker as already seen. If it did not, the watch would find a
  // newer marker and wipe the window a second time.
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), marker);

  // The reply does not wait for the clear; the reload does.
  EXPECT_EQ(main_->calls(), std::vector<std::string>{"clear_browsing_data"});
  EXPECT_EQ(main_->complete_clears(), 1);
  // The order matters: a reload before the clear had finished could still send the old cookies.
  const std::vector<std::string> reaction = {"clear_browsing_data",
                                             "navigate " + std::string(DEFAULT_PANEL_URL)};
  EXPECT_EQ(main_->calls(), reaction);

  // The watch does not take this process's own sign-out for one made elsewhere.
  main_->clear_calls();
  EXPECT_TRUE(check_signed_out_elsewhere(main_, std::string(DEFAULT_PANEL_URL)));
  EXPECT_TRUE(main_->calls().empty());
}

// The switch covers only the shared record. The window's own data is still cleared and the page
// reloaded, while the reply is false and the vault and server are left alone.
TEST_F(SigninNet, ForgetHereSwitchedOffStillWipes) {
  setenv("VOREL_SHARED_SIGNIN", "0", 1);
  const std::string old = seed();
  auto got = call(kForgetHere, "vorel_signin_forget_here", json::object(), main_);
  EXPECT_EQ(got.reply, json(false));
  EXPECT_EQ(got.log, log_line("forget: this app clears its cookies now"));
  // Clears are not held in this test, so the reload is already recorded by the time the calls are
  // compared.
  EXPECT_EQ(main_->calls(),
            (std::vector<std::string>{"clear_browsing_data",
                                      "navigate " + std::string(DEFAULT_PANEL_URL)}));
  EXPECT_EQ(stored(), std::optional(old));
  EXPECT_TRUE(control_->paths().empty());
}

// If the shared record cannot be removed, the window must keep its session too. Wiping it
// regardless would sign out this app while the record stayed for the others.
TEST_F(SigninNet, ForgetHereBusyLeavesTheWindowAlone) {
  const std::string old = seed();
  hold_lock();
  // A value other than 0 shows that the baseline is neither advanced nor reset when the command
  // fails.
  SIGNED_OUT_SEEN.store(3);
  auto got = call(kForgetHere, "vorel_signin_forget_here", json::object(), main_);
  EXPECT_EQ(got.reply, std::unexpected(std::string("busy")));
  EXPECT_EQ(got.log, log_line("forget: busy"));
  EXPECT_TRUE(main_->calls().empty());
  EXPECT_EQ(SIGNED_OUT_SEEN.load(), 3);
  EXPECT_EQ(stored(), std::optional(old));
}

// The state must come from a record that parses, not from the mere presence of an entry. An
// unreadable store counts as signed out and does not become an error.
TEST_F(SigninNet, StateReportsAValidRecordOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> secret;
    bool fail_reads;
    bool signed_in;
  };
  const std::string valid =
      signin::shared_record_json(*signin::SharedRecord::new_record(kUser, kOldToken));
  // The record with the long user id is written out by hand and has the same token as the valid
  // one, so its 65-character id is what sets the two apart.
  const Case cases[] = {
      {"record", valid, false, true},
      {"no record", std::nullopt, false, false},
      {"user id too long",
       R"({"v":1,"user_id":")" + std::string(65, 'u') + R"(","refresh_token":")" + kOldToken +
           "\"}",
       false, false},
      {"store unreadable", valid, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<vault::MemoryStore>();
    if (c.secret) store_->put(entry(), *c.secret);
    store_->fail_reads(c.fail_reads);
    auto got = call(kState, "vorel_signin_state", json::object(), main_);
    EXPECT_EQ(got.reply, json({{"signed_in", c.signed_in}}));
    EXPECT_EQ(got.log, "");
    // Asking for the state must not repair or remove an invalid record.
    EXPECT_EQ(store_->writes() + store_->removes(), 0);
  }
  // The log is not reset inside the loop, so this one check covers every case above.
  EXPECT_TRUE(control_->paths().empty());
  // No directory means that no lock was taken either, so the state can be asked for while another
  // holder is at work.
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
}  // namespace vorel::app
