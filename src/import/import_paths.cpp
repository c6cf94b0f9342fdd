#include "import/import_paths.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "error/overload.hpp"
#include "import/import_errors.hpp"
#include "import/import_json.hpp"
#include "import/media.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "store/data/media_names.hpp"
#include "store/data/store.hpp"
#include "store/data/write_refusal.hpp"
#include "store/item/item_json.hpp"
#include "text/text.hpp"

namespace qb::import {

namespace {

// One media file queued for import: a path to copy from, or a file already extracted into the
// media folder.
struct Candidate {
  std::string folder;
  std::string stem;
  std::variant<fs::path, std::string> source;
  MediaType kind = MediaType::audio;
};

struct Queue {
  std::size_t cap = kMaxQueuedFiles;
  std::vector<Candidate> items;
  bool limit_reached = false;

  bool full() const { return items.size() >= cap; }
  void push(Candidate c) {
    if (full()) limit_reached = true;
    else items.push_back(std::move(c));
  }
};

// A line of the error list before it is written: its label (a path's or a card's name) and why.
struct Problem {
  std::string label;
  Error error;
};

// A write the disk refused is the data folder's problem, not the file's: the window says it once
// for the run, however many files met it.
void add_problem(const store::Store& store, ImportResult& out, const Problem& p) {
  out.errors.push_back(p.label + ": " + p.error.display());
  if (auto refused = store::shown_save_failure(store, p.error)) {
    if (std::find(out.shown.begin(), out.shown.end(), *refused) == out.shown.end())
      out.shown.push_back(std::move(*refused));
    return;
  }
  out.shown.push_back(shown_import_problem(p.label, p.error));
}

struct Group {
  std::string name;
  std::optional<Candidate> audio;
  std::optional<Candidate> visual;
};

// The last component, read the way the file dialog shows it: a trailing "/" or "/." does not
// count, and a path ending in ".." (or a root) is shown whole.
std::string label_of(const fs::path& path) {
  std::string s = path.native();
  for (;;) {
    if (s.size() > 1 && s.ends_with('/')) s.pop_back();
    else if (s.size() > 2 && s.ends_with("/.")) s.resize(s.size() - 2);
    else break;
  }
  fs::path trimmed(s);
  std::string name = trimmed.filename().native();
  if (name.empty() || name == ".." || name == "." || name == "/") return lossy_text(path);
  return lossy_text(name);
}

Status check_media_file(const fs::path& path, const std::string& folder, Queue& queue) {
  std::string ext = file_extension_lower(path);
  MediaType kind = media_kind_for_extension(ext);
  if (kind == MediaType::unsupported) return fail(unsupported_type(ext));
  queue.push(Candidate{folder, file_stem_text(path), path, kind});
  return {};
}

Status collect_media_in_dir(const fs::path& dir, int depth, Queue& queue) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(Error(ec.message()).context(reading(dir)));
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native().starts_with('.')) continue;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
  const std::string folder = lossy_text(dir);
  for (const auto& e : entries) {
    std::error_code sec;
    auto st = e.symlink_status(sec);
    if (sec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (depth < kMaxFolderDepth) {
        if (auto r = collect_media_in_dir(e.path(), depth + 1, queue); !r) return r;
      }
      continue;
    }
    if (media_kind_for_extension(file_extension_lower(e.path())) == MediaType::unsupported) continue;
    if (queue.full()) {
      queue.limit_reached = true;
      return {};
    }
    if (auto r = check_media_file(e.path(), folder, queue); !r) return r;
  }
  return {};
}

Status collect_archive(const fs::path& staging, const fs::path& path, Queue& queue, const ImportLimits& limits) {
  ArchiveJob job;
  job.media_dir = staging;
  job.room = queue.cap - std::min(queue.cap, queue.items.size());
  job.limits = limits.archive;
  job.label = path.string();
  job.warn = [](const std::string& text) { log::warn("import", "import: {}", text); };
  auto out = extract_zip_file(path, job);
  if (!out) return fail(std::move(out.error()));
  // Media it holds, every one too large to take: told as too large, not as holding none.
  if (out->entries.empty() && out->too_large > 0) return fail(std::string(kTooLarge));
  const std::string prefix = lossy_text(path) + "!";
  for (auto& e : out->entries)
    queue.items.push_back(Candidate{prefix + e.folder, std::move(e.stem), std::move(e.file), e.kind});
  if (out->limit_reached) queue.limit_reached = true;
  return {};
}

Result<ImportedMedia> import_queued_path(const fs::path& staging, const Candidate& c) {
  return std::visit(Overload{[&](const fs::path& p) { return one_file_into(staging, p); },
                             [&](const std::string& url) -> Result<ImportedMedia> {
                               return ImportedMedia{url, c.kind};
                             }},
                    c.source);
}

std::vector<Group> group_candidates(std::vector<Candidate> queued) {
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> newest;
  for (auto& c : queued) {
    std::string key = c.folder;
    key.push_back('\0');
    key += text::to_lower(c.stem);
    bool is_audio = c.kind == MediaType::audio;
    auto it = newest.find(key);
    if (it != newest.end()) {
      auto& slot = is_audio ? groups[it->second].audio : groups[it->second].visual;
      if (!slot) {
        slot = std::move(c);
        continue;
      }
    }
    Group g;
    g.name = clean_item_name(c.stem);
    (is_audio ? g.audio : g.visual) = std::move(c);
    groups.push_back(std::move(g));
    newest[key] = groups.size() - 1;
  }
  return groups;
}

