#pragma once
// Speech output through the external program "spd-say", looked up with "which".
#include <optional>
#include <string>

#include "src/main/commands.h"

namespace vorel::app {

void tts_available(shell::Invocation inv);
void tts_speak(shell::Invocation inv);
void tts_stop(shell::Invocation inv);

// Longest text passed to the speech program, in code points.
inline constexpr std::size_t kSpeechTextLimit = 400;

// "spd-say" when "which" finds it (exit code 0), else nothing. Asked anew on every call.
std::optional<std::string> find_speech_backend();

// The rate argument of the speech program: `rate` (1.0 when absent) in single precision,
// clamped to 0.1 .. 2.0, as (r - 1) x 100 rounded half away from zero; -90 .. 100.
int speech_rate_value(std::optional<double> rate);

}  // namespace vorel::app
