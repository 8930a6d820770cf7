// Server calls against the fake maker server; runs inside the end-to-end
// sandbox (tests/e2e/sandbox-run), where the panel host is the fake server and
// the sandbox's CA is the only extra one trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop-shell/shared-signin/server.h"
#include "platform/http/http.h"

namespace vorel::signin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The shortest ticket accepted: ReplyMembersAreChecked shows one of 15 bytes refused.
const std::string kTicket16 = "tk-0123456789abc";  // 16 bytes

// Scripts the fake server and reads its request log through its control
// address.
class FakeServer {
 public:
  FakeServer() : client_(*http::Client::make({})) {
    // Without the variable control_ stays empty, available() is false and SetUp skips the test.
    const char* control = std::getenv("VOREL_E2E_CONTROL");
    if (control) control_ = control;
  }
  bool available() const { return !control_.empty(); }

  void reset() { post("/reset", json::object()); }
  void reply(json script) { post("/reply", script); }
  // Replies answer one request each, in the order they were scripted.
  void reply_json(const std::string& path, int status, json body) {
    reply({{"method", "POST"}, {"path", path}, {"status", status}, {"json", body}, {"times", 1}});
  }
  // Takes the body as raw text, so a case can send what is not JSON at all.
  void reply_text(const std::string& path, int status, const std::string& body) {
    reply({{"method", "POST"}, {"path", path}, {"status", status}, {"body", body}, {"times", 1}});
  }
  json requests(const std::string& path) {
    // The path travels as a query value, where a bare & or # would cut it short, so it is encoded.
    http::Request r{"GET", control_ + "/requests?path=" + percent_encode_component(path), {}, {}};
    auto reply = client_.send(r);
    EXPECT_TRUE(reply);
    if (!reply) return json::array();
    auto body = reply->read_body();
    // With exceptions turned off, text that does not parse gives a discarded value instead of
    // throwing. A body that could not be read counts as an empty log.
    return json::parse(body.value_or("[]"), nullptr, false);
  }

 private:
  void post(const std::string& what, const json& body) {
    http::Request r{"POST", control_ + what, {{"Content-Type", "application/json"}}, body.dump()};
    auto reply = client_.send(r);
    // A fatal assertion leaves only this helper. The calling test goes on, already marked as
    // failed, except from SetUp, after which gtest does not run the test body.
    ASSERT_TRUE(reply) << reply.error().message;
    // Integer division: 200 to 299 all give 2.
    ASSERT_EQ(reply->status() / 100, 2) << what;
  }
  http::Client client_;
  std::string control_;
};

class ServerCallTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!server_.available()) GTEST_SKIP() << "runs inside tests/e2e/sandbox-run";
    // The tests compare exact request counts, so each one starts from a reset server.
    server_.reset();
  }
  FakeServer server_;
  SigninHttp http_ = signin_http_client();
};

TEST_F(ServerCallTest, RequestsCarryExactBodiesAndHeaders) {
  server_.reply_json("/api/sso/ticket", 200, {{"ticket", kTicket16}});
  server_.reply_json("/api/sso/client-session", 200,
                     {{"user", {{"id", "u1"}}}, {"token", "at"}, {"refreshToken", "rt"}});
  server_.reply_json("/api/auth/refresh", 200, {{"token", "a2"}, {"refreshToken", "r2"}});
  server_.reply_json("/api/auth/logout", 200, json::object());

  ASSERT_TRUE(mint_ticket(http_, " at-\"1\""));  // sent as given: no trimming
  // In the expected body below, the quote and the backslash are escaped, while the slash and the
  // UTF-8 bytes C3 A9 go through as they are.
  ASSERT_TRUE(redeem_ticket(http_, "tk\"\\/\xC3\xA9"));
  ASSERT_TRUE(refresh_session(http_, "rt-1"));
  logout_session(http_, "rt-2");

  struct Want {
    std::string path, body, authorization;
  };
  // The first entry has two spaces after Bearer: one belongs to the scheme, the other is the
  // token's own first byte.
  const Want wants[] = {
      {"/api/sso/ticket", R"({"panel":"pelu-desktop"})", "Bearer  at-\"1\""},
      {"/api/sso/client-session", "{\"ticket\":\"tk\\\"\\\\/\xC3\xA9\"}", ""},
      {"/api/auth/refresh", R"({"refreshToken":"rt-1"})", ""},
      {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"rt-2"})", ""},
  };
  for (const Want& w : wants) {
    json log = server_.requests(w.path);
    // Exactly one: a repeated call would make it two.
    ASSERT_EQ(log.size(), 1u) << w.path;
    const json& r = log[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["host"], VOREL_PANEL_HOST);
    EXPECT_EQ(r["body"], w.body) << w.path;
    const json& h = r["headers"];
    EXPECT_EQ(h.value("Content-Type", ""), "application/json") << w.path;
    EXPECT_EQ(h.value("User-Agent", ""), kSigninUserAgent) << w.path;
    // A missing header reads as an empty string, so the three calls without a bearer token are
    // checked by the same line.
    EXPECT_EQ(h.value("Authorization", ""), w.authorization) << w.path;
  }
}

