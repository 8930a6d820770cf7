// The fast argument parser against the general one: it must accept the same texts and give
// values of the same kinds, members and bytes, apart from its two rules of its own (a NUL byte
// refuses the text; an escaped surrogate without its partner is U+FFFD).
#include "platform/shell/json_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/json_oracle.h"

namespace vorel::shell {
namespace {

using namespace std::string_view_literals;

// The text with its bytes outside printable ASCII shown as \xNN, for failure messages.
std::string shown(std::string_view text) {
  // At most 300 bytes of the text are shown, with its full size appended when it is longer, so
  // that a failure on a megabyte text stays readable.
  std::string out;
  for (const char c : text.substr(0, 300)) {
    // Where char is signed, a byte such as 0xC3 is negative, and shifting it would index before
    // the start of hex.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      // High half first: 0xC3 gives 12 and then 3, so it is shown as \xc3.
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  if (text.size() > 300) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

// Whether the two parsers agree on `text`; fills `accepted` with the general parser's verdict.
::testing::AssertionResult agrees(std::string_view text, bool* accepted = nullptr) {
  // A refusal has two forms here: the general parser gives a discarded value, the fast one an
  // empty optional.
  const Json general = general_verdict(text);
  const std::optional<Json> fast = parse_json(text);
  // Set before either comparison can return, so the caller has the verdict even when the parsers
  // disagree.
  if (accepted) *accepted = !general.is_discarded();
  // Differs only when one parser took the text and the other did not. When both refuse, both sides
  // are true and the check goes on.
  if (general.is_discarded() != !fast)
    return ::testing::AssertionFailure()
           << (fast ? "accepted" : "refused") << " what the general parser "
           << (fast ? "refuses" : "accepts") << ": " << shown(text);
  // The same verdict is not enough, the values must match too. When both parsers refused there is
  // no value, and the test of fast skips the comparison.
  if (fast && !identical(general, *fast))
    return ::testing::AssertionFailure() << "another value: " << shown(text) << "\n  general "
                                         << general.dump() << "\n  fast    " << fast->dump();
  return ::testing::AssertionSuccess();
}

// Each text carries its expected verdict besides being compared, so a case still fails if both
// parsers come to agree on the wrong answer.
TEST(JsonParse, EdgeCasesAsTheGeneralParser) {
  struct Case {
    // Cases with a NUL byte need the sv suffix. A view made from a plain literal ends at its first
    // NUL, which would turn the refused {}\0garbage into the accepted {}.
    std::string_view text;
    bool accepted;
  };
  const Case cases[] = {
      // whitespace, byte order mark, the end of the text
      {"{}", true},
      {" \t\r\n{ \t\r\n} \t\r\n", true},
      {"\xEF\xBB\xBF{}", true},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB{}", false},
      {"\xEF{}", false},
      {" \xEF\xBB\xBF{}", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {"", false},
      {" ", false},
      {"\0"sv, false},
      {"{}\0garbage"sv, false},
      {"1\0"sv, false},
      {"123\0"sv, false},
      {"{} \0"sv, false},
      {"[1\0]"sv, false},
      {"[\0]"sv, false},
      {"\f{}", false},
      {"{}\v", false},
      {"{}}", false},
      {"{} {}", false},
      {"/*c*/{}", false},
      {"{}//", false},
      // literals
      {"true", true},
      {"false", true},
      {"null", true},
      {"tru", false},
      {"truex", false},
      {"True", false},
      {"nul", false},
      {"[nulll]", false},
      {"é", false},
      // numbers
      {"0", true},
      {"-0", true},
      {"-0.0", true},
      {"1.5", true},
      {"-1.5e-3", true},
      {"1E+2", true},
      {"1e05", true},
      {"18446744073709551615", true},
      {"18446744073709551616", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", true},
      {"123456789012345678901234567890", true},
      {"1e-400", true},
      {"-1e-400", true},
      {"4.9e-324", true},
      {"2.4703282292062328e-324", true},
      {"1.7976931348623157e308", true},
      {"2.2250738585072011e-308", true},
      {"9007199254740993.0", true},
      {"9007199254740993.000000000000000000000000000001", true},
      {"0.1000000000000000055511151231257827021181583404541015625", true},
      {"1.7976931348623159e308", false},
      {"1e400", false},
      {"-1e400", false},
      {"01", false},
      {"-01", false},
      {"00", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"-", false},
      {"--1", false},
      {"1.5.3", false},
      {"0x10", false},
      {"NaN", false},
      {"Infinity", false},
      {"-Infinity", false},
      // arrays and objects
      {"[]", true},
      {"[[[]],[{}]]", true},
      {"{\"a\":{\"b\":[1,{\"c\":null}]},\"d\":\"e\"}", true},
      {"{\"a\":1,\"b\":2,\"a\":3}", true},
      {"{\"a\":[1],\"a\":{\"x\":2}}", true},
      {"{\"\":0}", true},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"[", false},
      {"]", false},
      {"{\"a\"}", false},
      {"{\"a\":}", false},
      {"{\"a\":1,}", false},
      {"{\"a\":1 \"b\":2}", false},
      {"{a:1}", false},
      {"{'a':1}", false},
      {"{1:2}", false},
      {"{\"a\"::1}", false},
      {"{\"a\" 1}", false},
      // strings: escapes
      {"\"\"", true},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
      {"\"\\u0000\"", true},
      {"\"\\u00e9\\u00E9\\u20AC\"", true},
      {"\"\\ud83d\\ude00\\uD83D\\uDE00\"", true},
      {"\"\\udbff\\udfff\"", true},
      {"\"abc", false},
      {"\"abc\\\"", false},
      {"\"\\x\"", false},
      {"\"\\'\"", false},
      {"\"\\U0041\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12G4\"", false},
      // a surrogate without its partner is U+FFFD; what follows it is read on its own
      {"\"\\ud800\"", true},
      {"\"\\udc00\"", true},
      {"\"\\udfff\\ud800\"", true},
      {"\"\\ud800\\u0041\"", true},
      {"\"\\ud800x\"", true},
      {"\"\\ud800\\ud800\"", true},
      {"\"\\ud800\\n\"", true},
      {"[\"\\ud800\\\"]", false},
      {"[\"\\ud800\\u\"]", false},
      {"[\"\\ud800\\u1\"]", false},
      {"[\"\\ud800\\u1x\"]", false},
      {"[\"\\ud834\\udd\"]", false},
      {"[\"\\ud800\\udc0\"]", false},
      {"[\"\\ud800\\ud800\\x\"]", false},
      {"[\"\\ud800\\ud800\\u12G4\"]", false},
      {"[\"\\u\xC3\xA5\"]", false},
      // strings: raw bytes
      {"\"\x7F\"", true},
      {"\"é€😀\xF4\x8F\xBF\xBF\"", true},
      {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF3\xBF\xBF\xBF\"",
       true},
      {"\"a\x01\"", false},
      {"\"\t\"", false},
      {"\"\n\"", false},
      {"\"\0\""sv, false},
      {"\"\x80\"", false},
      {"\"\xBF\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xC1\xBF\"", false},
      {"\"\xE0\x80\xAF\"", false},
      {"\"\xE0\x9F\xBF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xF0\x8F\xBF\xBF\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xF5\x80\x80\x80\"", false},
      {"\"\xFF\"", false},
      {"\"\xE2\x82\"", false},
      {"\"\xE2\x82", false},
      {"\"\xC3\"", false},
      {"\"\xC3(\"", false},
  };
  for (const auto& c : cases) {
    bool accepted = false;
    // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
    EXPECT_TRUE(agrees(c.text, &accepted));
    EXPECT_EQ(accepted, c.accepted) << shown(c.text);
  }
}

// What commands rely on when they read numbers: an unsigned integer only when written as one.
TEST(JsonParse, NumberKinds) {
  // The limits are those of 64-bit integers. 18446744073709551615 is the largest unsigned value
  // and one more becomes a float; -9223372036854775808 is the smallest signed value and one less
  // becomes a float. A minus sign makes even -0 a signed integer, and a fraction or exponent makes
  // a float even of a whole number such as 5.0 or 1e3.
  struct Case {
    std::string_view text;
    Json::value_t kind;
  };
  const Case cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-5", Json::value_t::number_integer},
      {"-0", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
      {"5.0", Json::value_t::number_float},
      {"1e3", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    const auto got = parse_json(c.text);
    // Must stop the test on a refusal, since the next line reads through the optional.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->type(), c.kind) << c.text;
  }
}

// A page's string cut inside a pair arrives with a lone surrogate escape (JSON.stringify writes
// one for each unpaired unit); the rest of the text must survive it.
TEST(JsonParse, LoneSurrogatesReadAsReplacement) {
  struct Case {
    std::string_view text;
    std::string_view value;
  };
  const Case cases[] = {
      {"\"\\ud83d\"", "\xEF\xBF\xBD"},
      {"\"aa\\ud83d\"", "aa\xEF\xBF\xBD"},
      {"\"\\ude00tail\"", "\xEF\xBF\xBDtail"},
      {"\"\\ude00\\ud83d\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\\ud83d\\ud83d\\ude00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\"\\ud83d\\u0041\\n\"",
       "\xEF\xBF\xBD"
       "A\n"},
      {"\"\\uDBFF\\\\udc00\"", "\xEF\xBF\xBD\\udc00"},
  };
  for (const auto& c : cases) {
    // The string sits inside an object, so the parser must also find its closing quote and the
    // brace after the replaced unit.
    const auto got = parse_json(std::string("{\"text\":") + std::string(c.text) + "}");
    ASSERT_TRUE(got) << shown(c.text);
    EXPECT_EQ(got->at("text").get_ref<const std::string&>(), c.value) << shown(c.text);
  }
}

// The limit itself is still inside the range where both parsers must agree; one level more must be
// refused by the fast one.
TEST(JsonParse, NestingIsBounded) {
  // Wraps the number 1 in depth copies of open and close. Depth 2 with the object pair gives
  // {"k":{"k":1}}.
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Arrays and objects are tried apart, so a bound kept for just one of them would show.
  for (const auto& [open, close] : {std::pair{"["sv, "]"sv}, std::pair{"{\"k\":"sv, "}"sv}}) {
    EXPECT_TRUE(agrees(nested(kMaxJsonDepth, open, close)));
    EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1, open, close)));
  }
  // Far deeper than any stack would take, open or closed.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
  // Each repeat opens an array and an object, so this balanced text is two million levels deep.
  // The one above is never closed, so the refusal must not depend on reaching a closing bracket.
  EXPECT_FALSE(parse_json(nested(1'000'000, "[{\"a\":"sv, "}]"sv)));
}

// Every kind of byte the string scan stops at, at every place around its blocks of bytes.
TEST(JsonParse, StringsAcrossBlockBoundaries) {
  // Some pieces are valid, some are not, and some depend on what follows. The lone backslash
  // escapes the closing quote when no b comes after it, leaving the string open, but with a b it
  // forms the valid escape \b.
  const std::string_view pieces[] = {
      "\"",      "\\n",  "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\x01",    "\x1F", "\x80",    "\xE2\x82",       "\\",       "\\q",
      "\\ud83d", "\x7F", "\xC3",    "\xED\xA0\x80",
  };
  for (const auto piece : pieces) {
    // 140 start positions put the piece at every offset of a 16, 32 or 64 byte block at least
    // twice, including those where a longer piece lies across the edge.
    for (std::size_t at = 0; at < 140; ++at) {
      // The tail lengths end the string right after the piece, just around 16 bytes further on,
      // and more than 64 bytes further on.
      for (const std::size_t after : {0, 1, 15, 16, 17, 70}) {
        std::string text = "{\"k\":\"" + std::string(at, 'a');
        text += piece;
        text += std::string(after, 'b') + "\"}";
        // ASSERT stops at the first disagreement; the loops make over 26,000 checks, and one fault
        // could fail thousands of them.
        ASSERT_TRUE(agrees(text));
        ASSERT_TRUE(agrees(text.substr(0, text.size() - 2)));  // cut before the closing quote
      }
    }
  }
}

// A chunk as the update page sends it, and a long text of escapes and multibyte characters.
TEST(JsonParse, LargeStrings) {
  // The fixed seed gives the same text in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data(1'398'104, 'A');
  for (char& c : data) c = alphabet[rng() % 64];
  const std::string chunk = "{\"data\":\"" + data + "\"}";
  EXPECT_TRUE(agrees(chunk));
  const auto got = parse_json(chunk);
  ASSERT_TRUE(got);
  // Compared with the source string itself, so this holds without relying on the general parser.
  EXPECT_EQ(got->at("data").get_ref<const std::string&>(), data);

  const std::string_view mixed[] = {"x", "\\n", "\xC3\xA9", "\\u20ac", "\xF0\x9F\x98\x80", "\\\""};
  std::string text = "[\"";
  while (text.size() < 1'000'000) text += mixed[rng() % std::size(mixed)];
  text += "\"]";
  EXPECT_TRUE(agrees(text));
}

// Random texts: mostly well-formed values with random whitespace, escapes, numbers and repeated
// keys, and the same with bytes changed, dropped, added or cut off.
class Generator {
 public:
  // The standard fixes the output of mt19937, and the choices below use plain remainders instead
  // of library distributions, so a seed gives the same texts with any standard library.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string value(int depth = 0) {
    std::string out;
    space(out);
    // Cases 6 and 7 hold other values and can be drawn only below depth 5. That ends the
    // recursion: at most five containers lie inside one another. Above that depth three draws in
    // eight are strings, two are numbers and one is a literal.
    switch (pick(depth < 5 ? 8 : 6)) {
      case 0:
        out += pick_of({"true", "false", "null"});
        break;
      case 1:
      case 2:
        out += number();
        break;
      case 3:
      case 4:
      case 5:
        out += string();
        break;
      case 6:
        out += array(depth);
        break;
      default:
        out += object(depth);
        break;
    }
    space(out);
    return out;
  }

  // Makes one to three edits. The position may equal the length, which is fine for inserting and
  // cutting, but erasing, replacing and copying need a byte there and are skipped at the end. The
  // result may still be valid JSON, so callers must not assume a refusal.
  std::string mutate(std::string text) {
    // The sv suffix keeps the NUL byte and all that follows it in the pool.
    static constexpr std::string_view kBytes =
        "{}[]:,\"\\ \t\n/0123456789.-+eEtrufalsn\0\x01\x1F\x7F\x80\xBF\xC3\xA9\xED\xEF\xBB\xF0\xF4\xFF"sv;
    for (int n = 1 + pick(3); n > 0; --n) {
      const std::size_t at = text.empty() ? 0 : rng_() % (text.size() + 1);
      const char byte = kBytes[rng_() % kBytes.size()];
      switch (pick(5)) {
        case 0:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, byte);
          break;
        case 2:
          if (at < text.size()) text[at] = byte;
          break;
        case 3:
          // The position is never past the end, so this only cuts the text or leaves it as it is.
          text.resize(at);
          break;
        default:
          // Repeats up to eight bytes in front of themselves, so 12 can become 1212; substr stops
          // at the end of the text.
          if (at < text.size()) text.insert(at, text.substr(at, 1 + rng_() % 8));
          break;
      }
    }
    return text;
  }

