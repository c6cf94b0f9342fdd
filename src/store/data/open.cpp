// Opening the data folder once at start-up: load, migrate, recover, then finish the last
// run's media clean-up.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ids/ids.hpp"
#include "json/parse.hpp"
#include "json/text_reader.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/migrate.hpp"
#include "store/item/entry_ids.hpp"
#include "store/item/item_json.hpp"
#include "store/item/migrate.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::store {

namespace {

// The reader's error as the corrupt-file warning shows it: the words it quotes from the file
// (strings, unknown enumeration words) may be tokens.
qb::Error for_log(const json::Error& e) { return qb::Error(e.log_text()); }

// What a moved-aside file turns into: a fresh start for that file, or a failed open.
// Each file moved aside is added to `moved`, for the status.
Status set_aside(const fs::path& path, const json::Error& why, const rt::Clock& clock,
                 std::vector<SetAsideFile>& moved) {
  auto kept = move_aside_corrupt(path, for_log(why), clock.wall_ms());
  if (!kept) return fail(std::move(kept.error()));
  moved.push_back(SetAsideFile{path, *kept});
  return {};
}

// A save cut short (killed, or the machine stopped) leaves its ".tmp" sibling; nothing reads
// it, and the next save of that file would only truncate it. Those of the media folder go with
// its sweep, once the cards are known.
void remove_leftover_temps(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    std::error_code kind;
    if (entry.extension() != ".tmp" || !it->is_regular_file(kind)) continue;
    if (auto r = remove_file_if_present(entry); !r)
      log::warn("store", "store: removing {}: {}", entry.string(), r.error().display());
  }
}

// Whether the string holding the backslash at `at` spells "modOnly" with \u escapes. In valid
// JSON a backslash stands inside a string, whose opening quote is the nearest quote before it
// that no backslash escapes; each letter is written as itself or as \uXXXX, so its text is at
// most 42 bytes. A file that is no valid JSON fails the text route anyway.
bool escapes_spell_mod_only(std::string_view text, std::size_t at) {
  constexpr std::string_view key = "modOnly";
  constexpr std::size_t widest = 6;  // \uXXXX
  std::size_t open = std::string_view::npos;
  for (std::size_t p = at; p-- > 0 && at - p <= (key.size() - 1) * widest + 1;) {
    if (text[p] != '"') continue;
    std::size_t slashes = 0;
    while (slashes < p && text[p - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) {
      open = p;
      break;
    }
  }
  if (open == std::string_view::npos) return false;
  std::size_t i = open + 1;
  for (char letter : key) {
    if (i >= text.size()) return false;
    if (text[i] != '\\') {
      if (text[i++] != letter) return false;
      continue;
    }
    if (text.size() - i < widest || text[i + 1] != 'u') return false;
    unsigned code = 0;
    for (std::size_t k = i + 2; k < i + widest; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    if (code != static_cast<unsigned char>(letter)) return false;
    i += widest;
  }
  return i < text.size() && text[i] == '"';
}

}  // namespace

// Only the value route rewrites the older "modOnly" trigger key, so a file that holds it, plainly
// or spelt with \u escapes, cannot go straight into cards. One pass looks for both marks at once:
// the key by its capital letter, which the rest of a library seldom holds (its first letter would
// stop the scan at every "m"), and the escapes by their backslash.
bool library_text_route_fits(std::string_view text) {
  const auto refuses = [text](std::size_t at) {
    if (text[at] == '\\') return at + 1 < text.size() && text[at + 1] == 'u' && escapes_spell_mod_only(text, at);
    return at >= 3 && text.compare(at - 3, 7, "modOnly") == 0;
  };
  std::size_t at = 0;
#ifdef __SSE2__
  const __m128i capital = _mm_set1_epi8('O'), backslash = _mm_set1_epi8('\\');
  for (; text.size() - at >= 16; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    for (auto marks = static_cast<unsigned>(
             _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, capital), _mm_cmpeq_epi8(v, backslash))));
         marks; marks &= marks - 1)
      if (refuses(at + static_cast<std::size_t>(__builtin_ctz(marks)))) return false;
  }
#endif
  for (; at < text.size(); ++at)
    if ((text[at] == 'O' || text[at] == '\\') && refuses(at)) return false;
  return true;
}

namespace {

json::Expected<std::vector<Item>> cards_of_text(std::string_view text) {
  // The usual file goes straight from its text into cards, without a value tree of the whole
  // library in between. Whatever the text route refuses (a repeated key, which the value route
  // lets the last occurrence win, or a damaged file) takes the value route below.
  if (library_text_route_fits(text)) {
    // The list keeps the room its read guessed: untouched, it takes no memory, and moving every
    // card to give it back would cost more than the read.
    if (auto items = read_library_text(text)) return items;
  }
  auto value = json::parse(text);
  if (value && !value->is_array()) {
    // The text reader words the same refusal with its position.
    auto refused = read_library_text(text);
    return json::unexpected(refused ? json::invalid_type(json::Found::of(*value), "a sequence") : refused.error());
  }
  if (!value) return json::unexpected(std::move(value.error()));
  migrate_mod_only(*value);
  if (auto items = read_library_owned(std::move(*value))) return items;
  // The text reader's refusal names the place in the file's own text.
  return read_library_text(text);
}

}  // namespace