// One reply scripted for all three calls that read their reply.
struct StatusCase {
  // Becomes part of the generated test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  int status;
  std::string body;  // sent as text; JSON when it parses
  NetFailure want;
};

class ReplyStatusTest : public ServerCallTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(ReplyStatusTest, ClassifiesTheReply) {
  const StatusCase& c = GetParam();
  // One single-use reply for each path, since each of the three calls below takes its own.
  for (const char* path : {"/api/sso/ticket", "/api/sso/client-session", "/api/auth/refresh"})
    server_.reply_text(path, c.status, c.body);
  auto minted = mint_ticket(http_, "at");
  auto redeemed = redeem_ticket(http_, kTicket16);
  auto refreshed = refresh_session(http_, "rt");
  ASSERT_FALSE(minted);
  ASSERT_FALSE(redeemed);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(minted.error(), c.want);
  EXPECT_EQ(redeemed.error(), c.want);
  EXPECT_EQ(refreshed.error(), c.want);
}

// The table fixes three groups. 401 and 403 are a refusal; the other statuses outside 2xx mean
// unavailable; a 2xx whose body does not give the wanted members is a bad reply, be it 200, 201 or
// an empty 204. The border matters to restore_shared_session, which deletes the stored record on
// Refused alone: moving 429 or 500 into that group would sign the device out when the server is
// merely busy.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReplyStatusTest,
    testing::Values(StatusCase{"s401", 401, "{}", NetFailure::Refused},
                    StatusCase{"s403", 403, "{}", NetFailure::Refused},
                    StatusCase{"s404", 404, "{}", NetFailure::Unavailable},
                    StatusCase{"s429", 429, "{}", NetFailure::Unavailable},
                    StatusCase{"s500", 500, "{}", NetFailure::Unavailable},
                    StatusCase{"s304", 304, "", NetFailure::Unavailable},
                    StatusCase{"s204", 204, "", NetFailure::BadReply},
                    StatusCase{"empty", 200, "", NetFailure::BadReply},
                    StatusCase{"null", 200, " null\n", NetFailure::BadReply},
                    StatusCase{"array", 200, "[]", NetFailure::BadReply},
                    StatusCase{"not_json", 200, "<html>", NetFailure::BadReply},
                    StatusCase{"trailing", 200, "{} x", NetFailure::BadReply},
                    // Holds every member that the three calls need, before the NUL.
                    StatusCase{"nul_then_garbage", 200,
                               R"({"ticket":"tk-0123456789abc","user":{"id":"u1"},"token":"a",)"
                               R"("refreshToken":"r"})" +
                                   std::string("\0garbage", 8),
                               NetFailure::BadReply},
                    StatusCase{"missing_members", 201, R"({"other":1})", NetFailure::BadReply}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(ServerCallTest, ReplyMembersAreChecked) {
  struct Case {
    json body;
    bool ok;
  };
  // The length limit from both sides and the type: 15 bytes fail, 16 pass with an unknown member
  // beside them, and a number fails although it has 19 digits.
  const Case tickets[] = {
      {{{"ticket", std::string(15, 't')}}, false},
      {{{"ticket", kTicket16}, {"extra", {1, 2}}}, true},
      {{{"ticket", 1234567890123456789}}, false},
  };
  for (const Case& c : tickets) {
    // Scripted inside the loop because a reply serves one request only.
    server_.reply_json("/api/sso/ticket", 200, c.body);
    auto got = mint_ticket(http_, "at");
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    if (got) {
      EXPECT_EQ(*got, kTicket16);
    } else {
      EXPECT_EQ(got.error(), NetFailure::BadReply);
    }
  }

  // The tokens may be empty strings, but the user id may not. It must be a non-empty string inside
  // an object, so a bare "u1" and the number 7 both fail, as does a reply without refreshToken.
  const Case sessions[] = {
      {{{"user", {{"id", "u1"}}}, {"token", ""}, {"refreshToken", ""}}, true},
      {{{"user", {{"id", ""}}}, {"token", "a"}, {"refreshToken", "r"}}, false},
      {{{"user", "u1"}, {"token", "a"}, {"refreshToken", "r"}}, false},
      {{{"user", {{"id", 7}}}, {"token", "a"}, {"refreshToken", "r"}}, false},
      {{{"user", {{"id", "u1"}}}, {"token", "a"}}, false},
  };
  for (const Case& c : sessions) {
    server_.reply_json("/api/sso/client-session", 200, c.body);
    auto got = redeem_ticket(http_, kTicket16);
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    if (got) {
      EXPECT_EQ(got->user_id, "u1");
      EXPECT_EQ(got->token, "");
      EXPECT_EQ(got->refresh_token, "");
    }
  }

  // Both members are required and must be strings.
  const Case refreshes[] = {
      {{{"token", "a"}, {"refreshToken", "r"}}, true},
      {{{"token", "a"}}, false},
      {{{"token", 5}, {"refreshToken", "r"}}, false},
  };
  for (const Case& c : refreshes) {
    server_.reply_json("/api/auth/refresh", 200, c.body);
    auto got = refresh_session(http_, "rt");
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    if (got) {
      EXPECT_EQ(got->token, "a");
      EXPECT_EQ(got->refresh_token, "r");
    }
  }
}

TEST_F(ServerCallTest, UnsendableTokenReachesNoServer) {
  // The line feed would end the Authorization header and begin another one, so the call has to
  // fail before anything is sent.
  auto got = mint_ticket(http_, "at\nX-Injected: 1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), NetFailure::Unavailable);
  logout_session(http_, "r");  // a plain request afterwards, to prove the log works
  EXPECT_EQ(server_.requests("/api/sso/ticket").size(), 0u);
  EXPECT_EQ(server_.requests("/api/auth/logout").size(), 1u);
}

TEST_F(ServerCallTest, SlowHeadIsUnavailableSlowBodyIsBadReply) {
  // The delay is on the status line and headers, so the client learns nothing about the reply
  // before it gives up.
  server_.reply({{"method", "POST"},
                 {"path", "/api/sso/ticket"},
                 {"json", {{"ticket", kTicket16}}},
                 {"head_delay", 9},
                 {"times", 1}});
  auto slow_head = mint_ticket(http_, "at");
  ASSERT_FALSE(slow_head);
  EXPECT_EQ(slow_head.error(), NetFailure::Unavailable);

  server_.reply({{"method", "POST"},
                 {"path", "/api/auth/refresh"},
                 {"json", {{"token", "a"}, {"refreshToken", "r"}}},
                 {"body_delay", 9},
                 {"times", 1}});
  // Here the head arrives in time and only the body is late. The server did answer, hence BadReply
  // and not Unavailable. restore_locked treats both as Offline, so neither costs the stored
  // record.
  auto slow_body = refresh_session(http_, "rt");
  ASSERT_FALSE(slow_body);
  EXPECT_EQ(slow_body.error(), NetFailure::BadReply);
}

TEST_F(ServerCallTest, LogoutIgnoresTheReply) {
  server_.reply({{"method", "POST"}, {"path", "/api/auth/logout"}, {"status", 500}, {"times", 1}});
  logout_session(http_, "rt-1");
  server_.reply({{"method", "POST"},
                 {"path", "/api/auth/logout"},
                 {"json", json::object()},
                 {"body_delay", 20},
                 {"times", 1}});
  // The steady clock is not moved by changes to the system time, which could otherwise spoil the
  // measured span.
  auto start = std::chrono::steady_clock::now();
  logout_session(http_, "rt-2");
  // The body is never waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  // Two entries for two calls: the 500 did not cause a second attempt.
  EXPECT_EQ(server_.requests("/api/auth/logout").size(), 2u);
}

TEST_F(ServerCallTest, RedirectsStayOnTheServerOrigin) {
  // Same origin, 307: the POST is repeated with its body and headers.
  server_.reply({{"method", "POST"},
                 {"path", "/api/sso/ticket"},
                 {"status", 307},
                 {"headers", {{"Location", "/api/sso/ticket-moved"}}},
                 {"times", 1}});
  server_.reply_json("/api/sso/ticket-moved", 200, {{"ticket", kTicket16}});
  auto moved = mint_ticket(http_, "at-1");
  ASSERT_TRUE(moved);
  json log = server_.requests("/api/sso/ticket-moved");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["body"], R"({"panel":"pelu-desktop"})");
  // The bearer token follows the redirect here only because scheme, host and port stay the same.
  EXPECT_EQ(log[0]["headers"].value("Authorization", ""), "Bearer at-1");

  // To plain http: refused without following.
  server_.reply({{"method", "POST"},
                 {"path", "/api/sso/ticket"},
                 {"status", 302},
                 {"headers", {{"Location", std::string("http://") + VOREL_PANEL_HOST + "/x"}}},
                 {"times", 1}});
  // The host is still the server's own and only the scheme differs, so comparing hosts alone would
  // not catch this case.
  auto insecure = mint_ticket(http_, "at-2");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(), NetFailure::Unavailable);

  // Off the server's origin, whatever the status: refused before anything is sent there, so
  // no token or ticket in a repeated body reaches another host.
  server_.reset();
  // By the HTTP rules 307 and 308 repeat the POST with its body, while 303 turns it into a GET
  // without one. All three must end the same way.
  for (int status : {307, 308, 303}) {
    SCOPED_TRACE(status);
    server_.reply({{"method", "POST"},
                   {"path", "/api/auth/refresh"},
                   {"status", status},
                   {"headers", {{"Location", "https://evil.test/catch"}}},
                   {"times", 1}});
    auto refreshed = refresh_session(http_, "rt-secret-0123456789");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), NetFailure::Unavailable);
  }
  EXPECT_EQ(server_.requests("/catch").size(), 0u);
}

