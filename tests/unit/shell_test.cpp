// The command channel's routing and the shell's own commands, over the in-memory shell and
// the program's real grants.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/app_config.h"
#include "platform/shell/builtin_commands.h"
#include "platform/shell/channel.h"
#include "tests/support/fake_shell.h"

namespace vorel::shell {
namespace {

using testing::CapturedReply;
using testing::FakeApp;
using testing::FakeWindow;

const std::string kPanel = "https://" VOREL_PANEL_HOST "/app/quorvantis?standalone=1&sv=1.0.0.14";
const std::string kLocal = "vorel-app://localhost/index.html";

// Readable in failure messages.
std::string show(const std::expected<Json, std::string>& v) {
  // The prefix keeps a result and a failure with the same text apart, since the routing test
  // compares these strings: Json(true) shows as "value true", while a failure whose text is "true"
  // shows as "error true".
  return v ? "value " + v->dump() : "error " + v.error();
}

// Waits because a handler may answer from another thread. If nothing arrives within five seconds
// the result is the error "<no answer>", so a lost reply fails a comparison instead of hanging the
// test.
std::expected<Json, std::string> answer_of(const std::shared_ptr<CapturedReply>& reply) {
  auto got = reply->wait(std::chrono::seconds(5));
  if (!got) return std::unexpected(std::string("<no answer>"));
  return *got;
}

// A handler like the program's: some commands answer at once, one later from another thread,
// one throws, one is not its own.
struct Handler {
  // Counts what reached the handler, including calls it declines or throws on, because the
  // increment comes before the command is looked at.
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  Caller last_caller;

  InvokeHandler fn() {
    // The returned function holds a bare pointer to this Handler, so the Handler must outlive any
    // Channel built with it. In send() the Channel is a local and the Handler a fixture member,
    // which keeps that order.
    return [this](Invocation inv) {
      ++calls;
      last_caller = inv.caller;
      if (inv.command == "tts_available") {
        inv.reply.resolve(true);
        return true;
      }
      if (inv.command == "tts_stop") {
        // The invocation moves into the thread so its reply is still usable after the handler has
        // returned. The caller was copied into last_caller before this move, and the delay makes
        // the answer likely to come after the handler said true.
        threads.emplace_back([inv = std::move(inv)] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          inv.reply.resolve("later");
        });
        return true;
      }
      // The routing test expects "command tts_speak failed" for this, so the exception must be
      // caught by the channel and its own text, "bug", must not appear in the answer.
      if (inv.command == "tts_speak") throw std::runtime_error("bug");
      return false;  // every other name is not the handler's
    };
  }
  // Destroying a std::thread that is still joinable ends the process, so the late answers are
  // waited for here.
  ~Handler() {
    for (auto& t : threads) t.join();
  }
};

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : authority_(*config::permission_authority()) {
    app_.add_window("main", kPanel);
    app_.add_window("vorel-game", kPanel);
  }

  // Sends one message through a fresh Channel that shares the fixture's authority, hub and
  // handler, and returns the answer. `current` is the key of the document the web view shows now.
  // Left out, it is derived from `url`, so the call comes from the live document; a test passes
  // another key to play a page that has been replaced.
  std::expected<Json, std::string> send(std::string command, std::string url,
                                        std::string label = "main", bool local = false,
                                        std::string body = "{}",
                                        std::optional<std::string> current = std::nullopt) {
    Channel channel(authority_, hub_, handler_.fn());
    // The false in third place is the raw flag: the body is taken as JSON text, not as base64
    // bytes.
    ChannelMessage msg{command, body, false, url, local};
    auto reply = std::make_shared<CapturedReply>();
    channel.receive(std::move(msg), current.value_or(document_key(url)), label,
                    app_.get_window(label), &app_, Reply(reply));
    auto got = answer_of(reply);
    // Checked after the wait, so a late answer is counted too. Zero answers would leave the page
    // waiting, and two would mean that two stages of the routing both claimed the call.
    EXPECT_EQ(reply->answers(), 1) << command;
    return got;
  }

  PermissionAuthority authority_;
  EventHub hub_;
  Handler handler_;
  FakeApp app_;
};

