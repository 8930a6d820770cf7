#pragma once
// The sign-in's diagnostic lines on standard error.
#include <string_view>

namespace vorel::app {

// Writes "[vorel-signin] ", `text` and a line feed to standard error in one write.
// Never pass a secret (token, ticket, hand-off address).
void signin_log(std::string_view text);

}  // namespace vorel::app