  // Up to 11 bytes with no structure, possibly none. Most such texts are refused, but a single
  // digit or {} is valid.
  std::string bytes() {
    static constexpr std::string_view kBytes =
        "{}[]:,\"\\ \n0123456789.-eEtrue\0\x01\x80\xC3\xA9\xEF\xBB\xBF"sv;
    std::string out;
    for (int n = pick(12); n > 0; --n) out += kBytes[rng_() % kBytes.size()];
    return out;
  }

 private:
  // Gives 0 to n - 1, so n must be above zero. The cast keeps the remainder unsigned.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  const char* pick_of(std::initializer_list<const char*> options) {
    return options.begin()[pick(static_cast<int>(options.size()))];
  }

  // Each further character has one chance in four, so three calls in four add nothing and long
  // runs are rare.
  void space(std::string& out) {
    while (pick(4) == 0) out += " \t\n\r"[pick(4)];
  }

  // One to most digits, zeros in front included. That is valid in a fraction, in an exponent or
  // after a nonzero digit, which are the places number() uses it.
  std::string digits(int most) {
    std::string out;
    for (int n = 1 + pick(most); n > 0; --n) out += static_cast<char>('0' + pick(10));
    return out;
  }

  std::string number() {
    std::string out;
    if (pick(3) == 0) out += '-';
    // A leading 0 stands alone, since 01 is not valid JSON.
    if (pick(8) == 0) {
      out += '0';
    } else {
      out += static_cast<char>('1' + pick(9));
      // One time in six up to 25 more digits follow, well past the 20 that a 64-bit integer can
      // have.
      if (pick(2)) out += digits(pick(6) == 0 ? 25 : 8);
    }
    if (pick(3) == 0) {
      out += '.';
      out += digits(pick(6) == 0 ? 30 : 6);
    }
    if (pick(4) == 0) {
      out += pick_of({"e", "E"});
      out += pick_of({"", "+", "-"});
      // Three digits allow exponents up to 999. The text is well-formed, yet 1e999 is too large
      // for a double and must be refused, while 1e-999 is accepted.
      out += digits(pick(4) == 0 ? 3 : 2);
    }
    return out;
  }