// Each row fixes both the answer and whether the handler ran, which pins the order of the stages.
// Both pelu_set_options and path.join end as not found, but the first was offered to the handler
// and declined, while the second is a shell command and stops before it. A refused grant stops the
// call earlier still.
TEST_F(ChannelTest, OrderOfGrantCheckShellCommandsHandlerAndNotFound) {
  struct Case {
    const char* name;
    std::string command, url, label;
    bool local;
    std::expected<Json, std::string> want;
    bool reaches_handler;
  };
  const Case cases[] = {
      {"own command", "tts_available", kPanel, "main", false, Json(true), true},
      {"answered later", "tts_stop", kPanel, "main", false, Json("later"), true},
      {"shell query", "window.is_maximized", kPanel, "main", false, Json(false), false},
      {"granted, no handler", "pelu_set_options", kPanel, "main", false,
       std::unexpected(not_found_text("pelu_set_options")), true},
      {"granted shell command, not implemented", "path.join", kPanel, "main", false,
       std::unexpected(not_found_text("path.join")), false},
      {"handler throws", "tts_speak", kPanel, "main", false,
       std::unexpected(std::string("command tts_speak failed")), true},
      {"window setter not granted", "window.set_size", kPanel, "main", false,
       std::unexpected(acl_refusal("window.set_size")), false},
      {"unknown name", "tts_availablE", kPanel, "main", false,
       std::unexpected(acl_refusal("tts_availablE")), false},
      {"label without a grant", "tts_available", kPanel, "vorel-game", false,
       std::unexpected(acl_refusal("tts_available")), false},
      {"foreign page", "app.name", "https://evil.test/", "main", false,
       std::unexpected(acl_refusal("app.name")), false},
      {"local page", "tts_available", kLocal, "main", true, Json(true), true},
      // The bridge's flag alone does not make a page local, nor does the scheme alone.
      {"local flag on a foreign page", "tts_available", "https://evil.test/", "main", true,
       std::unexpected(acl_refusal("tts_available")), false},
      {"local scheme without the flag", "tts_available", kLocal, "main", false,
       std::unexpected(acl_refusal("tts_available")), false},
  };
  for (const auto& c : cases) {
    // The handler is shared by all rows and its counter keeps growing, so each row compares the
    // difference.
    int before = handler_.calls;
    EXPECT_EQ(show(send(c.command, c.url, c.label, c.local)), show(c.want)) << c.name;
    EXPECT_EQ(handler_.calls - before, c.reaches_handler ? 1 : 0) << c.name;
  }
}

TEST_F(ChannelTest, HandlerSeesTheCallersDocumentAndLabel) {
  ASSERT_TRUE(send("tts_available", kLocal, "main", true));
  EXPECT_TRUE(handler_.last_caller.local);
  EXPECT_EQ(handler_.last_caller.url, kLocal);
  // The fragment must survive into the caller's address: the handler gets the full URL of the
  // document, not the shortened key used to compare documents.
  ASSERT_TRUE(send("tts_available", kPanel + "#x"));
  EXPECT_FALSE(handler_.last_caller.local);
  EXPECT_EQ(handler_.last_caller.window_label, "main");
  EXPECT_EQ(handler_.last_caller.url, kPanel + "#x");
}

TEST_F(ChannelTest, CallOfAReplacedDocumentIsDroppedUnjudged) {
  // The web view shows a foreign page now; the panel's late call speaks for nobody.
  auto got =
      send("tts_available", kPanel, "main", false, "{}", document_key("https://evil.test/x"));
  EXPECT_EQ(got, std::unexpected(replaced_document_text("tts_available")));
  // A foreign page's call is judged as foreign even while the view heads for the panel.
  got = send("tts_available", "https://evil.test/x", "main", false, "{}", document_key(kPanel));
  // This page has no grant for the command, so a grant check would have given the ACL refusal.
  // Getting the replaced-document text instead shows that the document keys are compared first.
  EXPECT_EQ(got, std::unexpected(replaced_document_text("tts_available")));
  EXPECT_EQ(handler_.calls, 0);
}

