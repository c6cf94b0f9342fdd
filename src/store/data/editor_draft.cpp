// The card editor's unsaved changes, kept by the back end too (editor-draft.json): the window's
// own storage writes them only some time after a change, so a kill or a power cut a moment after
// a keystroke would lose them. The window sends each change (at most a few times a second), and a
// drop when the editor closes, kept as a stamp alone so that the next start knows the window's
// own older copy is gone; each is stamped by the window, so one that arrives late never replaces
// a newer one.

#include <mutex>

#include "json/parse.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"

namespace qb::store {

namespace {

// {"t": stamp, "id": card id, "draft": card} keeps a draft, {"t": stamp} drops it.
json::Expected<double> draft_stamp(const json::Value& kept) {
  if (!kept.is_object()) return json::unexpected(json::invalid_type(json::Found::of(kept), "a map"));
  const json::Value* t = kept.find("t");
  if (!t || !t->is_number()) return json::unexpected(json::Error{"missing field `t`", std::nullopt});
  return t->as_number();
}

// A drop holds neither; a draft both.
bool well_formed(const json::Value& kept) {
  const json::Value* id = kept.find("id");
  const json::Value* draft = kept.find("draft");
  if (!id && !draft) return true;
  return id && id->is_string() && draft && draft->is_object();
}

}  // namespace

void Store::load_editor_draft(std::vector<SetAsideFile>& moved) {
  const fs::path path = data_dir_ / kEditorDraftFile;
  auto text = read_optional_file(path);
  if (!text) {
    log::warn("store", "store: {}", text.error().display());
    return;
  }
  if (!*text) return;
  auto value = json::parse(**text);
  json::Expected<double> stamp =
      value ? draft_stamp(*value) : json::Expected<double>(json::unexpected(std::move(value.error())));
  if (stamp && well_formed(*value)) {
    draft_ = std::move(**text);
    draft_stamp_ = draft_asked_ = *stamp;
    return;
  }
  const json::Error why = stamp ? json::Error{"its draft does not read", std::nullopt} : stamp.error();
  auto kept = move_aside_corrupt(path, qb::Error(why.log_text()), clock_.wall_ms());
  if (!kept) log::warn("store", "store: {}", kept.error().display());
  else moved.push_back(SetAsideFile{path, *kept});
}

std::optional<std::string> Store::editor_draft() const {
  std::lock_guard g(draft_mu_);
  return draft_;
}

Status Store::keep_editor_draft(const json::Value& kept) {
  auto stamp = draft_stamp(kept);
  if (!stamp) return fail(stamp.error().to_error().context("keeping the editor's draft"));
  if (!well_formed(kept)) return fail(std::string("keeping the editor's draft: it needs both an id and a draft"));
  std::string text = json::to_pretty(kept);
  if (text.size() > kMaxEditorDraftBytes) return fail(std::string("keeping the editor's draft: it is too large"));
  std::unique_lock g(draft_mu_);
  if (*stamp < draft_asked_) return {};  // a newer change was kept or waits already
  // One write at a time, and behind it only the newest draft: a slow disk then writes the last
  // keystroke right after the write in progress, not after every send queued before it. A send
  // overtaken while it waits is answered at once; the newer one carries its change.
  draft_asked_ = *stamp;
  draft_turn_.notify_all();
  draft_turn_.wait(g, [&] { return !draft_writing_ || draft_asked_ != *stamp; });
  if (draft_asked_ != *stamp) return {};
  draft_writing_ = true;
  // The reader of the kept draft (a window's start) never waits for the disk.
  g.unlock();
  Status written = write_file_atomic(data_dir_ / kEditorDraftFile, text);
  g.lock();
  draft_writing_ = false;
  if (written && *stamp >= draft_stamp_) {
    draft_stamp_ = *stamp;
    draft_ = std::move(text);
  }
  draft_turn_.notify_all();
  return written;
}

}  // namespace qb::store