  std::string string() {
    static constexpr std::string_view kPieces[] = {
        "a",
        "Z",
        "0",
        " ",
        "~",
        "\x7F",
        "\\\"",
        "\\\\",
        "\\/",
        "\\b",
        "\\f",
        "\\n",
        "\\r",
        "\\t",
        "\\u0041",
        "\\u00e9",
        "\\u20AC",
        "\\u0000",
        "\\ud83d\\ude00",
        "\\uDBFF\\uDFFF",
        "\\ud83d",
        "\\uDE00",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xED\x9F\xBF",
        "\xEF\xBF\xBF",
    };
    std::string out = "\"";
    // One string in ten may have up to 199 pieces, enough to run through several blocks of the
    // string scan.
    const int n = pick(10) == 0 ? pick(200) : pick(12);
    for (int i = 0; i < n; ++i) {
      if (pick(4) == 0)
        out += kPieces[pick(static_cast<int>(std::size(kPieces)))];
      else
        out += static_cast<char>('a' + pick(26));
    }
    return out + "\"";
  }

  std::string array(int depth) {
    std::string out = "[";
    const int n = pick(5);
    for (int i = 0; i < n; ++i) {
      if (i) out += ',';
      out += value(depth + 1);
    }
    // Values bring their own whitespace, so only an empty array needs it added between its
    // brackets.
    if (n == 0) space(out);
    return out + "]";
  }