TEST_F(ChannelTest, BodyMustBeAJsonObject) {
  // The bodies cover valid JSON of another type, an object cut short, an empty body, and a
  // complete object followed by more text. The last one shows that parsing must consume the whole
  // body and not stop at the first closing brace.
  for (const char* body : {"[1]", "1", "\"text\"", "null", "{", "", "{\"a\":1}{"}) {
    auto got = send("tts_available", kPanel, "main", false, body);
    ASSERT_FALSE(got) << body;
    EXPECT_NE(got.error().find("must be a JSON object"), std::string::npos) << got.error();
  }
  EXPECT_EQ(handler_.calls, 0);
  // Nesting deep enough to exhaust the stack of code that copies or writes the value (here
  // the event's payload) is refused as a whole.
  const std::string deep =
      "{\"event\":\"e\",\"payload\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto got = send("event.emit", kPanel, "main", false, deep);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("must be a JSON object"), std::string::npos) << got.error();
  // event.emit is granted and handled by the shell itself, so an empty list here shows that the
  // refusal came before the event could be sent.
  EXPECT_TRUE(app_.emitted().empty());
  // A refused call is refused before its body is looked at.
  EXPECT_EQ(send("tts_available", kPanel, "vorel-game", false, "["),
            std::unexpected(acl_refusal("tts_available")));
}

TEST(ChannelMessages, DocumentKeyTellsDocumentsApart) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {kPanel, "https://" VOREL_PANEL_HOST "/other?x#y", true},
      {"https://A.example/x", "https://a.example:443/y", true},
      {"https://a.example/", "https://a.example:8443/", false},
      {"https://a.example/", "http://a.example/", false},
      {"https://a.example/", "https://b.a.example/", false},
      {kLocal, "vorel-app://localhost/other", true},
      {kLocal, "https://localhost/index.html", false},
      {"about:blank", "about:blank#frag", true},
      {"about:blank", kPanel, false},
      {"", kPanel, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(document_key(c.a) == document_key(c.b), c.same) << c.a << " " << c.b;
}

TEST(ChannelMessages, BridgeMessagesAreParsedStrictly) {
  // A group opens with this line: the token, the address of the calling document and its local
  // flag. The second line lists the calls as [number, command, kind], and the bodies follow.
  const std::string stamp = "[\"t0\",\"https://x/\",false]\n";
  // The bodies are read where they lie: each message outlives its group.
  const std::string lone = stamp + "[[7,\"a\\nb\",1]]\n{\"t\":\"1\\n2\"}\n";
  // The command name carries a JSON escape, so its newline does not split the line of heads and is
  // decoded in the result. The body is left undecoded, which is why its backslash and its final
  // line break are both expected back unchanged.
  auto group = parse_channel_group(lone);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->token, "t0");
  EXPECT_EQ(group->url, "https://x/");
  EXPECT_FALSE(group->local);
  ASSERT_EQ(group->calls.size(), 1u);
  EXPECT_EQ(group->calls[0].id, 7);
  EXPECT_EQ(group->calls[0].command, "a\nb");
  // Kind 1 in the head marks a raw body; the rows with kind 0 carry JSON text.
  EXPECT_TRUE(group->calls[0].raw);
  // A lone body is all that follows its head.
  EXPECT_EQ(group->calls[0].body, "{\"t\":\"1\\n2\"}\n");

  // Several calls: bodies in the heads' order; refused heads keep their numbers and pass
  // their bodies over.
  const std::string several = stamp +
                              "[[1,\"a\",0],[2,5,0],[3,\"b\",2],[9007199254740991,\"c\",1]]\n"
                              "{}\n{\"x\":1}\n{\"y\":2}\nAAE=";
  group = parse_channel_group(several);
  ASSERT_TRUE(group);
  // Four heads meet four body lines. Call 2 has a number for a name and call 3 an unknown kind, so
  // both are refused, yet each still uses up its line. That is how the last call gets "AAE=" and
  // not {"x":1}. Without the skipping, later calls would run with another call's body.
  ASSERT_EQ(group->calls.size(), 2u);
  EXPECT_EQ(group->calls[0].body, "{}");
  EXPECT_EQ(group->calls[1].id, 9007199254740991);
  EXPECT_EQ(group->calls[1].body, "AAE=");
  using Refused = std::vector<std::pair<std::int64_t, std::string>>;
  // Refused heads come back with their numbers, so the failure can be reported to the call that
  // caused it while the rest of the group goes on.
  EXPECT_EQ(group->refused,
            (Refused{{2, "the command name must be a string"}, {3, "malformed call"}}));

  // The large form: the stamp and heads apart from the one body.
  const std::string heads = stamp + "[[4,\"a\",0]]";
  // With the body passed as its own argument, it is not searched for line breaks, so the newline
  // inside it is kept.
  group = parse_channel_group(heads, "{\"big\":\"\n\"}");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->calls[0].body, "{\"big\":\"\n\"}");
  // A separate body can serve one call. With two heads there would be no telling whose it is, so
  // the group is refused.
  EXPECT_FALSE(parse_channel_group(stamp + "[[4,\"a\",0],[5,\"b\",0]]", "{}"));

  // These fail the group as a whole, unlike a bad command name or kind, which costs just that one
  // call. A head whose number is text, a fraction or above 9007199254740991 belongs here, and so
  // does any mismatch between the count of heads and the count of body lines, since bodies are
  // matched to heads by position.
  const std::string bads[] = {
      "",
      stamp + "[[1,\"a\",0]]",                          // no body line
      "[\"t\",\"u\",false]\n",                          // no heads
      "[\"t\",\"u\"]\n[[1,\"a\",0]]\n{}",               // stamp too short
      "[1,\"u\",false]\n[[1,\"a\",0]]\n{}",             // token not text
      "[\"t\",\"u\",0]\n[[1,\"a\",0]]\n{}",             // local not a boolean
      stamp + "[]\n{}",                                 // no calls
      stamp + "{}\n{}",                                 // heads not a list
      stamp + "[[\"1\",\"a\",0]]\n{}",                  // number as text
      stamp + "[[1.5,\"a\",0]]\n{}",                    // not an integer
      stamp + "[[9007199254740992,\"a\",0]]\n{}",       // past the safe integers
      stamp + "[[1,\"a\",0],[2,\"b\",0]]\n{}",          // a body missing
      stamp + "[[1,\"a\",0],[2,\"b\",0]]\n{}\n{}\n{}",  // a body too many
      stamp + "[[1,\"a\",0]\n{}",                       // heads cut short
      stamp + "[\"t\",\"u\",true]\n{}",                 // a second stamp, from the page
  };
  for (const std::string& bad : bads) EXPECT_FALSE(parse_channel_group(bad)) << bad;
}

