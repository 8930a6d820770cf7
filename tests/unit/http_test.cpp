#include "platform/http/http.h"

#include <gtest/gtest.h>

namespace vorel::http {
namespace {

TEST(HeaderCheckTest, ValuesWithControlCharactersAreRefused) {
  struct Case {
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"Bearer abc", true},
      {"a\tb", true},
      {"caf\xC3\xA9", true},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"a\x1f", false},
      {"a\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_header_value(c.value), c.ok) << c.value;
}

TEST(HeaderCheckTest, NamesAreTokens) {
  for (const char* good : {"Content-Type", "X-A_b.c~1!", "authorization"})
    EXPECT_TRUE(valid_header_name(good)) << good;
  for (const char* bad : {"", "A B", "A:B", "A\r\nB", "\xC3\xA9", "A(B)"})
    EXPECT_FALSE(valid_header_name(bad)) << bad;
}

TEST(ClientTest, BadRequestsFailBeforeAnyConnection) {
  auto client = Client::make({});
  ASSERT_TRUE(client);
  // Each request would go nowhere reachable anyway: a scheme libcurl is not
  // allowed to use. libcurl would refuse that scheme as a bad request too, so
  // the message tells which check answered.
  struct Case {
    Request request;
    const char* refusal;
  };
  const Case cases[] = {
      {{"POST", "unsupported-scheme://x/", {{"Authorization", "Bearer a\nb"}}, "{}"},
       "invalid value of header Authorization"},
      {{"POST", "unsupported-scheme://x/", {{"Bad Name", "v"}}, "{}"}, "invalid header name"},
      {{"PO ST", "unsupported-scheme://x/", {}, std::nullopt}, "invalid request method"},
      {{"GET", "", {}, std::nullopt}, "invalid address"},
  };
  for (const Case& c : cases) {
    auto reply = client->send(c.request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::BadRequest);
    EXPECT_EQ(reply.error().message, c.refusal);
  }
}

}  // namespace
}  // namespace vorel::http
