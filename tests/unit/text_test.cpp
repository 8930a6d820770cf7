/*
 * Checks the UTF conversions, white space rules, script quoting and base64 decoding of the text
 * helpers. Most tests walk a table of literal inputs and expected outputs, tracing the input so
 * that a failure names its case. Where a table can't cover enough, a second implementation
 * decides: ICU for random UTF-8, node for quoted literals, and a plain byte-wise decoder for
 * base64. The random generators have fixed seeds, so a failing round comes back on the next run.
 */
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "platform/process/process.h"
#include "platform/text/base64.h"
#include "platform/text/quote.h"
#include "platform/text/utf.h"
#include "tests/support/base64_encode.h"

namespace vorel::text {
namespace {

using namespace std::string_literals;
using support::encode_base64;

// U+FFFD as UTF-8. Comparisons with it are by bytes, so a replacement adds three bytes to the
// expected text, however many bytes it stands for.
const std::string kFffd = "\xEF\xBF\xBD";

// ICU's own conversion, which replaces maximal subparts the same way.
std::u16string icu_utf16(std::string_view s) {
  // Converts in two passes. With a null destination and capacity 0, ICU only measures, putting the
  // needed number of UTF-16 units in len.
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                       &status);
  // Sized to exactly len units, with no room for a terminating NUL. ICU reports that as a warning,
  // which U_SUCCESS accepts.
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  // The measuring pass leaves a buffer overflow error behind for non-empty input. ICU functions
  // return at once when handed a failed status, so without this reset the second call would write
  // nothing.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), len, nullptr, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

// One U+FFFD stands for the longest prefix that could still have become a valid sequence. E2 82 is
// such a prefix and gives one; in E0 80 80 the second byte can't follow E0, so the three bytes
// fail one by one and give three.
TEST(Utf8, SanitizeReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  const std::string F = kFffd;
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xD9\x88\xD8\xB1\xD9\x84", "\xD9\x88\xD8\xB1\xD9\x84"},  // Persian letters
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80", F},
      {"\xFF", F},
      {"\xC0\x80", F + F},                  // overlong lead byte
      {"\xE0\x80\x80", F + F + F},          // overlong three-byte form
      {"\xED\xA0\x80", F + F + F},          // surrogate
      {"\xF4\x90\x80\x80", F + F + F + F},  // above U+10FFFF
      {"\xE2\x82", F},                      // cut off at the end
      {"\xE2\x82"
       "A",
       F + "A"},  // the breaking byte is read again
      {"\xF0\x9F\x98", F},
      {"a\xC3", "a" + F},
      {"\xEF\xBF\xBD", F},  // a real U+FFFD stays one
      // The example of the Unicode standard, table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + F + F + F + "b" + F + "c" + F + F + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // Two routes must end in the same text: sanitizing directly, and going through code points
    // with decode and encode.
    EXPECT_EQ(sanitize_utf8(c.in), c.out);
    EXPECT_EQ(encode(decode(c.in)), c.out);
  }
}

// Random byte strings biased towards UTF-8 shapes, checked against ICU.
TEST(Utf8, AgreesWithIcuOnRandomBytes) {
  // The standard fixes the output of mt19937 for a given seed, so the same strings are built on
  // each platform.
  std::mt19937 rng(12345);
  // Drawing from a small pool rich in lead and continuation bytes makes whole, cut and malformed
  // sequences turn up often. Uniformly random bytes would rarely form a four-byte sequence.
  const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 11, so the empty string is drawn too and some strings end in the
    // middle of a sequence.
    std::string s(rng() % 12, '\0');
    for (char& ch : s) ch = static_cast<char>(pool[rng() % sizeof pool]);
    SCOPED_TRACE(testing::PrintToString(s));
    const std::u16string expected = icu_utf16(s);
    // ICU's result is the reference for the three checks that follow. It holds no unpaired
    // surrogates, so turning it back into UTF-8 must give exactly the sanitized input.
    ASSERT_EQ(utf8_to_utf16(s), expected);
    ASSERT_EQ(utf16_length(s), expected.size());
    ASSERT_EQ(sanitize_utf8(s), utf16_to_utf8(expected));
    ASSERT_EQ(code_point_count(s), decode(s).size());
  }
}

