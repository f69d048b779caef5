/*
 * Measures the throughput of the text encoder, the reverse code page lookup and the frame builder
 * with Google Benchmark. The encoder and frame cases work on one line of fixed length, built
 * before the timed loop, and DoNotOptimize keeps the unused results from being optimised away.
 */
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/codepage.h"
#include "wire/frame.h"

namespace {

using kalimbor::wire::BuildFrame;
using kalimbor::wire::Cp1250FromUnicode;
using kalimbor::wire::EncodeCp1250;

// Shared by the encoder and frame cases, so their times are for equally long input.
constexpr std::size_t kLineLength = 128;

// `piece` repeated and cut to one full display line.
std::u16string Line(std::u16string_view piece) {
  // `piece` must not be empty, or the loop would never end.
  std::u16string line;
  while (line.size() < kLineLength) line.append(piece);
  line.resize(kLineLength);
  return line;
}

void BM_EncodeSlovak(benchmark::State& state) {
  const std::u16string text = Line(u"Dobrý deň, ľúbozvučná reč: päť ťažkých šťúr, „ôsmy“ – 10 €. ");
  while (state.KeepRunning()) benchmark::DoNotOptimize(EncodeCp1250(text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeSlovak);

// Every character misses the page and goes out as "?".
void BM_EncodeOutsidePage(benchmark::State& state) {
  const std::u16string text = Line(u"СъешьжеещёэтихмягкихбулокЖ中文字符");
  while (state.KeepRunning()) benchmark::DoNotOptimize(EncodeCp1250(text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeOutsidePage);

// The reverse lookup alone, over the whole BMP.
void BM_FromUnicodeBmp(benchmark::State& state) {
  while (state.KeepRunning()) {
    // The counter is wider than 16 bits, so it can pass 0xFFFF and end the loop.
    for (char32_t c = 0; c <= 0xFFFF; ++c) benchmark::DoNotOptimize(Cp1250FromUnicode(c));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 0x10000);
}
BENCHMARK(BM_FromUnicodeBmp);

void BM_BuildFrame(benchmark::State& state) {
  const std::string text(kLineLength, 'x');
  while (state.KeepRunning()) benchmark::DoNotOptimize(BuildFrame(text));
  // Counts the text's bytes, not the built frame's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildFrame);

}  // namespace

BENCHMARK_MAIN();