// The entries of cards written before ids are numbered as their next save will number them.
json::Expected<std::vector<Item>> cards_of_library_text(std::string_view text) {
  auto cards = cards_of_text(text);
  if (cards)
    for (auto& card : *cards) give_entry_ids(card);
  return cards;
}

namespace {

Result<std::vector<Item>> load_library(const fs::path& path, const rt::Clock& clock, LibraryFileId& read,
                                       std::vector<SetAsideFile>& moved, KeptDamage& damage) {
  auto content = read_library_file(path, read);
  if (!content) return fail(std::move(content.error()));
  if (!*content) return std::vector<Item>{};
  auto items = cards_of_library_text(**content);
  if (items) return std::move(*items);
  // A card holding a word this build does not know is no damage: the card is kept with that field
  // as read, and the library with it.
  if (auto every = every_card_of(**content)) {
    log::warn("store", "store: {}: {} (kept as written)", path.string(), for_log(items.error()).display());
    return std::move(*every);
  }
  const KeptCards whole = whole_cards_of(**content);
  // The damaged file takes its kept name as a second name; the original goes only once the mark
  // names the kept one (on a full disk the mark may wait), so no step leaves its cards unnamed.
  auto kept = keep_aside(path, clock.wall_ms());
  if (!kept) {
    // A folder that cannot be written: the file stays where it is, and its cards are offered for
    // this run.
    log::warn("store", "store: {} is corrupt ({}); left in place: {}", path.string(),
              redact_quoted(for_log(items.error()).display()), kept.error().display());
    moved.push_back(SetAsideFile{path, path});
    moved.back().unreadable_cards = whole.unreadable;
    if (!whole.cards.empty()) damage = KeptDamage{path, true};
    return std::vector<Item>{};
  }
  log_set_aside(path, for_log(items.error()), *kept);
  moved.push_back(SetAsideFile{path, *kept});
  moved.back().unreadable_cards = whole.unreadable;
  if (whole.cards.empty()) {
    // Nothing in it to offer: it is only set aside.
    if (auto r = remove_durably(path); !r)
      log::warn("store", "store: removing {}: {}", path.string(), r.error().display());
    return std::vector<Item>{};
  }
  damage = KeptDamage{*kept, false};
  return std::vector<Item>{};
}

}  // namespace

json::Expected<std::vector<std::string>> parse_name_list(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return json::unexpected(std::move(value.error()));
  if (!value->is_array()) return json::unexpected(json::invalid_type(json::Found::of(*value), "a sequence"));
  std::vector<std::string> names;
  for (auto& v : value->as_array()) {
    if (!v.is_string()) return json::unexpected(json::invalid_type(json::Found::of(v), "a string"));
    names.push_back(std::move(v.as_string()));
  }
  return names;
}

namespace {

// The names a damaged list (trash.json, pack-played.json) still holds: each of its lines that
// reads as one JSON string (the files put each name on a line of its own).
std::vector<std::string> names_still_read(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t next = text.find('\n', line);
    next = next == std::string_view::npos ? text.size() : next + 1;
    std::string_view l = text.substr(line, next - line);
    line = next;
    while (!l.empty() && (l.front() == ' ' || l.front() == '[')) l.remove_prefix(1);
    while (!l.empty() &&
           (l.back() == '\n' || l.back() == '\r' || l.back() == ' ' || l.back() == ',' || l.back() == ']'))
      l.remove_suffix(1);
    if (!l.starts_with('"')) continue;
    if (auto v = json::parse(l); v && v->is_string()) names.push_back(std::move(v->as_string()));
  }
  return names;
}

// A damaged list keeps the ids it still holds; one the folder cannot set aside (read-only, full,
// no room for a copy) stays where it is, told, and the start goes on with what it read.
Result<IdSet> load_played_pack_ids(const fs::path& path, const rt::Clock& clock, std::vector<SetAsideFile>& moved) {
  auto content = read_optional_file(path);
  if (!content) return fail(std::move(content.error()));
  if (!*content) return IdSet{};
  auto names = parse_name_list(**content);
  if (names) return IdSet(names->begin(), names->end());
  if (auto m = set_aside(path, names.error(), clock, moved); !m) {
    log::warn("store", "store: {} is corrupt ({}); left in place: {}", path.string(),
              redact_quoted(for_log(names.error()).display()), m.error().display());
    moved.push_back(SetAsideFile{path, path});
  }
  const auto still = names_still_read(**content);
  return IdSet(still.begin(), still.end());
}

