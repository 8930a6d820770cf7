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
  // allowed to use.
  const Request requests[] = {
      {"POST", "unsupported-scheme://x/", {{"Authorization", "Bearer a\nb"}}, "{}"},
      {"POST", "unsupported-scheme://x/", {{"Bad Name", "v"}}, "{}"},
      {"PO ST", "unsupported-scheme://x/", {}, std::nullopt},
      {"GET", "", {}, std::nullopt},
  };
  for (const Request& r : requests) {
    auto reply = client->send(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::BadRequest) << reply.error().message;
  }
}

}  // namespace
}  // namespace vorel::http