TEST(Utf16, ConversionsAndLengths) {
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80z"), u"a\U0001F600z");
  EXPECT_EQ(utf16_to_utf8(u"a\U0001F600z"), "a\xF0\x9F\x98\x80z");
  // Unpaired surrogates, leading, trailing and reversed.
  EXPECT_EQ(utf16_to_utf8(u"a\xD800"
                          u"b"),
            "a" + kFffd + "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD83D')), kFffd);
  // A low surrogate before a high one is not a pair, so each is replaced on its own.
  EXPECT_EQ(utf16_to_utf8(u"\xDC00\xD800"), kFffd + kFffd);

  struct Case {
    std::string in;
    std::size_t utf16, code_points;
  };
  // The two counts differ only above U+FFFF, where a code point takes two UTF-16 units. For "a",
  // two emoji and "b" that is 1 + 2 + 2 + 1 = 6 units but 4 code points. Malformed input counts as
  // the U+FFFD it would turn into.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\xD9\x88\xD8\xB1\xD9\x84", 3, 3},
      {"\xF0\x9F\x98\x80", 2, 1},
      {"a\xF0\x9F\x98\x80\xF0\x9F\x91\x8D"
       "b",
       6, 4},
      {"\xF0\x9F\x98", 1, 1},  // one U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(utf16_length(c.in), c.utf16);
    EXPECT_EQ(code_point_count(c.in), c.code_points);
  }
}

// The limit counts code points, so "a" plus an emoji is cut at 2 and still keeps five bytes. The
// kept bytes are returned as they came: a broken sequence counts as one but is not replaced,
// unlike in sanitize_utf8. A limit beyond the end returns the whole text.
TEST(Utf8, CutCodePointsNeverSplitsASequence) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"a\xF0\x9F\x98\x80"
       "b",
       0, ""},
      {"a\xF0\x9F\x98\x80"
       "b",
       1, "a"},
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98\x80"
       "b",
       3,
       "a\xF0\x9F\x98\x80"
       "b"},
      {"a\xF0\x9F\x98\x80"
       "b",
       99,
       "a\xF0\x9F\x98\x80"
       "b"},
      {"\xE2\x82"
       "AB",
       1, "\xE2\x82"},  // the broken sequence counts as one
      {"\xE2\x82"
       "AB",
       2,
       "\xE2\x82"
       "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " max " + std::to_string(c.max));
    EXPECT_EQ(cut_code_points(c.in, c.max), c.out);
  }
}

TEST(Utf8, EncodeReplacesNonScalarValues) {
  EXPECT_EQ(encode(U"a\U0010FFFF"), "a\xF4\x8F\xBF\xBF");
  // A char32_t can hold values that are no Unicode scalar: both ends of the surrogate range, the
  // first value past U+10FFFF and the largest 32-bit number. Each gives one U+FFFD, so the output
  // keeps one character per input element.
  EXPECT_EQ(encode(std::u32string{0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF}),
            kFffd + kFffd + kFffd + kFffd);
}

TEST(WhiteSpace, TrimSplitAndBlank) {
  const std::string ideographic = "\xE3\x80\x80";  // U+3000, White_Space
  const std::string nbsp = "\xC2\xA0";             // U+00A0, White_Space
  const std::string zwsp = "\xE2\x80\x8B";         // U+200B, not White_Space
  const std::string nel = "\xC2\x85";              // U+0085, White_Space
  // White space inside the text survives trimming but separates tokens, and a run of it makes no
  // empty token. Malformed bytes come through unchanged here; nothing is sanitized.
  struct Case {
    std::string in, trimmed;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", "", {}},
      {" \t\r\n\v\f", "", {}},
      {ideographic + nbsp + nel, "", {}},
      {"  a b  ", "a b", {"a", "b"}},
      {ideographic + "x" + ideographic, "x", {"x"}},
      {nbsp + "x" + nbsp + "y" + nbsp, "x" + nbsp + "y", {"x", "y"}},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, {zwsp + "x" + zwsp}},
      {zwsp, zwsp, {zwsp}},
      {"a" + nel + "b", "a" + nel + "b", {"a", "b"}},
      {" \x80 ", "\x80", {"\x80"}},  // an invalid byte is not white space
      {"one\n 2\t\tthree ", "one\n 2\t\tthree", {"one", "2", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_white_space(c.in), c.trimmed);
    const auto tokens = split_white_space(c.in);
    // The tokens are copied into std::string first, so the comparison is by content whatever
    // string type the split returns.
    EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), c.tokens);
    // Ties the two functions together: a text is blank exactly when trimming leaves nothing. A
    // lone zero-width space is therefore not blank.
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty());
  }
  EXPECT_TRUE(is_white_space(U'\u2028'));
  // U+FEFF was once used as a zero-width no-break space, but it lacks the White_Space property.
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
}

