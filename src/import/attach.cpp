#include "import/attach.hpp"

#include "import/media.hpp"
#include "store/data/store.hpp"

namespace qb::import {

namespace {

const std::string* file_of(const std::optional<VisualSpec>& v) {
  if (!v) return nullptr;
  auto* f = std::get_if<visual_source::File>(&v->source);
  return f ? &f->file : nullptr;
}

}  // namespace

Result<Item> attach_file_to_item(store::Store& store, std::string_view id, const fs::path& path) {
  auto found = store::store_get_item(store, id);
  if (!found) return fail("unknown item " + std::string(id));
  Item card = std::move(*found);
  // The new file waits in the staging folder until the card naming it is saved, as an import's
  // do: a kill before the save leaves it there for the next start to delete.
  if (auto d = store::prepare_import_staging(store); !d) return fail(std::move(d.error()));
  const fs::path dir = store::import_staging_dir(store);
  auto media = import_one_file_into(dir, path, files::Flush::yes);
  if (!media) return fail(std::move(media.error()));
  auto refused = [&](Error e) {
    remove_staged_file(store, media->file);
    return fail(std::move(e));
  };

  std::optional<std::string> replaced;
  if (media->kind == MediaType::audio) {
    float volume = card.sound ? card.sound->volume : 0.8f;
    auto sound = checked_sound_spec(dir, media->file, volume);
    if (!sound) return refused(std::move(sound.error()));
    if (card.sound) replaced = card.sound->file;
    card.sound = std::move(*sound);
  } else {
    VisualSpec fresh = visual_spec_for_file(media->file, media->kind);
    if (const std::string* old = file_of(card.visual)) replaced = *old;
    bool sound_was_track = card.sound && replaced && card.sound->file == *replaced;
    if (media->kind == MediaType::video && (!card.sound || sound_was_track))
      card.sound = sound_spec_from_video(dir, media->file);
    else if (sound_was_track) card.sound.reset();
    if (!card.visual) {
      card.visual = std::move(fresh);
    } else {
      card.visual->source = fresh.source;
      if (!card.visual->chroma_key) card.visual->chroma_key = fresh.chroma_key;
    }
  }
  if (auto flushed = flush_new_media(dir, true); !flushed) return refused(std::move(flushed.error()));

  // The replaced file is listed for deletion before the save that drops it, and deleted after
  // only when neither a library card nor a card waiting in an undo batch still names it, so
  // undoing a deletion never brings back a card without its media.
  std::vector<std::string> released;
  if (replaced && !replaced->empty() && *replaced != media->file) released.push_back(*replaced);
  store::store_begin_release(store, released);
  auto saved = store::store_save_item(store, std::move(card));
  if (!saved) {
    store::store_end_release(store, released, false);
    return refused(std::move(saved.error()));
  }
  store::move_staged_media(store, {media->file});
  store::store_end_release(store, released, true);
  return saved;
}

}  // namespace qb::import