// An existing folder this process cannot write into.
bool read_only_folder(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK) != 0 &&
         (errno == EROFS || errno == EACCES);
}

}  // namespace

// Deletes the media that the last run's pending deletions left behind, those a damaged list still
// names among them. Never fails the open.
void Store::finish_last_trash(std::vector<SetAsideFile>& moved) {
  const fs::path path = data_dir_ / kTrashFile;
  auto content = read_optional_file(path);
  if (!content) {
    log::warn("store", "store: {}", content.error().display());
    return;
  }
  // No file: nothing to finish (and a read-only folder would refuse even the removal).
  if (!*content) return;
  std::vector<std::string> names;
  if (auto parsed = parse_name_list(**content)) {
    names = std::move(*parsed);
  } else if (auto m = move_aside_corrupt(path, for_log(parsed.error()), clock_.wall_ms()); !m) {
    log::warn("store", "store: reading {}: {}", path.string(), m.error().display());
    return;
  } else {
    moved.push_back(SetAsideFile{path, *m});
    names = names_still_read(**content);
  }
  std::shared_lock lk(lock_);
  delete_media_files(names);
  if (auto r = remove_file_if_present(path); !r)
    log::warn("store", "store: removing {}: {}", path.string(), r.error().display());
}

Result<std::shared_ptr<Store>> store_open(const fs::path& data_dir, const rt::Clock& clock) {
  if (auto d = create_private_dirs(data_dir / kMediaFolder); !d) {
    // A read-only data folder without a media folder opens read-only too: there is no media to
    // play, and an import says why it cannot copy.
    if (!read_only_folder(data_dir)) return fail(std::move(d.error()));
    log::warn("store", "store: {}", d.error().display());
  }
  remove_leftover_temps(data_dir);
  OpenReport report;

  const fs::path settings_path = data_dir / kSettingsFile;
  auto loaded = load_settings(settings_path, clock, report.set_aside);
  if (!loaded) return fail(std::move(loaded.error()));
  Settings* settings = &loaded->settings;
  std::uint64_t saves = loaded->saves;
  LibraryFileId library_read;
  KeptDamage damage;
  auto library = load_library(data_dir / kLibraryFile, clock, library_read, report.set_aside, damage);
  if (!library) return fail(std::move(library.error()));
  auto played = load_played_pack_ids(data_dir / kPackPlayedFile, clock, report.set_aside);
  if (!played) return fail(std::move(played.error()));
  // Read now only to find it damaged while the start can still tell; installs read it again.
  (void)read_pack_defaults_file(data_dir, clock, &report.set_aside);

  // Only an empty token is replaced here; one of spaces is kept until the next settings save.
  // A folder that cannot be written (read-only, full) still opens: this run serves with the new
  // token, the next settings save that succeeds stores it, and every save says why it failed.
  // What came back of a damaged file is saved at once, so a run that ends before its first
  // settings save does not start the next one from the defaults.
  const bool new_token = settings->remote.token.empty();
  if (new_token) settings->remote.token = ids::random_token(kRemoteTokenLength);
  if (new_token || loaded->rewrite) {
    if (auto w = save_settings_file(settings_path, *settings, saves + 1); !w) {
      log::warn("store", "store: the {} kept for this run only: {}",
                loaded->rewrite ? "recovered settings are" : "new remote token is", w.error().display());
      // The damaged files stay where the next start, with room, salvages them again.
      for (const auto& kept : loaded->kept_names) (void)remove_durably(kept);
      for (auto& m : report.set_aside)
        if (std::find(loaded->kept_names.begin(), loaded->kept_names.end(), m.kept) != loaded->kept_names.end())
          m.kept = m.file.filename() == kSettingsFile && m.recovered != Recovered::some_of_damaged_copy
                       ? m.file
                       : settings_copy_path(settings_path);
    } else {
      ++saves;
    }
  }

  StoreContents contents;
  contents.settings = std::move(*settings);
  contents.library = std::move(*library);
  contents.layout.opened(library_read);
  contents.played_pack_ids = std::move(*played);
  report.library_file_found = library_read.exists;
  auto store = std::make_shared<Store>(data_dir, std::move(contents), clock);
  store->settings_saves_ = saves;
  store->open_kept_offer(report.set_aside, damage);
  // A damaged trash.json is moved aside only now, on the finished store.
  store->finish_last_trash(report.set_aside);
  store->stage_member_lost_ = std::any_of(report.set_aside.begin(), report.set_aside.end(), [&](const SetAsideFile& m) {
    return m.file == settings_path && std::find(m.reset.begin(), m.reset.end(), "stage") != m.reset.end();
  });
  store->report_ = std::move(report);
  store->finish_staged_imports();
  store->note_orphan_media(store->report_.set_aside);
  store->load_editor_draft(store->report_.set_aside);
  store->sweep_unnamed_media();
  return store;
}

}  // namespace qb::store
