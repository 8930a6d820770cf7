#include "src/main/speech.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "platform/process/process.h"
#include "platform/shell/args.h"
#include "platform/text/utf.h"

namespace vorel::app {

namespace {

constexpr char kSpeechProgram[] = "spd-say";

// Stops whatever the speech program is saying; waited for, outcome ignored.
void cancel_speech() {
  (void)process::run(process::Command{kSpeechProgram, {"-C"}});
}

// Whether speech exists, looked for once per process: a program installed or removed
// later does not change the answer.
struct SpeechProbe {
  std::mutex mutex;
  bool probed = false;
  bool available = false;
};

bool probe_speech_once() {
  static SpeechProbe probe;
  std::lock_guard lock(probe.mutex);
  if (!probe.probed) {
    probe.available = find_speech_backend().has_value();
    probe.probed = true;
  }
  return probe.available;
}

// The language up to its first '-' or '_' ("fa-IR" gives "fa"); may be empty.
std::string_view speech_language(std::string_view lang) {
  return lang.substr(0, lang.find_first_of("-_"));
}

}  // namespace

std::optional<std::string> find_speech_backend() {
  auto found = process::run(process::Command{"which",
                                             {kSpeechProgram},
                                             process::Stdio::Inherit,
                                             process::Stdio::Null,
                                             process::Stdio::Null});
  if (!found || !found->success()) return std::nullopt;
  return std::string(kSpeechProgram);
}

int speech_rate_value(std::optional<double> rate) {
  const double given = rate.value_or(1.0);
  // Bounded in double first so the narrowing never leaves the float range.
  float r = std::isnan(given) ? 0.1f : static_cast<float>(std::clamp(given, 0.0, 4.0));
  r = std::min(std::max(r, 0.1f), 2.0f);
  const float v = std::round((r - 1.0f) * 100.0f);
  return std::clamp(static_cast<int>(v), -100, 100);
}

void tts_available(shell::Invocation inv) {
  inv.reply.resolve(probe_speech_once());
}

void tts_stop(shell::Invocation inv) {
  if (find_speech_backend()) cancel_speech();
  inv.reply.resolve(nullptr);
}

void tts_speak(shell::Invocation inv) {
  auto text = shell::args::required_string(inv, "text");
  if (!text) return inv.reply.reject(text.error());
  auto lang = shell::args::optional_string(inv, "lang");
  if (!lang) return inv.reply.reject(lang.error());
  auto rate = shell::args::optional_number(inv, "rate");
  if (!rate) return inv.reply.reject(rate.error());

  if (!find_speech_backend()) return inv.reply.reject("no tts backend");

  // An argument list cannot hold a NUL: it would end the text or the language early.
  std::erase(*text, '\0');
  if (*lang) std::erase(**lang, '\0');
  const std::string_view said = text::cut_code_points(*text, kSpeechTextLimit);
  // A blank text says nothing and leaves speech in progress alone.
  if (text::is_blank(said)) return inv.reply.resolve(nullptr);

  cancel_speech();

  process::Command speak{kSpeechProgram,
                         {"-r", std::to_string(speech_rate_value(*rate))},
                         process::Stdio::Inherit,
                         process::Stdio::Null,
                         process::Stdio::Null};
  if (*lang) {
    speak.args.push_back("-l");
    speak.args.emplace_back(speech_language(**lang));
  }
  // Everything after "--" is the text, even when it begins with '-'.
  speak.args.push_back("--");
  speak.args.emplace_back(said);
  if (auto started = process::spawn_detached(speak); !started)
    return inv.reply.reject(started.error());
  inv.reply.resolve(nullptr);
}

}  // namespace vorel::app
