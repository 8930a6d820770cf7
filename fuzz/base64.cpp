// Both base64 decoders against a bit-by-bit model of their rules. The lenient one writes into
// a buffer of exactly the size its contract asks for (size/4*3+3), so a store past it is
// caught. The encoder's text reads back to its bytes.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/check.h"
#include "platform/text/base64.h"

using namespace vorel;

namespace {

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bits of the values, six each, packed into whole bytes; leftover bits go.
std::vector<uint8_t> pack(const std::vector<int>& values) {
  std::vector<bool> bits;
  for (int v : values)
    for (int b = 5; b >= 0; --b) bits.push_back((v >> b) & 1);
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    uint8_t byte = 0;
    for (std::size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits[i + b]);
    out.push_back(byte);
  }
  return out;
}

// Lenient: tab, LF, CR and space skipped, everything from the first "=" ignored, any other
// byte outside the alphabet refuses the text.
std::optional<std::vector<uint8_t>> lenient_model(std::string_view text) {
  std::vector<int> values;
  for (unsigned char c : text) {
    if (c == '=') break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    values.push_back(v);
  }
  return pack(values);
}

// Strict: groups of four characters of the alphabet; only the last group may end in "=" or
// "==".
std::optional<std::vector<uint8_t>> strict_model(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with("=")) {
    pad = 1;
  }
  std::vector<int> values;
  for (unsigned char c : text.substr(0, text.size() - pad)) {
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    values.push_back(v);
  }
  if (pad) {
    // The padded group still carries four places: the "=" count as zero bits.
    values.insert(values.end(), pad, 0);
    auto bytes = pack(values);
    bytes.resize(bytes.size() - pad);
    return bytes;
  }
  return pack(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  const auto lenient = lenient_model(input);
  const std::size_t room = size / 4 * 3 + 3;
  const auto out = std::make_unique<uint8_t[]>(room);
  const auto written = text::decode_base64_lenient_into(input, out.get());
  FUZZ_CHECK(written.has_value() == lenient.has_value());
  if (written) {
    FUZZ_CHECK(*written <= room);
    FUZZ_CHECK(std::vector<uint8_t>(out.get(), out.get() + *written) == *lenient);
  }

  const auto strict = text::decode_base64_strict(input);
  const auto expected = strict_model(input);
  FUZZ_CHECK(strict.has_value() == expected.has_value());
  if (strict) {
    FUZZ_CHECK(*strict == *expected);
    // What the strict decoder takes, the lenient one reads alike.
    FUZZ_CHECK(lenient == expected);
  }

  // Any bytes encode to a text that the strict decoder reads back to them.
  const std::span<const uint8_t> bytes(data, size);
  const auto back = text::decode_base64_strict(text::encode_base64(bytes));
  FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  return 0;
}
