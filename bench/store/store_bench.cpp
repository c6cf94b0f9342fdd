// Opening a data folder with a 10 000-card library and saving one card into it, each beside
// the raw file cost of the same bytes: reading them (and reading them into cards through the
// JSON text route), and writing, flushing and renaming them. Then the same comparisons in paired
// rounds (each ratio against its own round's baseline, for a loaded machine): one card saved
// against write+fsync+rename of the file's bytes, and the library read against simdjson's DOM
// parse of the same bytes, both warm (repeated in one process) and both cold (each a fresh
// process's first read, simdjson's parser allocated for it). Last, the resident memory of a
// fresh process that opened the folder, against one that opened a folder without cards
// (app_rss.sh beside this file measures the whole application the same way).
//
// Not a test: run by hand ("--rss" for the memory figures alone):
//   scripts/build --target bench_store && build/main/bench/store/bench_store [--rss]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#ifdef QB_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "paired.hpp"
#include "store/data/file_text.hpp"
#include "store/data/store.hpp"
#include "store/item/item_json.hpp"

namespace fs = std::filesystem;
using namespace qb;
using namespace qb::store;

namespace {

constexpr int kCards = 10000;

// `text` with every character beyond ASCII written as a \u escape (a pair for those beyond the
// first plane), as writers that keep to ASCII write JSON.
std::string ascii_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](unsigned unit) {
    char buf[16];  // room for any unsigned, though a UTF-16 unit takes four digits
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    unsigned code = b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += len;
    if (code < 0x10000) {
      put(code);
    } else {
      put(0xd800 + ((code - 0x10000) >> 10));
      put(0xdc00 + ((code - 0x10000) & 0x3ff));
    }
  }
  return out;
}

// A data folder holding `cards` cards as the application writes them, or (`escaped`) with
// accented names and every character beyond ASCII written as a \u escape.
void write_folder(const fs::path& d, int cards, bool escaped = false) {
  std::vector<Item> items;
  items.reserve(cards);
  for (int i = 0; i < cards; ++i) {
    Item it;
    it.id = "card-" + std::to_string(i);
    it.name = (escaped ? "Cárd número " : "Card number ") + std::to_string(i);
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
  std::ofstream(d / "library.json") << (escaped ? ascii_escaped(*library_file_text(items)) : *library_file_text(items));
  // The starter pack counts as installed, so a first start adds no cards of its own.
  std::ofstream(d / "settings.json") << R"({"remote":{"token":"benchtoken"},"starterSeeded":true})";
}

fs::path bench_dir() {
  static fs::path dir = [] {
    char tmpl[] = "/tmp/qb-bench-store-XXXXXX";
    fs::path d = ::mkdtemp(tmpl);
    write_folder(d, kCards);
    return d;
  }();
  return dir;
}

// The file's bytes in one read at its size, as the application reads its files (a string grown
// a byte at a time costs ten times the read and leaves the allocator a pattern it never sees).
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(fs::file_size(p), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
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

// The floor of opening: the file's bytes read and turned into cards, nothing else.
void BM_TextRouteRead(benchmark::State& state) {
  fs::path lib = bench_dir() / "library.json";
  for (auto _ : state) {
    auto items = read_library_text(read_all(lib));
    if (!items || items->size() != kCards) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
}

void BM_SaveOneCard(benchmark::State& state) {
  auto store = *store_open(bench_dir());
  Item it = *store_get_item(*store, "card-5000");
  int n = 0;
  // The first save after opening writes every card; the ones after it only the changed card.
  if (!store_save_item(*store, it)) state.SkipWithError("save failed");
  for (auto _ : state) {
    it.name = "edit " + std::to_string(++n);
    if (!store_save_item(*store, it)) state.SkipWithError("save failed");
  }
}

bool raw_write_rename(const fs::path& dir, const std::string& bytes) {
  const fs::path tmp = dir / "raw.json.tmp", target = dir / "raw.json";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), target.c_str());
  return ok;
}

void BM_RawWriteRename(benchmark::State& state) {
  fs::path dir = bench_dir();
  const std::string bytes = read_all(dir / "library.json");
  for (auto _ : state)
    if (!raw_write_rename(dir, bytes)) state.SkipWithError("write");
}

#ifdef QB_BENCH_SIMDJSON
// One cold read in this fresh process, as the application opens its library once: the file's
// bytes read untimed, then the cards (or simdjson's DOM, its parser and buffers new) timed with
// every allocation and first touch of memory they make. Prints the milliseconds.
int cold_read(const char* file, std::string_view what) {
  const std::string bytes = read_all(file);
  const simdjson::padded_string padded(bytes);
  const auto t0 = std::chrono::steady_clock::now();
  if (what == "cards") {
    auto items = read_library_text(bytes);
    if (!items) return 1;
    benchmark::DoNotOptimize(items);
  } else {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) return 1;
    benchmark::DoNotOptimize(doc);
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

// Runs this program again as "--cold-read FILE WHAT" and reads the milliseconds it prints.
double cold_read_ms(const char* self, const fs::path& file, const char* what) {
  const std::string cmd = std::string("'") + self + "' --cold-read '" + file.string() + "' " + what;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) std::abort();
  double ms = -1;
  if (std::fscanf(p, "%lf", &ms) != 1 || pclose(p) != 0) std::abort();
  return ms;
}

// Cold: both in fresh processes, in turn, each round's ratio against its own round's baseline.
void cold_rounds(const char* self, const fs::path& file, int rounds) {
  std::vector<double> ratios, ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2) {
      b = cold_read_ms(self, file, "simdjson");
      a = cold_read_ms(self, file, "cards");
    } else {
      a = cold_read_ms(self, file, "cards");
      b = cold_read_ms(self, file, "simdjson");
    }
    ours.push_back(a), theirs.push_back(b), ratios.push_back(a / b);
  }
  std::printf("paired %-26s / %-26s: ratio min %.2f median %.2f (medians %.3f ms / %.3f ms, %d rounds)\n",
              "cold text read (cards)", "cold simdjson DOM parse", *std::min_element(ratios.begin(), ratios.end()),
              bench::median_of(ratios), bench::median_of(ours), bench::median_of(theirs), rounds);
}
#endif

