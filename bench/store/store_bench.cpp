// Opening a data folder with a 10 000-card library and saving one card into it, each beside
// the raw file cost of the same bytes: reading them, and writing, flushing and renaming them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "store/data/internal.hpp"
#include "store/data/store.hpp"

namespace fs = std::filesystem;
using namespace qb;
using namespace qb::store;

namespace {

constexpr int kCards = 10000;

fs::path bench_dir() {
  static fs::path dir = [] {
    char tmpl[] = "/tmp/qb-bench-store-XXXXXX";
    fs::path d = ::mkdtemp(tmpl);
    std::vector<Item> items;
    items.reserve(kCards);
    for (int i = 0; i < kCards; ++i) {
      Item it;
      it.id = "card-" + std::to_string(i);
      it.name = "Card number " + std::to_string(i);
      it.tags = {"meme", "loud"};
      it.sound.emplace();
      it.sound->file = it.id + ".mp3";
      it.sound->duration_ms = 1200;
      it.visual.emplace();
      it.visual->source = visual_source::File{it.id + ".gif", MediaKind::Image};
      it.triggers.push_back(trigger::ChatCommand{"!c" + std::to_string(i), {Role::Mod}});
      it.created_at = 1'700'000'000'000 + i;
      items.push_back(std::move(it));
    }
    fs::create_directories(d / "media");
    std::ofstream(d / "library.json") << *library_file_text(items);
    std::ofstream(d / "settings.json") << R"({"remote":{"token":"benchtoken"}})";
    return d;
  }();
  return dir;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_OpenStore(benchmark::State& state) {
  fs::path dir = bench_dir();
  for (auto _ : state) {
    auto s = store_open(dir);
    if (!s || !store_get_item(**s, "card-9999")) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(s);
  }
}

void BM_RawRead(benchmark::State& state) {
  fs::path lib = bench_dir() / "library.json";
  for (auto _ : state) benchmark::DoNotOptimize(read_all(lib));
}

void BM_SaveOneCard(benchmark::State& state) {
  auto store = *store_open(bench_dir());
  Item it = *store_get_item(*store, "card-5000");
  int n = 0;
  for (auto _ : state) {
    it.name = "edit " + std::to_string(++n);
    if (!store_save_item(*store, it)) state.SkipWithError("save failed");
  }
}

void BM_RawWriteRename(benchmark::State& state) {
  fs::path dir = bench_dir();
  const std::string bytes = read_all(dir / "library.json");
  const fs::path tmp = dir / "raw.json.tmp", target = dir / "raw.json";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
  }
}

// Remembers each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWriteRename)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
      std::printf("%s / %s = %.2f\n", a, b, reporter.times[a] / reporter.times[b]);
  };
  ratio("BM_OpenStore", "BM_RawRead");
  ratio("BM_SaveOneCard", "BM_RawWriteRename");
  fs::remove_all(bench_dir());
  benchmark::Shutdown();
  return 0;
}