TEST(Quote, EscapesExactlyTheUnprintable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"a\0b"s, R"("a\0b")"},
      {"\0"s, R"("\0")"},
      // Before a digit "\0" would be an octal escape.
      {"\0"
       "7"s,
       R"("\u{0}7")"},
      {"' ~`", R"("' ~`")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xE2\x80\x8C", R"("\u{200c}")"},                      // ZWNJ, Cf
      {"\xC2\xA0", R"("\u{a0}")"},                            // NBSP, Zs
      {"\xE3\x80\x80", R"("\u{3000}")"},                      // Zs
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"e\xCC\x81", R"("e\u{301}")"},                         // combining acute, Grapheme_Extend
      {"\xD9\x88\xD8\xB1\xD9\x84", "\"\xD9\x88\xD8\xB1\xD9\x84\""},  // Persian letters
      {"\xDB\x8C\xD9\x8E", "\"\xDB\x8C\\u{64e}\""},               // a Persian letter with a fatha
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},               // emoji
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\"\xE2\x9D\xA4\\u{fe0f}\""},  // variation selector
      {"\xEE\x80\x80", R"("\u{e000}")"},                          // private use
      {"\xF0\xAF\xBF\xBF", R"("\u{2ffff}")"},                     // unassigned
      {"\xEF\xBB\xBF", R"("\u{feff}")"},                          // BOM, Cf
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},                           // invalid byte: U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(quote_script_string(c.in), c.out);
  }
}

class QuoteInNode : public testing::Test {
 protected:
  void SetUp() override {
    // The streams go to Null so the version text stays out of the test output. A missing node and
    // one that exits with failure both skip the test instead of failing it.
    auto probe = process::run(
        {"node", {"--version"}, process::Stdio::Null, process::Stdio::Null, process::Stdio::Null});
    if (!probe || !probe->success()) GTEST_SKIP() << "node is not available";
  }

  // The value node gives the literal in strict code, written out as UTF-8.
  static std::string evaluate(const std::string& literal) {
    // Quoting leaves no raw NUL in the literal, so it can travel as a program argument. Strict
    // code rejects octal escapes, which would catch "\0" written before a digit. The write adds no
    // newline, so the captured output is the string itself.
    auto r = process::run({"node",
                           {"-e", "'use strict'; process.stdout.write(" + literal + ");"},
                           process::Stdio::Null,
                           process::Stdio::Capture,
                           process::Stdio::Capture});
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded and
    // the empty result only lets the caller go on.
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    EXPECT_TRUE(r->success()) << r->err;
    return r->out;
  }
};

TEST_F(QuoteInNode, LiteralsEvaluateToTheirInput) {
  // These are the texts most likely to change meaning inside a literal: quotes, template syntax,
  // line separators, NUL before digits, and a backslash followed by a zero, which must not become
  // a NUL.
  const std::string inputs[] = {
      "",
      "\"'\\`${x}",
      "\t\r\n\v\f\b",
      "a\0b\0"s,
      "\0"
      "12"s,
      "\\0",
      "\xE2\x80\x8C\xE2\x80\x8D\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9",
      "e\xCC\x81\xD9\x88\xD8\xB1\xD9\x84\xDB\x8C\xD9\x8E",
      "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE2\x9D\xA4\xEF\xB8\x8F",
      "</script><!--",
      "https://panel.example/a?b=c#d",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(evaluate(quote_script_string(in)), in);
  }
}

// Every Unicode scalar value in one literal, evaluated from a file (the
// literal is too long for an argument).
TEST_F(QuoteInNode, EveryScalarValueRoundTrips) {
  std::u32string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values, and encode would turn them into U+FFFD. That leaves
    // 0x110000 - 0x800 = 1112064 characters, about 4.4 MB of UTF-8.
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  }
  const std::string input = encode(all);
  const auto dir = std::filesystem::path(testing::TempDir()) / "vorel_text_quote";
  std::filesystem::create_directories(dir);
  const auto script = dir / "all.js";
  {
    // The inner scope closes the stream, and so flushes it, before node reads the script.
    std::ofstream f(script, std::ios::binary);
    f << "'use strict';\nprocess.stdout.write(" << quote_script_string(input) << ");\n";
  }
  auto r = process::run({"node",
                         {script.string()},
                         process::Stdio::Null,
                         process::Stdio::Capture,
                         process::Stdio::Capture});
  // Removed before the assertions, since a failing ASSERT leaves the test at once and would keep
  // the directory.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Node may quote the offending source line, which is millions of characters long here, so the
  // message is cut.
  ASSERT_TRUE(r->success()) << r->err.substr(0, 2000);
  ASSERT_EQ(r->out.size(), input.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both huge strings on a mismatch.
  EXPECT_TRUE(r->out == input);
}

struct DecodeCase {
  std::string data;
  std::optional<std::string> bytes;  // nullopt: "bad base64"
};

