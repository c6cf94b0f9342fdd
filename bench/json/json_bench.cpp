// Reads and writes a generated 10 000-card library through the text and value routes, beside
// nlohmann::json parse and dump of the same bytes as the baseline, and prints the ratios
// (below 1: faster than the baseline).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json/model.hpp"

namespace {

using namespace qb::json;
using namespace qb::json::testing;

// The generator has a fixed seed and its draws are reduced with %, not with a standard
// distribution, whose results differ between libraries, so repeated runs of one build measure the
// same cards. Adding, removing or reordering a draw changes every card after it, and with them the
// size of the text.
std::vector<Card> make_library(std::size_t n) {
  std::mt19937 rng(7);
  // An initializer_list has no operator[], hence the indexing through begin(). The list must not
  // be empty, or the modulo divides by zero.
  auto pick = [&](std::initializer_list<const char*> xs) { return std::string(xs.begin()[rng() % xs.size()]); };
  auto hex = [&](int len) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < len; ++i) s += kHex[rng() % 16];
    return s;
  };
  std::vector<Card> cards;
  cards.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Card c = Record<Card>::defaults();
    // Laid out as a version 4 UUID: groups of 8, 4, 4, 4 and 12 digits, 36 characters with the
    // dashes.
    c.id = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12);
    // The escaped quotes and the non-ASCII letter make readers and writers go through string
    // escapes and multi-byte UTF-8; the index keeps names distinct.
    c.name = pick({"Air horn", "Sad trombone", "Bruh", "Vine boom", "Ça marche", "Drum roll \"long\""}) + " " +
             std::to_string(i);
    c.emoji = pick({"\xF0\x9F\x94\x94", "\xF0\x9F\x98\x82", "\xF0\x9F\x8E\xBA", "\xE2\x9C\xA8"});
    c.color = pick({"yellow", "pink", "sky", "tan", "orange", "mint"});
    c.tags = {pick({"meme", "sfx", "music"}), pick({"loud", "short", "classic"})};
    c.favorite = rng() % 5 == 0;
    // About half the sounds have no end_ms, so the optional is met both set and empty.
    c.sound = Sound{.file = hex(32) + ".mp3",
                    .volume = static_cast<float>(rng() % 100) / 100.0f,
                    .start_ms = static_cast<std::uint32_t>(rng() % 2000),
                    .end_ms = rng() % 2 ? std::optional<std::uint32_t>(rng() % 60000) : std::nullopt};
    if (rng() % 4 == 0) c.look = Look{.preset = "neon", .bg = "#101010", .dur = 4000, .show_name = true};
    if (rng() % 3 == 0) c.hotkey = "CmdOrCtrl+Shift+" + std::to_string(i % 10);
    // Each card gets a chat command and about half a cheer too, so the list holds differing
    // trigger types and lengths.
    c.triggers.push_back(ChatCommand{.command = "!" + hex(5), .roles = {Role::mod, Role::vip}});
    if (rng() % 2) c.triggers.push_back(Cheer{.min_bits = 100, .max_bits = std::nullopt});
    c.cooldown_secs = rng() % 120;
    c.created_at = 1700000000000 + static_cast<std::int64_t>(rng() % 100000000);
    // Quarters, from 0 to 249.75, are exact in binary, so their decimal text stays short.
    c.min_amount = static_cast<double>(rng() % 1000) / 4.0;
    cards.push_back(std::move(c));
  }
  return cards;
}

// Built on the first call and shared from then on; main makes that call before the benchmarks run,
// so generation is in no timing.
const std::vector<Card>& library() {
  static const auto cards = make_library(10000);
  return cards;
}

// The one input of every read benchmark, indentation included, so all the parsers work through
// identical bytes.
const std::string& library_json() {
  static const std::string text = write_pretty(library());
  return text;
}

// Goes from text to cards in one call. The cards are also destroyed inside the loop, so freeing
// them counts in the time.
void BM_TextRouteRead(benchmark::State& state) {
  for (auto _ : state) {
    auto cards = read_text<std::vector<Card>>(library_json());
    benchmark::DoNotOptimize(cards);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_json().size()));
}

// Builds the value tree, then hands it over as an rvalue to be read into cards. What this takes
// beyond BM_Parse is roughly the cost of the second step.
void BM_ValueRouteRead(benchmark::State& state) {
  for (auto _ : state) {
    auto v = parse(library_json());
    auto cards = read_value<std::vector<Card>>(std::move(*v));
    benchmark::DoNotOptimize(cards);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_json().size()));
}

// Stops at the tree, which makes it the like-for-like counterpart of BM_NlohmannParse.
void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = parse(library_json());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_json().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(library_json());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_json().size()));
}

void BM_WritePretty(benchmark::State& state) {
  for (auto _ : state) {
    auto s = write_pretty(library());
    benchmark::DoNotOptimize(s);
  }
}

void BM_WriteCompact(benchmark::State& state) {
  for (auto _ : state) {
    auto s = write_compact(library());
    benchmark::DoNotOptimize(s);
  }
}

void BM_ToValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = to_value(library());
    benchmark::DoNotOptimize(v);
  }
}

// The parse stays outside the loop, so only the dump is timed. It starts from a ready tree,
// whereas BM_WritePretty starts from the cards.
void BM_NlohmannDumpPretty(benchmark::State& state) {
  auto j = nlohmann::json::parse(library_json());
  for (auto _ : state) {
    auto s = j.dump(2);
    benchmark::DoNotOptimize(s);
  }
}

void BM_NlohmannDumpCompact(benchmark::State& state) {
  auto j = nlohmann::json::parse(library_json());
  for (auto _ : state) {
    auto s = j.dump();
    benchmark::DoNotOptimize(s);
  }
}

// The reporter stores times in each benchmark's own unit, so two benchmarks compared by ratio()
// must be registered with the same one.
BENCHMARK(BM_TextRouteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueRouteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpCompact)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Skips aggregates such as mean and stddev. With repetitions the name stays the same, so the
      // last one's time is kept.
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    // The base class prints the usual results table; without this call only the ratios would
    // appear.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Prints nothing when either name has no time, as when a benchmark filter left it out. With 12 ms
// against a baseline of 20 ms it prints 0.60.
void ratio(const RatioReporter& rep, const char* what, const char* baseline) {
  auto a = rep.times.find(what);
  auto b = rep.times.find(baseline);
  if (a == rep.times.end() || b == rep.times.end() || b->second == 0) return;
  std::printf("ratio %-22s / %-22s = %.2f\n", what, baseline, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("library.json: %zu cards, %zu bytes\n", library().size(), library_json().size());
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The names must match the registered functions exactly, and the times exist only once the run
  // above has returned.
  ratio(rep, "BM_TextRouteRead", "BM_NlohmannParse");
  ratio(rep, "BM_ValueRouteRead", "BM_NlohmannParse");
  ratio(rep, "BM_Parse", "BM_NlohmannParse");
  ratio(rep, "BM_WritePretty", "BM_NlohmannDumpPretty");
  ratio(rep, "BM_WriteCompact", "BM_NlohmannDumpCompact");
  benchmark::Shutdown();
  return 0;
}