// Answers collect as [number, 1 or 0, value], with 1 for resolve and 0 for reject. A resolve text
// is placed in the array as the JSON it already is, so the caller must pass valid JSON; an empty
// text becomes null. A reject text is plain and gets quoted and escaped.
TEST(ChannelMessages, AnswersGoInOneBatch) {
  AnswerBatch batch;
  EXPECT_TRUE(batch.empty());
  batch.resolve(3, "");
  batch.resolve(-4, "{\"a\":[1]}");
  batch.reject(9007199254740991, "bad \"x\"\n\xff");
  const std::string text = batch.take();
  // The stray byte 0xFF is not valid UTF-8, so it must turn into the replacement character (EF BF
  // BD). Left as it was, it would make the whole batch unreadable, including the answers to other
  // calls.
  EXPECT_EQ(
      text,
      "[[3,1,null],[-4,1,{\"a\":[1]}],[9007199254740991,0,\"bad \\\"x\\\"\\n\xEF\xBF\xBD\"]]");
  EXPECT_TRUE(Json::accept(text));
  EXPECT_TRUE(batch.empty());
  // An empty batch gives an empty text and not "[]", so the caller can tell that there is nothing
  // to send.
  EXPECT_EQ(batch.take(), "");
}

TEST(ChannelMessages, RawBodiesAreBase64) {
  struct Case {
    std::string body;
    std::optional<RawBytes> want;
  };
  // An empty body is valid and means zero bytes. The refused rows break the form in different
  // ways: a length that is no multiple of four, padding before the end, a single data character
  // (six bits, too few for a byte), and a space inside.
  const Case cases[] = {
      {"", RawBytes{}},         {"AAH+/w==", RawBytes{0, 1, 254, 255}},
      {"CAc=", RawBytes{8, 7}}, {"YWJj", RawBytes{'a', 'b', 'c'}},
      {"YWJ", std::nullopt},    {"YW=j", std::nullopt},
      {"Y===", std::nullopt},   {"YW J", std::nullopt},
  };
  for (const auto& c : cases) {
    ChannelMessage msg{"x", c.body, true, kPanel, false};
    auto got = parse_body(msg);
    if (!c.want) {
      EXPECT_FALSE(got) << c.body;
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error();
    EXPECT_EQ(std::get<RawBytes>(*got), *c.want) << c.body;
  }
}

// ---- the shell's own commands --------------------------------------------------------------

class InfoWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Answers with the prepared snapshot, except for the maximized state, which comes from the fake
  // window itself. Otherwise a toggle would change the window while queries kept reporting the old
  // state.
  std::expected<WindowInfo, std::string> info() override {
    if (gone) return std::unexpected("window " + label() + " is gone");
    WindowInfo i = snapshot;
    i.maximized = maximized();
    return i;
  }
  WindowInfo snapshot;
  bool gone = false;
};

