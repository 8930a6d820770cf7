#pragma once
// Page command bodies. Each reads its own arguments through the shell's argument reading,
// does its work and answers exactly once through the invocation's reply. The dispatcher
// decides whether a body runs at once or as a task on the async runtime.
#include "platform/shell/shell.h"

namespace vorel::app {
using CommandBody = void (*)(shell::Invocation);
}  // namespace vorel::app
