#pragma once
// The file primitives every store file goes through: the durable atomic save, the optional
// read, moving a damaged file aside, and the private data folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

struct stat;

namespace qb::store {

namespace fs = std::filesystem;

// The sibling that a save writes first: the full file name plus ".tmp".
fs::path temp_path_for(const fs::path& target);

// Writes `bytes` to the ".tmp" sibling (created 0600, or truncated), flushes it to stable
// storage, renames it over `target` and flushes the folder, so a crash or power cut leaves
// either the old or the new complete file. Errors: "writing <tmp>: <os>" and
// "replacing <target>: <os>"; the target is untouched on failure and the ".tmp" is removed, so a
// save that ran out of space gives it back to the next one. `written`, when given, receives the
// status of the file written, from its own descriptor before the rename.
Status write_file_atomic(const fs::path& target, std::string_view bytes, struct stat* written = nullptr);

// A test's hold on saves: runs inside every atomic save once its file is written, flushed and
// renamed, before the folder is flushed, so a test can keep a save in its flush. Empty by default.
using SaveFlushHook = std::function<void(const fs::path& target)>;
void set_save_flush_hook(SaveFlushHook hook);

// The whole file, or nullopt when it does not exist; any other failure is "reading <path>".
Result<std::optional<std::string>> read_optional_file(const fs::path& path);

// "<name>.corrupt-<secs>" beside `path` (seconds before 1970 count as 0), and from the second try
// on "<name>.corrupt-<secs>-<try>": a second damage within one second, or a clock set back after a
// restart, still finds a name of its own.
fs::path corrupt_path_for(const fs::path& path, std::int64_t unix_ms, unsigned attempt = 0);

// Gives a damaged file its kept name beside it without moving it: a hard link, which needs no
// data room on a full disk, or where the file system has none a copy flushed whole before it takes
// the name, under a name that no kept file holds (never replacing one). A kept name that already
// holds this very file or a copy of it (a start stopped before the original was removed) is used
// again. The folder is flushed. The original stays until the caller has written what replaces
// it. Fails with "keeping <path>".
Result<fs::path> keep_aside(const fs::path& path, std::int64_t unix_ms);

// Removes a file's name and flushes its folder, so the removal outlasts a power cut.
Status remove_durably(const fs::path& path);
// Renames without replacing a file of the new name, then flushes the folder.
Status rename_durably(const fs::path& from, const fs::path& to);

// Sets a file that failed to parse aside under its kept name (above) and logs the warning that
// names the parse error (with quoted values redacted, as they may be tokens). Fails with
// "moving aside corrupt <path>".
Result<fs::path> move_aside_corrupt(const fs::path& path, const Error& parse_error, std::int64_t unix_ms);

// The warning of a file set aside.
void log_set_aside(const fs::path& path, const Error& parse_error, const fs::path& kept);

// Replaces the contents of every double-quoted run in an error text with "…", so a value
// quoted by a parser message cannot carry a secret into the log.
std::string redact_quoted(std::string_view text);

// Creates `dir` and its missing parents, each new folder readable by the user alone.
// Fails with "creating <dir>".
Status create_private_dirs(const fs::path& dir);

// Removes a file; one that does not exist is no failure. The error is the bare OS error.
Status remove_file_if_present(const fs::path& path);

}  // namespace qb::store
