#include <benchmark/benchmark.h>

#include "platform/url/glob.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace {

using namespace vorel::url;

void BM_ParsePanelAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto url = parse("https://panel.vorel.ir/app/quorvantis?standalone=1&sv=1.0.0.14");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParsePanelAddress);

void BM_ParseIdnAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto url = parse("https://caf\u00e9.\u0645\u062b\u0627\u0644.example/a/b/../c?q=\u00e9#f");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIdnAddress);

void BM_ParseLongQuery(benchmark::State& state) {
  const std::string address =
      "https://panel.vorel.ir/app?" + std::string(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto url = parse(address);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(address.size()));
}
BENCHMARK(BM_ParseLongQuery)->Arg(1 << 10)->Arg(1 << 20);

// What one permission check does: parse the caller's address and try the three
// remote patterns and three label globs.
void BM_GrantCheck(benchmark::State& state) {
  const UrlPattern patterns[] = {*UrlPattern::compile("https://panel.vorel.ir"),
                                 *UrlPattern::compile("https://play.vorel.ir"),
                                 *UrlPattern::compile("https://*.vorel.ir")};
  const Glob globs[] = {*Glob::compile("main"), *Glob::compile("vorel-battle-*"),
                        *Glob::compile("private-*")};
  for (auto _ : state) {
    auto url = parse("https://game.play.vorel.ir/lobby?room=7");
    int hits = 0;
    for (const auto& p : patterns) hits += p.matches(*url);
    for (const auto& g : globs) hits += g.matches("vorel-battle-12");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_GrantCheck);

}  // namespace

BENCHMARK_MAIN();