TEST_F(ServerCallTest, ReplyBodiesAreCapped) {
  // A ticket reply padded with white space to the limit is still read; one byte more is not.
  const std::string ticket = R"({"ticket":")" + kTicket16 + R"("})";
  struct Case {
    std::size_t size;
    bool ok;
  };
  // The exact limit, one byte over it and eight times it, so both the border and a body far past
  // it are covered.
  for (const Case& c : {Case{kMaxReplyBytes, true}, Case{kMaxReplyBytes + 1, false},
                        Case{8 * kMaxReplyBytes, false}}) {
    // Trailing spaces are valid JSON, so length alone can cause a refusal. The ticket text is 29
    // bytes (11 + 16 + 2), which makes the padding of the first case kMaxReplyBytes - 29.
    server_.reply_text("/api/sso/ticket", 200, ticket + std::string(c.size - ticket.size(), ' '));
    auto got = mint_ticket(http_, "at");
    EXPECT_EQ(got.has_value(), c.ok) << c.size;
    if (!got) {
      EXPECT_EQ(got.error(), NetFailure::BadReply) << c.size;
    }
  }
}

TEST_F(ServerCallTest, TotalBoundCoversHeadAndBody) {
  // Each phase is within its own bound; together they are past the total.
  http::ClientOptions options;
  // The head takes 1 s and the body 1.2 s, each under 1.5 s. Their sum of 2.2 s is over 1.8 s, so
  // only the total bound can fire.
  options.head_timeout = 1500ms;
  options.body_timeout = 1500ms;
  options.total_timeout = 1800ms;
  auto client = http::Client::make(options);
  ASSERT_TRUE(client);
  server_.reply({{"method", "POST"},
                 {"path", "/api/auth/refresh"},
                 {"json", {{"token", "a"}, {"refreshToken", "r"}}},
                 {"head_delay", 1},
                 {"body_delay", 1.2},
                 {"times", 1}});
  // Sent with a client of its own because the bounds under test are not those of http_. The body
  // may be empty JSON, as the reply is scripted.
  http::Request request{"POST", http_.origin + "/api/auth/refresh", {}, "{}"};
  auto reply = client->send(request);
  // The head is there after about 1 s, inside the total, so send succeeds and the time-out has to
  // come from reading the body.
  ASSERT_TRUE(reply) << reply.error().message;
  auto body = reply->read_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, http::ErrorKind::Timeout);
}

}  // namespace
}  // namespace vorel::signin
