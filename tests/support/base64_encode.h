// Base64 of a test's text (standard alphabet, padded), for building test inputs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/base64.h"

namespace vorel::support {

inline std::string encode_base64(const std::string& in) {
  return text::encode_base64({reinterpret_cast<const uint8_t*>(in.data()), in.size()});
}

}  // namespace vorel::support
