// A plain base64 encoder (standard alphabet, padded) for building test inputs.
#pragma once

#include <cstdint>
#include <string>

namespace vorel::support {

inline std::string encode_base64(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t x = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(x >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t x = uint8_t(in[i]) << 16;
    out += kAlphabet[(x >> 18) & 63];
    out += kAlphabet[(x >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t x = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    for (int s : {18, 12, 6}) out += kAlphabet[(x >> s) & 63];
    out += "=";
  }
  return out;
}

}  // namespace vorel::support
