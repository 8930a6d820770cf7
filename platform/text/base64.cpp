/*
 * Encodes and decodes base64. The strict decoder goes group by group; the lenient one tries 32
 * characters with AVX2, then eight, then four. White space, "=" or a foreign byte makes a wide
 * step fail without consuming input, and the byte-wise step then classifies it. Wide steps run
 * only while no bits are waiting, so their output starts on a byte boundary. The encoder uses AVX2
 * for blocks of 24 bytes, then a table of character pairs, then writes the padding.
 */
#include "platform/text/base64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>

namespace vorel::text {

std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::unexpected("bad base64 length");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    uint32_t acc = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // "=" counts only in the last two places of the last group. Elsewhere it reaches the table,
      // which holds -1 for it, and a letter after it fails on `pad`: "QQ=A" is refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        acc <<= 6;
        continue;
      }
      int v = table[static_cast<unsigned char>(c)];
      if (v < 0 || pad) return std::unexpected("bad base64 character");
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    // Each "=" drops one byte: "QQ==" gives acc 0x410000 with pad 2, so only 0x41 is written.
    out.push_back(static_cast<uint8_t>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(acc >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(acc));
  }
  return out;
}

namespace {

// Character classes of the lenient decoder: 0-63 are values.
constexpr uint8_t kSkip = 64, kStop = 65, kBad = 66;

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0' + 52);
  t['+'] = 62;
  t['/'] = 63;
  // Only these four are skipped; other control characters, such as form feed, stay kBad.
  for (int c : {'\t', '\n', '\r', ' '}) t[c] = kSkip;
  t['='] = kStop;
  return t;
}
constexpr auto kClass = make_classes();

// A value already shifted to its place in a group of four; anything else sets the top byte.
constexpr std::array<uint32_t, 256> make_shifted(int shift) {
  // Values need at most the low 24 bits (63 << 18 is 0xFC0000), which leaves the top byte free as
  // the mark.
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = kClass[c] < 64 ? static_cast<uint32_t>(kClass[c]) << shift : 0xFF000000u;
  return t;
}
constexpr auto kS0 = make_shifted(18), kS1 = make_shifted(12), kS2 = make_shifted(6),
               kS3 = make_shifted(0);

// Reads four bytes. One test of the result's top byte checks all four characters; it must come
// before put3, which drops that byte.
inline uint32_t group(const unsigned char* p) {
  return kS0[p[0]] | kS1[p[1]] | kS2[p[2]] | kS3[p[3]];
}

inline uint8_t* put3(uint8_t* out, uint32_t x) {
  out[0] = static_cast<uint8_t>(x >> 16);
  out[1] = static_cast<uint8_t>(x >> 8);
  out[2] = static_cast<uint8_t>(x);
  return out + 3;
}

#if defined(__x86_64__)
// 32 characters of the alphabet to 24 bytes with AVX2 (the nibble-table method): false, with
// nothing written, when any of them is not in the alphabet. Stores 32 bytes at `out`.
__attribute__((target("avx2"))) bool decode32_avx2(const unsigned char* in, uint8_t* out) {
  // The low nibble of a character picks a mask from lut_lo, the high nibble one from lut_hi, and a
  // shared bit means the character is refused. "A" (0x41) gives 0x11 and 0x04, which share none;
  // "=" (0x3D) gives 0x1B and 0x02, which share 0x02.
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // Serves as nibble mask and as the character "/". Bit 5 survives the mask, but the byte shuffle
  // looks only at bit 7 and the low four.
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask_2f);
  const __m256i lo_nibbles = _mm256_and_si256(v, mask_2f);
  const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
  const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
  if (!_mm256_testz_si256(lo, hi)) return false;
  // "/" and "+" share the high nibble 2 but need different offsets. The compare adds -1 for "/",
  // moving its index to 1: 0x2F + 16 is 63, while "+" gives 0x2B + 19, which is 62.
  const __m256i eq_2f = _mm256_cmpeq_epi8(v, mask_2f);
  const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles));
  v = _mm256_add_epi8(v, roll);  // now the 6-bit values
  // Join four values to three bytes in each 32-bit lane, then close the gaps.
  v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
  // The step before made first * 64 + second, 12 bits; this makes first * 4096 + second, 24 bits.
  // The lane's low byte comes first in memory, hence the order 2, 1, 0 in the shuffle.
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
  v = _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                          10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  // Each 128-bit half holds 12 result bytes; this puts the two runs side by side. The last 8 bytes
  // stored are filler, overwritten by later output or left past the returned count.
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  return true;
}