// Windows must be added through add(): it fills the list that both get_window() and windows()
// read. The list keeps its order, which the window and webview listings in the tests rely on.
// emit_to() records its calls here, while broadcasts are still recorded by the base class.
class InfoApp : public FakeApp {
 public:
  using FakeApp::FakeApp;
  std::shared_ptr<InfoWindow> add(std::string label) {
    auto w = std::make_shared<InfoWindow>(label, kPanel);
    windows_.push_back(w);
    return w;
  }
  std::shared_ptr<Window> get_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<std::shared_ptr<Window>> windows() override {
    return {windows_.begin(), windows_.end()};
  }
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    targeted.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  std::expected<DisplayInfo, std::string> display_info() override { return display; }

  std::vector<std::shared_ptr<InfoWindow>> windows_;
  std::vector<std::tuple<std::string, std::string, Json>> targeted;
  DisplayInfo display;
};

class BuiltinTest : public ::testing::Test {
 protected:
  BuiltinTest() : app_(config::generate_app_context(config::embedded_asset_table())) {
    main_ = app_.add("main");
    other_ = app_.add("vorel-battle-1");
    main_->snapshot.title = "Main";
    main_->snapshot.inner_size = {1280, 781};
    main_->snapshot.fullscreen = true;
    // The fields are name, position, size, work area position, work area size and scale. The work
    // area is 19 lower than the screen (781 against 800), so an answer that mixes up the two sizes
    // is noticed. The other window gets no monitor, which gives the null case.
    main_->snapshot.monitor = MonitorInfo{"M1", {0, 0}, {1280, 800}, {0, 0}, {1280, 781}, 1};
    other_->snapshot.title = "Other";
    app_.display.monitors = {*main_->snapshot.monitor,
                             MonitorInfo{"M2", {1280, 0}, {800, 600}, {1280, 0}, {800, 600}, 2}};
    // An index into the monitor list, so M2 is the primary one. Choosing the second entry tells a
    // real lookup apart from code that simply takes the first.
    app_.display.primary = 1;
    app_.display.cursor = Point{5, 6};
    app_.display.theme = "dark";
  }

  // Dispatches `command` from the main window; nullopt when it is not the shell's.
  std::optional<std::expected<Json, std::string>> run(std::string command,
                                                      Json args = Json::object(),
                                                      std::string label = "main") {
    auto call =
        testing::make_call(std::move(command), std::move(args), app_.get_window(label), &app_);
    // False means the name is not the shell's. The reply must then be untouched, because the next
    // stage, the handler, still has to answer it.
    if (!dispatch_builtin(call.invocation, hub_)) {
      EXPECT_EQ(call.reply->answers(), 0);
      return std::nullopt;
    }
    // Checked without waiting: the shell's own commands must have answered by the time the
    // dispatch returns.
    EXPECT_EQ(call.reply->answers(), 1);
    return answer_of(call.reply);
  }

  InfoApp app_;
  EventHub hub_;
  std::shared_ptr<InfoWindow> main_, other_;
};

// Builds the expected JSON for the two fixture monitors and no others: y is fixed at 0, and a
// height of 800 stands for M1, whose work area is 781 high. For M2 the work area equals the full
// size.
Json monitor(const char* name, double x, double w, double h, double scale) {
  return Json{{"name", name},
              {"position", {{"x", x}, {"y", 0}}},
              {"size", {{"width", w}, {"height", h}}},
              {"workArea",
               {{"position", {{"x", x}, {"y", 0}}},
                {"size", {{"width", w}, {"height", h == 800 ? 781 : h}}}}},
              {"scaleFactor", scale}};
}

