#pragma once
#include "src/main/commands.h"

namespace vorel::app {
void tts_available(shell::Invocation inv);
void tts_speak(shell::Invocation inv);
void tts_stop(shell::Invocation inv);
}  // namespace vorel::app
