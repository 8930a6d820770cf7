// The text conversions against ICU: UTF-8 read with U+FFFD for each maximal ill-formed part,
// UTF-16 and code points written back, counts, cuts, and White_Space trimming and splitting.
// The input is also read as UTF-16 units and as code points for the opposite directions.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/text/utf.h"

using namespace vorel;

namespace {

// One unit for each input byte is enough room: a four-byte sequence gives two units, and an
// ill-formed part of one byte or more gives a single U+FFFD. The extra unit holds the terminator.
std::u16string icu_utf16(std::string_view utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &error);
  FUZZ_CHECK(U_SUCCESS(error));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A unit needs at most three bytes: a surrogate pair takes four for its two units, and a lone
// surrogate becomes U+FFFD, which takes three.
std::string icu_utf8(std::u16string_view utf16) {
  std::string out(utf16.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &error);
  FUZZ_CHECK(U_SUCCESS(error));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// One code point of the raw text as ICU reads it, with its bytes.
struct Piece {
  UChar32 cp;  // negative for an ill-formed part
  std::size_t begin, end;
  // The sign test comes first because an ill-formed part has no properties; it counts as text, so
  // it stops trimming and belongs to a run.
  bool white() const { return cp >= 0 && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE); }
};

// The pieces cover the text without gaps, since U8_NEXT moves at least one byte and each piece
// begins where the last one ended.
std::vector<Piece> pieces(std::string_view text) {
  std::vector<Piece> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back({c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
  }
  return out;
}

void check_white_space(std::string_view text) {
  const auto ps = pieces(text);
  std::size_t first = 0, last = ps.size();
  while (first < last && ps[first].white()) ++first;
  while (last > first && ps[last - 1].white()) --last;
  // For empty or all-white text no piece is left to index, so the expected result is an empty
  // view.
  const std::string_view trimmed =
      first == last ? text.substr(text.size())
                    : text.substr(ps[first].begin, ps[last - 1].end - ps[first].begin);
  const std::string_view got = text::trim_white_space(text);
  FUZZ_CHECK(got == trimmed);
  // A non-empty result must be a view into the given text, not merely equal characters. The empty
  // test also keeps ps[first] from being read past the end.
  FUZZ_CHECK(got.empty() || got.data() == text.data() + ps[first].begin);
  FUZZ_CHECK(text::is_blank(text) == (first == last));

  std::vector<std::string_view> runs;
  for (std::size_t i = 0; i < ps.size();) {
    if (ps[i].white()) {
      ++i;
      continue;
    }
    // Takes the longest stretch without white space; "a  b" gives the byte ranges 0 to 1 and 3 to
    // 4, and no empty run between the two spaces.
    std::size_t j = i;
    while (j < ps.size() && !ps[j].white()) ++j;
    runs.push_back(text.substr(ps[i].begin, ps[j - 1].end - ps[i].begin));
    i = j;
  }
  FUZZ_CHECK(text::split_white_space(text) == runs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const std::u16string utf16 = icu_utf16(text);
  // Going through UTF-16 and back leaves U+FFFD in place of each ill-formed part, which makes this
  // the reference for the sanitizer, the encoder and the cuts.
  const std::string clean = icu_utf8(utf16);
  FUZZ_CHECK(text::utf8_to_utf16(text) == utf16);
  FUZZ_CHECK(text::sanitize_utf8(text) == clean);
  FUZZ_CHECK(text::utf16_length(text) == utf16.size());

  // Surrogate pairs are joined here, so the two counts differ: U+1F600 is two UTF-16 units but one
  // code point.
  std::u32string cps;
  for (std::size_t i = 0; i < utf16.size();) {
    UChar32 c;
    U16_NEXT(utf16.data(), i, utf16.size(), c);
    cps.push_back(static_cast<char32_t>(c));
  }
  FUZZ_CHECK(text::decode(text) == cps);
  FUZZ_CHECK(text::code_point_count(text) == cps.size());
  FUZZ_CHECK(text::encode(cps) == clean);

  // A cut keeps whole code points: what it leaves and what it drops read as the whole.
  const std::size_t limit = size ? data[0] % (cps.size() + 2) : 0;
  // The limit lies between 0 and one more than the code point count, so a cut to nothing and a cut
  // longer than the text can both occur.
  const std::string_view cut = text::cut_code_points(text, limit);
  FUZZ_CHECK(cut.data() == text.data() && cut.size() <= text.size());
  FUZZ_CHECK(text::code_point_count(cut) == std::min(limit, cps.size()));
  // A cut inside a sequence would show here, as its halves would each read as U+FFFD.
  FUZZ_CHECK(text::sanitize_utf8(cut) + text::sanitize_utf8(text.substr(cut.size())) == clean);

  check_white_space(text);

  // The bytes as UTF-16 units, and as 32-bit values.
  std::u16string units(size / 2, u'\0');
  // Low byte first, so 41 00 is U+0041; an odd last byte is left out.
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  // Unlike the units made from UTF-8 above, these can hold lone surrogates.
  FUZZ_CHECK(text::utf16_to_utf8(units) == icu_utf8(units));

  std::u32string values(size / 4, U'\0');
  std::u16string expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The top byte is widened to unsigned before the shift, as 0x80 or more moved up 24 places
    // does not fit a signed int.
    const uint32_t v = data[4 * i] | data[4 * i + 1] << 8 | data[4 * i + 2] << 16 |
                       static_cast<uint32_t>(data[4 * i + 3]) << 24;
    values[i] = static_cast<char32_t>(v);
    // Surrogates are replaced one value at a time, so D83D followed by DE00 must give two U+FFFD
    // and not join into U+1F600.
    const bool scalar = v <= 0x10FFFF && !U_IS_SURROGATE(v);
    const UChar32 c = scalar ? static_cast<UChar32>(v) : 0xFFFD;
    if (U_IS_BMP(c)) {
      expected.push_back(static_cast<char16_t>(c));
    } else {
      expected.push_back(U16_LEAD(c));
      expected.push_back(U16_TRAIL(c));
    }
  }
  FUZZ_CHECK(text::encode(values) == icu_utf8(expected));
  return 0;
}