// A file of the run's staging folder that no card will name.
void remove_staged(const fs::path& staging, std::string_view file) {
  auto path = store::media_file_path(staging, file);
  std::error_code ec;
  if (path) fs::remove(*path, ec);
  if (ec) log::warn("import", "import: removing {}: {}", path->string(), ec.message());
}

// Makes the group's media files (in the staging folder) and its card; the problem on failure.
std::variant<Item, Problem> build_group(const fs::path& staging, const Group& g) {
  std::optional<Result<ImportedMedia>> audio, visual;
  if (g.audio) audio = import_queued_path(staging, *g.audio);
  if (g.visual) visual = import_queued_path(staging, *g.visual);
  const Error* failed = nullptr;
  if (audio && !*audio) failed = &audio->error();
  else if (visual && !*visual) failed = &visual->error();
  if (failed) {
    if (audio && *audio) remove_staged(staging, (*audio)->file);
    if (visual && *visual) remove_staged(staging, (*visual)->file);
    return Problem{g.name, *failed};
  }
  const fs::path& media = staging;
  MediaSpecs specs;
  MediaType type;
  if (audio) {
    auto sound = checked_sound_spec(media, (*audio)->file, 0.8f);
    if (!sound) {
      remove_staged(staging, (*audio)->file);
      if (visual) remove_staged(staging, (*visual)->file);
      return Problem{g.name, std::move(sound.error())};
    }
    specs.sound = std::move(*sound);
  }
  if (audio && visual) {
    specs.visual = visual_spec_for_file((*visual)->file, (*visual)->kind);
    type = (*visual)->kind;
  } else if (audio) {
    type = MediaType::audio;
  } else {
    specs = media_specs_for_file(media, (*visual)->file, (*visual)->kind);
    type = (*visual)->kind;
  }
  return new_item_from_media(g.name, type, std::move(specs));
}

}  // namespace

ImportResult import_paths(store::Store& store, const std::vector<fs::path>& paths, const ImportLimits& limits) {
  ImportResult out;
  // The run's files stay out of the media folder until its cards are saved: a run cut short
  // leaves them there, and the next start deletes them.
  const fs::path staging = store::import_staging_dir(store);
  if (auto d = store::prepare_import_staging(store); !d) {
    add_problem(store, out, Problem{"import", d.error()});
    return out;
  }
  Queue queue;
  queue.cap = limits.files;
  for (const auto& path : paths) {
    const std::string label = label_of(path);
    const std::size_t before = queue.items.size();
    std::error_code ec;
    bool is_folder = fs::is_directory(path, ec);
    bool is_archive = !is_folder && file_extension_lower(path) == "zip";
    Status step = is_folder    ? collect_media_in_dir(path, 0, queue)
                  : is_archive ? collect_archive(staging, path, queue, limits)
                               : check_media_file(path, lossy_text(path.parent_path()), queue);
    if (!step) {
      add_problem(store, out, Problem{label, step.error()});
    } else if (!queue.full() && queue.items.size() == before && (is_folder || is_archive)) {
      out.errors.push_back(label + ": no media files found");
      out.shown.push_back(shown_no_media(label));
    }
  }
  if (queue.limit_reached) {
    out.errors.push_back("only the first " + std::to_string(queue.cap) + " media files were imported");
    out.shown.push_back(shown_import_limit(queue.cap));
  }
  // Every card of the run is saved with one write of the library, and only then do its files
  // move into the media folder; when it fails, each card's line carries the error and the run's
  // media files are removed again.
  const auto groups = group_candidates(std::move(queue.items));
  std::vector<std::optional<Problem>> lines(groups.size());
  std::vector<Item> cards;
  std::vector<std::size_t> card_group;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto built = build_group(staging, groups[i]);
    std::visit(Overload{[&](Problem& line) { lines[i] = std::move(line); },
                        [&](Item& card) {
                          cards.push_back(std::move(card));
                          card_group.push_back(i);
                        }},
               built);
  }
  std::vector<std::string> files;
  for (auto& card : cards) {
    card.license = attribution_unknown_license("import", "");
    for (auto& f : store::media_names_of(card)) files.push_back(std::move(f));
  }
  // The run's files, data and folder entries, reach the disk before the save that names them,
  // in one wait for a large run.
  Result<std::vector<Item>> saved;
  if (!cards.empty()) {
    if (auto flushed = flush_new_media(staging, files); !flushed) saved = fail(std::move(flushed.error()));
    else saved = store::save_items(store, std::move(cards));
  }
  if (saved) {
    store::move_staged_media(store, files);
    out.items = std::move(*saved);
  } else {
    for (const auto& f : files) remove_staged(staging, f);
    for (std::size_t g : card_group) lines[g] = Problem{groups[g].name, saved.error()};
  }
  for (const auto& line : lines)
    if (line) add_problem(store, out, *line);
  return out;
}

std::string result_json(const ImportResult& result) { return json::write_compact(result); }

}  // namespace qb::import