TEST_F(BuiltinTest, AnswersFromTheContextAndTheWindowSystem) {
  struct Case {
    std::string command;
    Json args;
    Json want;
  };
  // The point lookups test the edges of two monitors side by side. M1 covers x from 0 up to but
  // not including 1280, so 1279 is on M1 and 1280 on M2. M2 is 600 high: y 599.5 is still on it
  // despite its scale of 2, and (1500, 700) is below it and right of M1, so the answer is null.
  const Case cases[] = {
      {"app.name", {}, "Vorel-quorvantis"},
      {"app.version", {}, "1.0.0"},
      {"app.identifier", {}, "io.vorel.desktop.quorvantis"},
      {"app.shell_version", {}, std::string(kShellVersion)},
      {"app.supports_multiple_windows", {}, true},
      {"window.get_all_windows", {}, Json::array({"main", "vorel-battle-1"})},
      {"window.title", {}, "Main"},
      {"window.title", {{"label", "vorel-battle-1"}}, "Other"},
      {"window.inner_size", {}, {{"width", 1280}, {"height", 781}}},
      {"window.is_fullscreen", {}, true},
      {"window.is_maximized", {}, false},
      {"window.is_always_on_top", {}, false},
      {"window.current_monitor", {}, monitor("M1", 0, 1280, 800, 1)},
      {"window.current_monitor", {{"label", "vorel-battle-1"}}, nullptr},
      {"window.primary_monitor", {}, monitor("M2", 1280, 800, 600, 2)},
      {"window.available_monitors",
       {},
       Json::array({monitor("M1", 0, 1280, 800, 1), monitor("M2", 1280, 800, 600, 2)})},
      {"window.monitor_from_point", {{"x", 1300}, {"y", 10}}, monitor("M2", 1280, 800, 600, 2)},
      {"window.monitor_from_point", {{"x", 1280}, {"y", 599.5}}, monitor("M2", 1280, 800, 600, 2)},
      {"window.monitor_from_point", {{"x", 1279}, {"y", 700}}, monitor("M1", 0, 1280, 800, 1)},
      {"window.monitor_from_point", {{"x", 1500}, {"y", 700}}, nullptr},
      {"window.cursor_position", {}, {{"x", 5}, {"y", 6}}},
      {"window.theme", {}, "dark"},
      {"webview.get_all_webviews",
       {},
       Json::array({{{"label", "main"}, {"windowLabel", "main"}},
                    {{"label", "vorel-battle-1"}, {"windowLabel", "vorel-battle-1"}}})},
  };
  for (const auto& c : cases) {
    // An empty braces entry in the table makes a null value, not an empty object. It is replaced
    // here because commands take their arguments as an object.
    auto got = run(c.command, c.args.is_null() ? Json::object() : c.args);
    ASSERT_TRUE(got) << c.command;
    EXPECT_EQ(*got, c.want) << c.command << " " << c.args.dump() << ": "
                            << (got->has_value() ? got->value().dump() : got->error());
  }
}

TEST_F(BuiltinTest, ArgumentAndWindowFailures) {
  struct Case {
    std::string command;
    Json args;
    std::string part;  // of the error text
  };
  // Event names may be neither empty nor contain a space. Handler numbers must be whole, not
  // negative and at most 9007199254740991, so -1, 1.5, the text "1" and the next integer up are
  // all refused. Each row looks just for the part of the error that names the argument at fault.
  const Case cases[] = {
      {"window.title", {{"label", "nope"}}, "window `nope` not found"},
      {"window.title", {{"label", 5}}, "`label`"},
      {"window.monitor_from_point", {{"x", 1}}, "`y`"},
      {"window.monitor_from_point", {{"x", "1"}, {"y", 1}}, "`x`"},
      {"event.listen", {{"handler", 1}}, "`event`"},
      {"event.listen", {{"event", "has space"}, {"handler", 1}}, "`event`"},
      {"event.listen", {{"event", ""}, {"handler", 1}}, "`event`"},
      {"event.listen", {{"event", "e"}}, "`handler`"},
      {"event.listen", {{"event", "e"}, {"handler", -1}}, "`handler`"},
      {"event.listen", {{"event", "e"}, {"handler", 1.5}}, "`handler`"},
      {"event.listen", {{"event", "e"}, {"handler", 9007199254740992.0}}, "`handler`"},
      {"event.unlisten", {{"event", "e"}, {"handler", "1"}}, "`handler`"},
      {"event.emit", {{"event", "a b"}}, "`event`"},
      {"event.emit_to", {{"event", "e"}}, "`target`"},
  };
  for (const auto& c : cases) {
    auto got = run(c.command, c.args);
    ASSERT_TRUE(got) << c.command;
    ASSERT_FALSE(*got) << c.command << " " << c.args.dump();
    EXPECT_NE(got->error().find(c.part), std::string::npos) << got->error();
  }
  // Set after the table has run, since the rows above ask through this same window. From here on
  // its info() fails, and the command must pass that error on word for word.
  main_->gone = true;
  EXPECT_EQ(*run("window.inner_size"), std::unexpected(std::string("window main is gone")));
  // A web view that belongs to no window cannot ask about "its" window.
  auto call = testing::make_call("window.title", Json::object(), nullptr, &app_);
  // The name is still one of the shell's, so the dispatch claims it and the failure goes into the
  // reply. Returning false would send the call on to the handler.
  ASSERT_TRUE(dispatch_builtin(call.invocation, hub_));
  EXPECT_EQ(answer_of(call.reply), std::unexpected(not_a_window_text("window.title")));
}

