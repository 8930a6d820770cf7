// The chunk command's body: decoding a base64 chunk and appending it to the download file,
// with the progress event, in MB/s of decoded bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/text/base64.h"
#include "src/main/update.h"
#include "tests/support/fake_shell.h"

namespace {

namespace fs = std::filesystem;
using vorel::shell::Json;

constexpr std::size_t kChunk = 1 << 20;  // decoded bytes per chunk
constexpr uint64_t kRestartAfter = 256ull << 20;

std::string random_base64(std::size_t decoded) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string s(decoded / 3 * 4 + (decoded % 3 ? 4 : 0), 'A');
  for (char& c : s) c = kAlphabet[rng() % 64];
  return s;
}

// A private TMPDIR for the run, removed at the end.
struct TempDir {
  TempDir() {
    if (const char* v = std::getenv("TMPDIR")) old = v;
    std::string tmpl = (fs::temp_directory_path() / "vorel_update_bench_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (old)
      ::setenv("TMPDIR", old->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  fs::path path;
  std::optional<std::string> old;
};

void call(vorel::testing::FakeApp& app, void (*body)(vorel::shell::Invocation), const char* name,
          Json args) {
  auto c = vorel::testing::make_call(name, std::move(args), nullptr, &app);
  body(std::move(c.invocation));
}

// Decoded bytes: bytes_per_second in binary units, MB/s in decimal ones.
void report_rate(benchmark::State& state) {
  const double bytes = static_cast<double>(state.iterations()) * kChunk;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state) {
  const std::string data = random_base64(kChunk);
  std::vector<uint8_t> out(data.size() / 4 * 3 + 3);
  for (auto _ : state) {
    auto n = vorel::text::decode_base64_lenient_into(data, out.data());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  report_rate(state);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_ChunkBody(benchmark::State& state) {
  TempDir tmp;
  vorel::testing::FakeApp app;
  vorel::app::register_update_slot(app);
  const std::string data = random_base64(kChunk);
  call(app, vorel::app::vorel_update_begin, "vorel_update_begin", {{"filename", "bench.appimage"}});
  uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (written >= kRestartAfter) {
      call(app, vorel::app::vorel_update_begin, "vorel_update_begin",
           {{"filename", "bench.appimage"}});
      written = 0;
    }
    // Building the invocation is the shell's work, not the command's.
    auto c = vorel::testing::make_call("vorel_update_chunk", {{"data", data}}, nullptr, &app);
    state.ResumeTiming();
    vorel::app::vorel_update_chunk(std::move(c.invocation));
    state.PauseTiming();
    auto r = c.reply->wait(std::chrono::milliseconds(0));
    if (!r || !*r) {
      state.SkipWithError(r ? r->error().c_str() : "no answer");
      break;
    }
    written += kChunk;
    c = {};
    state.ResumeTiming();
  }
  report_rate(state);
}
BENCHMARK(BM_ChunkBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
