// Appending forms of the percent-encoder, for the parser's inner loops.
#pragma once

#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace vorel::url {

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set,
                            bool space_as_plus = false);

inline void append_percent_encoded(std::string& out, char c, EncodeSet set) {
  append_percent_encoded(out, std::string_view(&c, 1), set);
}

}  // namespace vorel::url
