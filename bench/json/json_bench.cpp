// Parsing call arguments: the general JSON parser against the shell's own, on the bodies the
// page sends. Bytes per second are of the JSON text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/shell/json_parse.h"

namespace {

using vorel::shell::Json;

// One update chunk: 1 MiB of bytes as base64.
std::string chunk_body() {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string data(((1 << 20) + 2) / 3 * 4, 'A');
  for (char& c : data) c = kAlphabet[rng() % 64];
  return "{\"data\":\"" + data + "\"}";
}

// 1 MiB of text with line feeds, quotes and non-ASCII letters, as JSON.stringify writes them.
std::string text_body() {
  const char* pieces[] = {"word ", "w\xC3\xB6rd ", "\\n", "\\\"q\\\" ", "\xE2\x82\xAC "};
  std::mt19937 rng(2);
  std::string body = "{\"text\":\"";
  while (body.size() < (1 << 20)) body += pieces[rng() % 5];
  return body + "\"}";
}

const std::string kEmpty = "{}";
const std::string kListen = R"({"event":"vorel://update-progress","handler":17})";
const std::string kWindow =
    R"({"label":"second","url":"https://panel.example/app/second?x=1","title":"Panel \u2014 second",)"
    R"("width":800,"height":600.5,"center":true,"resizable":false,"initScripts":[],"focus":null})";
const std::string kNested =
    R"({"options":{"items":[1,2,3,-4,5.25,1e3],"names":["a","b","c"],"flags":{"x":true,"y":false}},)"
    R"("note":"line\nnext \"quoted\" caf\u00e9 €","total":18446744073709551615})";

void report(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_General(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    Json value = Json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  report(state, text);
}

void BM_Fast(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = vorel::shell::parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  report(state, text);
}

const std::string kChunk = chunk_body();
const std::string kText = text_body();

BENCHMARK_CAPTURE(BM_General, chunk_1MiB_base64, kChunk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fast, chunk_1MiB_base64, kChunk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_General, text_1MiB_escaped, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fast, text_1MiB_escaped, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_General, empty, kEmpty);
BENCHMARK_CAPTURE(BM_Fast, empty, kEmpty);
BENCHMARK_CAPTURE(BM_General, listen, kListen);
BENCHMARK_CAPTURE(BM_Fast, listen, kListen);
BENCHMARK_CAPTURE(BM_General, window, kWindow);
BENCHMARK_CAPTURE(BM_Fast, window, kWindow);
BENCHMARK_CAPTURE(BM_General, nested, kNested);
BENCHMARK_CAPTURE(BM_Fast, nested, kNested);

}  // namespace

BENCHMARK_MAIN();