TEST(Base64, LenientDecoding) {
  // Each character adds 6 bits and a byte comes out once 8 are there. Q is 16 and R is 17, so "QR"
  // is 010000 010001: the first 8 bits are "A" and the last 0001 is dropped. A single "Q" has only
  // 6 bits and gives nothing, without being an error.
  const DecodeCase cases[] = {
      {"QQ", "A"},
      {"QQ=", "A"},
      {"QQ==", "A"},
      {"QR==", "A"},  // leftover bits are dropped unchecked
      {"Q", ""},
      {"", ""},
      {"QUJD\r\nREVG", "ABCDEF"},
      {" Q\tU J\nD", "ABC"},
      {"QQ==QUJD", "A"},
      {"QUJD=-!\xFF", "ABC"},  // everything after "=" is ignored
      {"=", ""},
      {"QUJDREVGR0hJ", "ABCDEFGHI"},
      {"QUJDREVGR0hJ\nSktM", "ABCDEFGHIJKL"},
      {"+/+/", std::string("\xFB\xFF\xBF", 3)},
      {"-", std::nullopt},  // the URL-safe alphabet is not accepted
      {"QUJD_", std::nullopt},
      {"QUJDREVGR0hJSktM-", std::nullopt},  // found past the fast path's groups too
      {"Q\xC3\xA9", std::nullopt},
      {std::string("QQ\0", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    auto got = decode_base64_lenient(c.data);
    // Must stop the case on a mismatch: the comparison below dereferences c.bytes whenever got
    // holds a value.
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
    }
  }
}

// Random data with white space strewn in, densely or sparsely: the wide fast paths and the
// byte-wise path must agree wherever the groups get out of step.
TEST(Base64, EncodingIsTheStandardOneAndReadsBack) {
  struct Case {
    std::string raw, want;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(encode_base64(c.raw), c.want) << c.raw;
  // Running through the lengths meets all three remainders modulo 3, and so no, one and two
  // padding characters, on short and long inputs.
  for (size_t n = 0; n < 300; n++) {
    std::vector<uint8_t> bytes(n);
    // 151 is odd, so i * 151 + 7 modulo 256 repeats only after 256 steps and the longer inputs
    // contain every byte value.
    for (size_t i = 0; i < n; i++) bytes[i] = uint8_t(i * 151 + 7);
    auto back = decode_base64_strict(text::encode_base64(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
  }
}

TEST(Base64, RoundTripsWithWhiteSpaceAnywhere) {
  std::mt19937 rng(7);
  // A density of n puts white space before about one character in n, and 0 puts none. At 3 hardly
  // a group of four stays whole; at 200 long clean runs are broken only now and then.
  for (const unsigned density : {0u, 3u, 40u, 200u}) {
    for (int round = 0; round < 100; ++round) {
      std::string raw(rng() % 600, '\0');
      for (char& c : raw) c = static_cast<char>(rng());
      std::string encoded;
      for (char c : encode_base64(raw)) {
        if (density && rng() % density == 0) encoded += " \t\r\n"[rng() % 4];
        encoded += c;
      }
      auto got = decode_base64_lenient(encoded);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(std::string(got->begin(), got->end()), raw) << encoded;
    }
  }
}

// The decoding rules one byte at a time, as plainly as they can be written.
std::optional<std::string> reference_decode(std::string_view data) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    if (c == '=') break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    const auto v = kAlphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    // Old bits fall off the top of acc harmlessly: bits is 0, 2, 4 or 6 between characters, so at
    // most 12 low bits are in use. For "QU", 16 and 20 make 010000 010100, giving 0x41 and keeping
    // 0100 for the next character.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits are dropped without a check, and after "=" nothing more is read, so invalid
  // bytes behind it don't matter.
  return out;
}

// One stray byte (white space, "=", outside the alphabet) at every place of a long chunk.
TEST(Base64, AStrayByteAnywhereIsSeen) {
  std::mt19937 rng(11);
  // 150 is a multiple of 3, so the encoding is 200 characters with no "=". Swapping each one for a
  // random letter of the alphabet keeps it valid and of the same length.
  std::string valid = encode_base64(std::string(150, 'x'));
  for (char& c : valid)
    c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
  // Several of these sit right beside a range of the alphabet in ASCII: "." before "/", ":" after
  // "9", "@" before "A", "[" after "Z", "`" before "a" and "{" after "z". An off-by-one range
  // check would let them through.
  for (const char stray :
       {' ', '\n', '=', '-', '_', '\0', '\x80', '\xFF', '.', ':', '@', '[', '`', '{'}) {
    // The upper bound is included so that the stray byte also lands behind the last character.
    for (std::size_t at = 0; at <= valid.size(); ++at) {
      std::string data = valid;
      data.insert(at, 1, stray);
      const auto want = reference_decode(data);
      const auto got = decode_base64_lenient(data);
      ASSERT_EQ(got.has_value(), want.has_value()) << int(stray) << " at " << at;
      if (got) {
        ASSERT_EQ(std::string(got->begin(), got->end()), *want) << int(stray) << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace vorel::text