// Set during static initialisation; a call made before that sees false and takes the portable
// loops, with the same result.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

// On nullopt, bytes decoded before the bad one have already been written to `out`.
std::optional<std::size_t> decode_base64_lenient_into(std::string_view data, uint8_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* const end = p + data.size();
  uint8_t* o = out;
  uint32_t acc = 0;
  int bits = 0;
  for (;;) {
    // Whole groups of four values while no bits are waiting: the common case.
    if (bits == 0) {
#if defined(__x86_64__)
      // The 32-byte store needs 8 bytes of room past the 24 it fills: with 48 characters
      // left, the caller's size/4*3+3 bytes always have it.
      if (kHaveAvx2) {
        while (end - p >= 48 && decode32_avx2(p, o)) {
          p += 32;
          o += 24;
        }
      }
#endif
      while (end - p >= 8) {
        const uint32_t a = group(p), b = group(p + 4);
        if ((a | b) >> 24) break;
        o = put3(put3(o, a), b);
        p += 8;
      }
      if (end - p >= 4) {
        if (const uint32_t a = group(p); !(a >> 24)) {
          o = put3(o, a);
          p += 4;
          continue;
        }
      }
    }
    if (p == end) break;
    const uint8_t v = kClass[*p++];
    if (v < 64) {
      // Over four values `bits` ends at 6, 4, 2 and 0, and at 0 the wide steps resume. "QQ" yields
      // 0x41 and leaves four bits, which are dropped at the end.
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *o++ = static_cast<uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    } else if (v == kStop) {
      break;
    } else if (v == kBad) {
      return std::nullopt;
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::optional<std::vector<uint8_t>> decode_base64_lenient(std::string_view data) {
  // The extra 3 bytes cover an incomplete last group: 7 characters give 5 bytes, and the room is
  // 6.
  std::vector<uint8_t> out(data.size() / 4 * 3 + 3);
  auto n = decode_base64_lenient_into(data, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

#if defined(__x86_64__)
// 24 bytes to 32 characters with AVX2; reads 32 bytes at `in`.
__attribute__((target("avx2"))) void encode24_avx2(const uint8_t* in, char* out) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  // Twelve bytes to each 128-bit lane, then each group of three as [b1, b0, b2, b1].
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
  v = _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1,
                                              0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  // The four 6-bit values of each group, one to a byte.
  const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                       _mm256_set1_epi32(0x04000040));
  // A multiply shifts each 16-bit half by its own amount. `a` holds the first and third values,
  // shifted right by the high multiply; `b` holds the second and fourth, shifted left. They occupy
  // alternate bytes, so an OR joins them.
  const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                       _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(a, b);
  // Each value's range picks what to add: 0-25 'A', 26-51 'a' - 26, 52-61 '0' - 52, 62, 63.
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  // Indexes into `shifts`: 26-51 saturate to 0, 52-61 become 1-10, 62 and 63 become 11 and 12, and
  // values below 26 get 13. Value 53 gives index 2, which adds '0' - 52 and makes "1".
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i shifts =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  v = _mm256_add_epi8(values, _mm256_shuffle_epi8(shifts, range));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}
#endif

}  // namespace

std::string encode_base64(std::span<const uint8_t> bytes) {
  // Two characters for each 12 bits: two lookups a group of three bytes.
  static const std::array<std::array<char, 2>, 4096> pairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (size_t i = 0; i < t.size(); i++) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return t;
  }();
  // Rounds up to whole groups: 4 bytes give 8 characters. The steps below fill exactly this many.
  const size_t size = (bytes.size() + 2) / 3 * 4;
  std::string out;
  out.resize_and_overwrite(size, [&](char* o, size_t) {
    size_t i = 0;
#if defined(__x86_64__)
    // Each step consumes 24 bytes but loads 32, so the bound is 32 and the rest goes to the next
    // loop.
    if (kHaveAvx2)
      for (; i + 32 <= bytes.size(); i += 24, o += 32) encode24_avx2(bytes.data() + i, o);
#endif
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
      const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
      const auto& hi = pairs[v >> 12];
      const auto& lo = pairs[v & 0xfff];
      o[0] = hi[0];
      o[1] = hi[1];
      o[2] = lo[0];
      o[3] = lo[1];
    }
    // One or two bytes are left: 0x41 alone gives v = 0x410000 and so "QQ==".
    if (const size_t left = bytes.size() - i; left > 0) {
      const uint32_t v = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      o[3] = '=';
    }
    return size;
  });
  return out;
}

}  // namespace vorel::text