void paired_rounds(const char* self) {
  const fs::path dir = bench_dir();
  {
    auto store = *store_open(dir);
    Item it = *store_get_item(*store, "card-5000");
    int n = 0;
    (void)store_save_item(*store, it);
    const std::string bytes = read_all(dir / "library.json");
    bench::paired(
        "save one card",
        [&] {
          it.name = "edit " + std::to_string(++n);
          (void)store_save_item(*store, it);
        },
        "write+fsync+rename", [&] { raw_write_rename(dir, bytes); }, 21);
  }
  const std::string bytes = read_all(dir / "library.json");
  const auto text_read = [&] {
    auto items = read_library_text(bytes);
    benchmark::DoNotOptimize(items);
  };
  const auto open_store = [&] {
    auto s = store_open(dir);
    benchmark::DoNotOptimize(s);
  };
#ifdef QB_BENCH_SIMDJSON
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(bytes);
  const auto dom_parse = [&] {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) std::abort();
    benchmark::DoNotOptimize(doc);
  };
  const auto read_and_dom_parse = [&] {
    simdjson::dom::element doc;
    if (parser.load((dir / "library.json").string()).get(doc)) std::abort();
    benchmark::DoNotOptimize(doc);
  };
  // Warm: each repeats in one process, the cards' memory coming back from the allocator and the
  // parser keeping its buffers.
  bench::paired("library text read (cards)", text_read, "simdjson DOM parse", dom_parse, 21, 3);
  bench::paired("store_open", open_store, "simdjson load (read+parse)", read_and_dom_parse, 21, 3);
  cold_rounds(self, dir / "library.json", 21);
#else
  std::printf("paired: built without libsimdjson-dev, no library read baseline\n");
  (void)text_read, (void)open_store, (void)self;
#endif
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
BENCHMARK(BM_TextRouteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWriteRename)->Unit(benchmark::kMillisecond);

namespace {

// The resident set of this process in KiB, from /proc/self/status.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Runs this program again as "--rss-after-open DIR" and reads the RSS it prints.
long rss_of_fresh_open(const char* self, const fs::path& dir) {
  std::string cmd = std::string("'") + self + "' --rss-after-open '" + dir.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  pclose(p);
  return kib;
}

// The resident memory of a fresh process that opened 10 000 cards, plainly written and written
// with \u escapes, against one that opened no cards.
void print_rss(const char* self) {
  char tmpl[] = "/tmp/qb-bench-empty-XXXXXX";
  fs::path empty = ::mkdtemp(tmpl);
  write_folder(empty, 0);
  long none = rss_of_fresh_open(self, empty);
  long full = rss_of_fresh_open(self, bench_dir());
  std::printf(
      "resident memory after opening (a fresh process each): no cards %.1f MiB, %d cards %.1f MiB "
      "(library.json %.1f MiB): %.1f MiB more (target <= 25 MB)\n",
      none / 1024.0, kCards, full / 1024.0, fs::file_size(bench_dir() / "library.json") / 1048576.0,
      (full - none) / 1024.0);
  char escaped_tmpl[] = "/tmp/qb-bench-escaped-XXXXXX";
  fs::path escaped = ::mkdtemp(escaped_tmpl);
  write_folder(escaped, kCards, true);
  long with_escapes = rss_of_fresh_open(self, escaped);
  std::printf(
      "the same with accented names and every character beyond ASCII as a \\u escape (library.json %.1f MiB): "
      "%d cards %.1f MiB, %.1f MiB more (target <= 25 MB)\n",
      fs::file_size(escaped / "library.json") / 1048576.0, kCards, with_escapes / 1024.0,
      (with_escapes - none) / 1024.0);
  fs::remove_all(escaped);
  fs::remove_all(empty);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-folder") == 0) {
    // For app_rss.sh: a data folder of the given number of cards.
    write_folder(argv[2], std::atoi(argv[3]));
    return 0;
  }
#ifdef QB_BENCH_SIMDJSON
  if (argc == 4 && std::strcmp(argv[1], "--cold-read") == 0) return cold_read(argv[2], argv[3]);
#endif
  if (argc == 3 && std::strcmp(argv[1], "--rss-after-open") == 0) {
    // A fresh process: open the folder, keep the store, and report what is resident.
    auto s = store_open(argv[2]);
    if (!s) return 1;
    std::printf("%ld\n", rss_kib());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--rss") == 0) {
    print_rss(argv[0]);
    fs::remove_all(bench_dir());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
      std::printf("%s / %s = %.2f\n", a, b, reporter.times[a] / reporter.times[b]);
  };
  ratio("BM_OpenStore", "BM_TextRouteRead");
  ratio("BM_OpenStore", "BM_RawRead");
  ratio("BM_SaveOneCard", "BM_RawWriteRename");
  paired_rounds(argv[0]);

  print_rss(argv[0]);
  fs::remove_all(bench_dir());
  benchmark::Shutdown();
  return 0;
}