TEST_F(BuiltinTest, ToggleMaximizeFlipsTheState) {
  EXPECT_EQ(*run("window.internal_toggle_maximize"), Json(nullptr));
  EXPECT_TRUE(main_->maximized());
  EXPECT_EQ(*run("window.internal_toggle_maximize"), Json(nullptr));
  EXPECT_FALSE(main_->maximized());
}

// Follows handlers from the commands into the shared hub. event.listen answers with the handler's
// own number, and repeating it for the same web view and event adds no second entry. The calling
// web view decides where a handler is kept, so 7 belongs to main and 8 to vorel-battle-1.
TEST_F(BuiltinTest, ListenersAreKeptPerWebViewAndEventsGoOut) {
  EXPECT_EQ(*run("event.listen", {{"event", "vorel://update-progress"}, {"handler", 7}}), Json(7));
  EXPECT_EQ(*run("event.listen", {{"event", "vorel://update-progress"}, {"handler", 7}}), Json(7));
  EXPECT_EQ(*run("event.listen", {{"event", "vorel://update-progress"}, {"handler", 8}},
                 "vorel-battle-1"),
            Json(8));
  EXPECT_EQ(*run("app.register_listener", {{"event", "vorel://update-progress"}, {"handler", 9}}),
            Json(9));
  // Handler 9 was registered from main through app.register_listener. It is missing from this list
  // and adds no third target below, so the two ways of listening must stay apart in the hub.
  EXPECT_EQ(hub_.handlers("main", "vorel://update-progress"), std::vector<uint64_t>{7});
  EXPECT_EQ(hub_.targets("vorel://update-progress").size(), 2u);

  EXPECT_EQ(*run("event.unlisten", {{"event", "vorel://update-progress"}, {"handler", 7}}),
            Json(nullptr));
  EXPECT_TRUE(hub_.handlers("main", "vorel://update-progress").empty());
  EXPECT_EQ(*run("app.remove_listener", {{"event", "vorel://update-progress"}, {"handler", 9}}),
            Json(nullptr));
  EXPECT_EQ(hub_.targets("vorel://update-progress").size(), 1u);

  EXPECT_EQ(*run("event.emit", {{"event", "vorel://x"}, {"payload", {{"a", 1}}}}), Json(nullptr));
  EXPECT_EQ(*run("event.emit", {{"event", "vorel://y"}}), Json(nullptr));
  auto emitted = app_.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "vorel://x");
  EXPECT_EQ(emitted[0].payload, (Json{{"a", 1}}));
  // An event sent without a payload goes out with null rather than being refused.
  EXPECT_TRUE(emitted[1].payload.is_null());

  EXPECT_EQ(*run("event.emit_to", {{"target", "vorel-battle-1"}, {"event", "e"}, {"payload", 3}}),
            Json(nullptr));
  ASSERT_EQ(app_.targeted.size(), 1u);
  EXPECT_EQ(app_.targeted[0],
            std::make_tuple(std::string("vorel-battle-1"), std::string("e"), Json(3)));
}

