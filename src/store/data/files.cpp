#include "store/data/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "files/files.hpp"
#include "log/log.hpp"

namespace qb::store {

namespace {

// Makes the rename itself durable. The new file is already in place when this runs, so a
// failure is only logged: reporting it would leave memory disagreeing with the file.
void sync_folder(const fs::path& dir) {
  if (int e = files::sync_folder(dir))
    log::warn("store", "store: flushing {}: {}", dir.string(), os_error(e).display());
}

std::atomic<bool> hook_set{false};
std::mutex hook_mu;
std::shared_ptr<const SaveFlushHook> hook;

void run_save_flush_hook(const fs::path& target) {
  if (!hook_set.load(std::memory_order_acquire)) return;
  std::shared_ptr<const SaveFlushHook> h;
  {
    std::lock_guard g(hook_mu);
    h = hook;
  }
  if (h && *h) (*h)(target);
}

}  // namespace

void set_save_flush_hook(SaveFlushHook next) {
  std::lock_guard g(hook_mu);
  hook = next ? std::make_shared<const SaveFlushHook>(std::move(next)) : nullptr;
  hook_set.store(hook != nullptr, std::memory_order_release);
}

fs::path temp_path_for(const fs::path& target) {
  fs::path p = target;
  p += ".tmp";
  return p;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, struct stat* written) {
  if (auto r = files::replace_file(target, temp_path_for(target), bytes, 0600, files::Flush::yes, written); !r)
    return r;
  run_save_flush_hook(target);
  sync_folder(target.parent_path());
  return {};
}

Result<std::optional<std::string>> read_optional_file(const fs::path& path) { return files::read_optional(path); }

fs::path corrupt_path_for(const fs::path& path, std::int64_t unix_ms, unsigned attempt) {
  fs::path p = path;
  p += ".corrupt-" + std::to_string(unix_ms < 0 ? 0 : unix_ms / 1000);
  if (attempt) p += "-" + std::to_string(attempt);
  return p;
}

namespace {

// A kept name of `path` that already holds the same file, or a copy of it, if any: a start stopped
// before the original was removed takes the same name again.
std::optional<fs::path> kept_name_of_same_file(const fs::path& path) {
  struct stat self {};
  if (::stat(path.c_str(), &self) != 0) return std::nullopt;
  const std::string prefix = path.filename().string() + ".corrupt-";
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.ends_with(".tmp")) continue;
    struct stat other {};
    if (::stat(it->path().c_str(), &other) != 0 || !S_ISREG(other.st_mode)) continue;
    if (other.st_ino == self.st_ino && other.st_dev == self.st_dev) return it->path();
    if (self.st_nlink < 2 && other.st_size == self.st_size && files::same_contents(path, it->path())) return it->path();
  }
  return std::nullopt;
}

// Where the folder takes no second name (FAT, exFAT, some shares): a copy, whole and flushed under
// a temporary name before it takes the kept one, so no partial copy is ever a kept file.
int keep_as_copy(const fs::path& path, const fs::path& kept) {
  const fs::path tmp = temp_path_for(kept);
  if (auto c = files::copy_file(path, tmp, files::Flush::yes)) return c.error;
  const int e = files::rename_no_replace(tmp, kept);
  if (e) (void)files::remove_file(tmp);
  return e;
}

}  // namespace

Result<fs::path> keep_aside(const fs::path& path, std::int64_t unix_ms) {
  if (auto same = kept_name_of_same_file(path)) return *same;
  bool links = true;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    fs::path kept = corrupt_path_for(path, unix_ms, attempt);
    int e = links ? files::link_file(path, kept) : keep_as_copy(path, kept);
    if (links && files::no_hard_links(e)) {
      links = false;
      e = keep_as_copy(path, kept);
    }
    if (e == EEXIST) continue;
    if (e) return fail(os_error(e).context("keeping " + path.string()));
    // The kept name must outlast a power cut before the original may go.
    if (int f = files::sync_folder(path.parent_path())) {
      (void)files::remove_file(kept);
      return fail(os_error(f).context("keeping " + path.string()));
    }
    return kept;
  }
  return fail(os_error(EEXIST).context("keeping " + path.string()));
}

Status remove_durably(const fs::path& path) {
  if (int e = files::remove_file(path)) return fail(os_error(e));
  if (int e = files::sync_folder(path.parent_path()))
    return fail(os_error(e).context("flushing " + path.parent_path().string()));
  return {};
}

Status rename_durably(const fs::path& from, const fs::path& to) {
  if (int e = files::rename_no_replace(from, to)) return fail(os_error(e).context("renaming " + from.string()));
  if (int e = files::sync_folder(from.parent_path()))
    return fail(os_error(e).context("flushing " + from.parent_path().string()));
  return {};
}

std::string redact_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inside) {
      out += c;
      if (c == '"') {
        inside = true;
        out += "\xE2\x80\xA6";  // …
      }
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      ++i;  // an escaped quote does not end the run
    } else if (c == '"') {
      out += c;
      inside = false;
    }
  }
  return out;
}

void log_set_aside(const fs::path& path, const Error& parse_error, const fs::path& kept) {
  log::warn("store", "store: {} is corrupt ({}); moved to {}, starting from defaults", path.string(),
            redact_quoted(parse_error.display()), kept.string());
}

Result<fs::path> move_aside_corrupt(const fs::path& path, const Error& parse_error, std::int64_t unix_ms) {
  auto kept = keep_aside(path, unix_ms);
  if (!kept) return fail(std::move(kept.error()).context("moving aside corrupt " + path.string()));
  if (auto r = remove_durably(path); !r) {
    (void)files::remove_file(*kept);
    return fail(std::move(r.error()).context("moving aside corrupt " + path.string()));
  }
  log_set_aside(path, parse_error, *kept);
  return kept;
}

Status create_private_dirs(const fs::path& dir) {
  auto failed = [&](int e) { return fail(os_error(e).context("creating " + dir.string())); };
  // Walk down from the first missing ancestor so every folder this run creates gets 0700.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    struct stat st {};
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return failed(errno);
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  }
  return {};
}

Status remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(os_error(errno));
}

}  // namespace qb::store
