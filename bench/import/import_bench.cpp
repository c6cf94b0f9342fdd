// Importing a folder of 500 short WAV files and a 50 MB ZIP archive of WAV files, each into a
// fresh data folder and followed by sync, against copying the same folder with `cp -r` and
// unpacking the same archive with `unzip`, each followed by sync too. Paired rounds: each
// ratio is taken against its own round's baseline, for a loaded machine.
//
// Not a test: run by hand:
//   scripts/build --target bench_import && build/main/bench/import/bench_import [rounds]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "import/import_paths.hpp"
#include "paired.hpp"
#include "store/data/store.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace qb;

namespace {

std::string wav_of(std::uint32_t ms, double freq) {
  std::vector<float> f(audio::kWavRate * ms / 1000);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(0.5 * std::sin(i * freq));
  return audio::encode_wav_mono16(audio::to_pcm16(f));
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Imports `what` into a fresh data folder under `work`, then flushes everything to disk.
void import_once(const fs::path& work, const fs::path& what, std::size_t expect) {
  auto store = store::store_open(work / "data");
  if (!store) std::abort();
  auto r = import::import_paths(**store, {what});
  ::sync();
  if (r.items.size() != expect) {
    std::fprintf(stderr, "imported %zu cards, expected %zu\n", r.items.size(), expect);
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  char tmpl[] = "/tmp/qb-bench-import-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path folder = root / "wavs", zip_path = root / "sounds.zip";
  fs::create_directories(folder);
  for (int i = 0; i < 500; ++i) write(folder / ("sound " + std::to_string(i) + ".wav"), wav_of(400, 0.01 + i * 1e-4));

  // Ten 5 MB sounds, deflated as a packer would.
  {
    int err = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<std::string> keep;
    keep.reserve(10);
    for (int i = 0; i < 10; ++i) {
      keep.push_back(wav_of(59'000, 0.02 + i * 1e-3));
      zip_source_t* s = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
      zip_file_add(z, ("sounds/long " + std::to_string(i) + ".wav").c_str(), s, ZIP_FL_OVERWRITE);
    }
    if (zip_close(z) != 0) std::abort();
  }
  std::printf(
      "folder: 500 WAV files, %.1f MB; archive: %.1f MB\n",
      [&] {
        std::uintmax_t n = 0;
        for (auto& e : fs::directory_iterator(folder)) n += e.file_size();
        return n / 1e6;
      }(),
      fs::file_size(zip_path) / 1e6);
  ::sync();

  const fs::path work = root / "work";
  // Untimed before every run: the last run's output goes, and its deletion reaches the disk.
  const auto clean = [&] {
    fs::remove_all(work);
    fs::create_directories(work);
    ::sync();
  };
  bench::paired(
      "import 500 WAVs + sync", [&] { import_once(work, folder, 500); }, "cp -r + sync",
      [&] {
        run({"cp", "-r", folder.string(), (work / "copy").string()});
        ::sync();
      },
      rounds, 1, clean);
  bench::paired(
      "import 50 MB ZIP + sync", [&] { import_once(work, zip_path, 10); }, "unzip + sync",
      [&] {
        run({"unzip", "-q", "-o", zip_path.string(), "-d", (work / "unzipped").string()});
        ::sync();
      },
      rounds, 1, clean);
  fs::remove_all(root);
  return 0;
}