TEST_F(BuiltinTest, GrantedCommandsWithoutBodyAnswerNotFound) {
  const auto missing = unimplemented_builtin_commands();
  // Without this check an empty list would let the loop below pass without testing anything.
  EXPECT_FALSE(missing.empty());
  for (const auto& name : missing)
    EXPECT_EQ(*run(name), std::unexpected(not_found_text(name))) << name;
}

// Names must match exactly: a bare prefix, a missing dot, a trailing space or another letter case
// all leave the call to the next stage. run() also checks that no answer was given for them.
TEST_F(BuiltinTest, OtherNamesAreLeftAlone) {
  for (const char* name : {"tts_speak", "window.", "window.nope", "windowis_maximized", "app",
                           "event.listen ", "Event.listen", "image.close"})
    EXPECT_FALSE(run(name).has_value()) << name;
}

TEST(BuiltinSets, EverySetCommandIsGrantedUnderItsQualifiedName) {
  struct Want {
    std::string_view name;
    size_t defaults, total;
  };
  // The default commands must be granted and the others not. For window that means 28 granted out
  // of 78, leaving 50 refused, among them the setters such as set_size. Adding or moving a command
  // in a set means changing these numbers, and the order of the rows must follow the order of the
  // sets.
  const Want wants[] = {{"path", 8, 8},      {"event", 4, 4},  {"window", 28, 78},
                        {"webview", 4, 18},  {"app", 8, 15},   {"image", 5, 5},
                        {"resources", 1, 1}, {"menu", 22, 22}, {"tray", 12, 12}};
  const auto& sets = builtin_command_sets();
  // Stops the test on a mismatch, because the loop uses the same index for both lists and would
  // read past the end of the shorter one.
  ASSERT_EQ(sets.size(), std::size(wants));
  auto authority = config::permission_authority();
  ASSERT_TRUE(authority) << authority.error();
  for (size_t i = 0; i < sets.size(); ++i) {
    const auto& set = sets[i];
    EXPECT_EQ(set.name, wants[i].name);
    EXPECT_EQ(set.prefix, std::string(set.name) + ".");
    EXPECT_EQ(set.manifest_key, std::string(kShellManifestKey) + ":" + std::string(set.name));
    EXPECT_EQ(set.default_commands.size(), wants[i].defaults) << set.name;
    EXPECT_EQ(set.default_commands.size() + set.other_commands.size(), wants[i].total) << set.name;
    // Both lists go into one set, so a name repeated within a list or present in both makes the
    // count fall short of the total.
    std::set<std::string_view> unique(set.default_commands.begin(), set.default_commands.end());
    unique.insert(set.other_commands.begin(), set.other_commands.end());
    EXPECT_EQ(unique.size(), wants[i].total) << set.name;
    for (auto c : set.default_commands)
      EXPECT_TRUE(authority->allowed.contains(qualified_name(set, c))) << qualified_name(set, c);
    for (auto c : set.other_commands)
      EXPECT_FALSE(authority->allowed.contains(qualified_name(set, c))) << qualified_name(set, c);
  }
}

// Adding handler 1 twice keeps one entry in its first place, giving 1, 2. Removing the unknown 99
// changes nothing. clear() drops a web view's handlers for all events at once, so main loses both
// "a" and "b" while the other web view keeps its handler.
TEST(EventHub, KeepsHandlersPerWebViewAndEvent) {
  EventHub hub;
  hub.listen("main", "a", 1);
  hub.listen("main", "a", 2);
  hub.listen("main", "a", 1);
  hub.listen("main", "b", 3);
  hub.listen("other", "a", 4);
  EXPECT_EQ(hub.handlers("main", "a"), (std::vector<uint64_t>{1, 2}));
  hub.unlisten("main", "a", 1);
  hub.unlisten("main", "a", 99);
  EXPECT_EQ(hub.handlers("main", "a"), (std::vector<uint64_t>{2}));
  auto targets = hub.targets("a");
  ASSERT_EQ(targets.size(), 2u);
  hub.clear("main");
  EXPECT_TRUE(hub.handlers("main", "b").empty());
  EXPECT_EQ(hub.targets("a"),
            (std::vector<std::pair<std::string, std::vector<uint64_t>>>{{"other", {4}}}));
}

}  // namespace
}  // namespace vorel::shell