  std::string object(int depth) {
    std::string out = "{";
    // Now and then many members, past the plain walk for repeated keys; keys from a small
    // pool repeat often.
    const int n = pick(6) == 0 ? 15 + pick(30) : pick(5);
    for (int i = 0; i < n; ++i) {
      if (i) out += ',';
      out += "\"k";
      // Small objects draw from k0 to k5, larger ones from k0 to k39. An object can have 44
      // members, and at that size at least four repeat an earlier key.
      out += std::to_string(pick(n < 10 ? 6 : 40));
      out += '"';
      space(out);
      out += ':';
      out += value(depth + 1);
    }
    if (n == 0) space(out);
    return out + "}";
  }

  std::mt19937 rng_;
};

// Each round checks a well-formed text, an edited copy of it and loose bytes, up to 60,000 texts
// in all.
TEST(JsonParse, RandomTextsAsTheGeneralParser) {
  Generator gen(20240601);
  int accepted = 0, refused = 0;
  const auto check = [&](const std::string& text) {
    bool ok = false;
    const auto same = agrees(text, &ok);
    EXPECT_TRUE(same);
    // Counts by the general parser's verdict, so the totals describe the texts and not the parser
    // under test.
    ++(ok ? accepted : refused);
    return bool(same);
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string text = gen.value();
    // Stops at the first disagreement, whose text is already in the failure message.
    if (!check(text) || !check(gen.mutate(text)) || !check(gen.bytes())) break;
  }
  // The generator must really give both kinds.
  EXPECT_GT(accepted, 20000);
  // Without these two bounds, a change that made the generator give almost only valid or only
  // invalid texts would leave the test passing while it checked little.
  EXPECT_GT(refused, 10000);
}

}  // namespace
}  // namespace vorel::shell
