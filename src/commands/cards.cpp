/*
 * Carries out the card and playback commands by calling the store, the engine or the player and
 * turning the result into an Answer. A library change goes to the store first; signals, hotkeys,
 * status and the emitted library follow only when it succeeded, and a store error leaves early
 * through store_failure. Sounds that had no card are saved at once without a length and measured
 * afterwards by measure_unlevelled_cards. Length 0 thus marks work still to do, which
 * measure_unlevelled_library finds again in the stored cards.
 */
#include "commands/cards.hpp"

#include <map>

#include "analytics/signals.hpp"
#include "analytics/trigger_words.hpp"
#include "commands/answers_json.hpp"
#include "commands/audio_check.hpp"
#include "engine/control.hpp"
#include "engine/engine.hpp"
#include "engine/play.hpp"
#include "hotkeys/register.hpp"
#include "import/media.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/media_names.hpp"
#include "store/data/store.hpp"
#include "store/data/write_refusal.hpp"
#include "store/item/item_json.hpp"
#include "text/text.hpp"

namespace qb::commands {

namespace {

std::string items_json(const std::vector<Item>& items) {
  std::string out;
  write_items_json(items, out);
  return out;
}

json::Value one_key(std::string_view key, json::Value v) {
  json::Value o = json::Value::object();
  o[key] = std::move(v);
  return o;
}

}  // namespace

std::optional<std::string> edited_field_name(std::string_view key) {
  static constexpr std::string_view kSelf[] = {"name",     "emoji",   "color", "tags",      "favorite",
                                               "sound",    "visual",  "text",  "look",      "hotkey",
                                               "triggers", "license", "tts",   "obsActions"};
  for (auto k : kSelf)
    if (k == key) return std::string(key);
  if (key == "cooldownSecs" || key == "userCooldownSecs") return "cooldown";
  // A key in neither list is dropped silently, so a new field of the card's JSON goes unreported
  // until it is added here.
  return std::nullopt;
}

// The set holds a kind once however many triggers share it, so a second trigger of a kind the card
// already has does not count as new in diff_item_edit.
std::set<std::string> card_edit_fields(const Item& card) {
  std::set<std::string> words;
  for (const auto& t : card.triggers) words.insert(std::string(analytics::trigger_word(t)));
  if (card.hotkey && !text::trim(*card.hotkey).empty()) words.insert(std::string(analytics::kHotkeyTriggerWord));
  return words;
}

void diff_item_edit(const std::optional<Item>& earlier, const Item& saved) {
  if (earlier) {
    const json::Value before = item_to_value(*earlier);
    const json::Value after = item_to_value(saved);
    std::set<std::string> changed;  // std::set: ascending byte order
    auto visit = [&](const json::Value& one, const json::Value& other) {
      for (const auto& [key, value] : one.as_object()) {
        const json::Value* there = other.find(key);
        if (there && *there == value) continue;
        if (auto word = edited_field_name(key)) changed.insert(*word);
      }
    };
    // Both directions are needed: the first pass misses a key that only the later form has, the
    // second one that only the earlier form has. A key that differs in both is visited twice, but
    // the set keeps its word once; likewise, changing cooldownSecs and userCooldownSecs together
    // records a single "cooldown".
    visit(before, after);
    visit(after, before);
    for (const auto& word : changed) analytics::analytics_record("card.edited", one_key("field", word));
  }
  // A new card has nothing to compare with, so each of its trigger words counts as newly
  // configured, while no "card.edited" is recorded for it. Words that disappeared are not
  // reported.
  const std::set<std::string> now = card_edit_fields(saved);
  const std::set<std::string> was = earlier ? card_edit_fields(*earlier) : std::set<std::string>{};
  for (const auto& word : now)
    if (!was.count(word)) analytics::analytics_record("trigger.configured", one_key("type", word));
}

// A hotkey that fails does not fail the command: the library change already stands, so the failure
// is only logged here.
void reregister_hotkeys(const std::shared_ptr<AppState>& state) {
  auto failed = hotkeys::register_hotkeys(state);
  if (failed.empty()) return;
  std::string joined;
  for (const auto& t : failed) joined += (joined.empty() ? "" : ", ") + t;
  log::warn("commands", "hotkeys not registered: {}", joined);
}

// The hotkey problems are read from the status at the moment of the call, which is why save_item
// registers the hotkeys before it builds this answer.
Answer saved_answer(const AppState& state, Item saved) {
  return answer(SavedAnswer<Item>{std::move(saved), status::status_snapshot(*state.status).hotkey_errors});
}

Answer saved_answer(const AppState& state, Settings saved) {
  return answer(SavedAnswer<Settings>{std::move(saved), status::status_snapshot(*state.status).hotkey_errors});
}

Answer items_answer(const std::vector<Item>& items) { return json_answer(items_json(items)); }

Answer store_failure(const AppState& state, const Error& failure) {
  if (auto refused = store::shown_save_failure(*state.store, failure)) {
    log::warn("commands", "commands: saving refused: {}", failure.display());
    return error_text(*refused);
  }
  return error_text(failure.display());
}

Answer save_item(const std::shared_ptr<AppState>& state, Item item) {
  // The stored version has to be read before the save replaces it, or there would be nothing to
  // compare. An id that is not in the store gives none just as an empty id does, so that card is
  // counted as added too.
  std::optional<Item> earlier = item.id.empty() ? std::nullopt : store::store_get_item(*state->store, item.id);
  auto saved = store::store_save_item(*state->store, std::move(item));
  if (!saved) return store_failure(*state, saved.error());
  if (!earlier) analytics::analytics_record("card.added", one_key("from", "library"));
  diff_item_edit(earlier, *saved);
  reregister_hotkeys(state);
  return saved_answer(*state, std::move(*saved));
}

Answer delete_items_body(const std::shared_ptr<AppState>& state, const std::vector<std::string>& ids) {
  auto outcome = store::store_delete_items(*state->store, ids);
  if (!outcome) return store_failure(*state, outcome.error());
  // Counts the cards actually removed, not the ids asked for.
  for (std::size_t i = 0; i < outcome->removed.size(); ++i)
    analytics::analytics_record("card.deleted", json::Value::object());
  std::vector<Item> removed;
  std::vector<std::string> removed_ids;
  for (auto& entry : outcome->removed) {
    // The id is copied before the next line moves the card away; after the move it could no longer
    // be relied on.
    removed_ids.push_back(entry.item.id);
    removed.push_back(std::move(entry.item));
  }
  // Without a batch there is nothing to undo or purge, so the engine, the timer and the hotkeys
  // are left alone.
  if (outcome->batch) {
    engine::engine_forget_items(*state->engine, removed_ids);
    // The timer keeps the store alive until the purge has run.
    store::trash_purge_task(state->store, state->engine->timers());
    reregister_hotkeys(state);
  }
  return answer(DeletedItemsAnswer{std::move(outcome->batch), std::move(removed), kUndoAnswerMs});
}

Answer restore_items(const std::shared_ptr<AppState>& state, const std::string& batch) {
  auto restored = store::store_restore_items(*state->store, batch);
  if (!restored) return store_failure(*state, restored.error());
  // The cards that came back may hold hotkeys, which the registration after the delete no longer
  // included.
  reregister_hotkeys(state);
  return answer(ItemsAnswer{std::move(restored->items)});
}

Answer keep_deleted(const std::shared_ptr<AppState>& state, const std::string& batch) {
  if (!store::store_keep_batch(*state->store, batch)) return error_text("UNDO_EXPIRED: nothing to restore");
  store::trash_purge_task(state->store, state->engine->timers());
  return null_answer();
}

// Every window's board shows cards the app added itself at once, as after an import.
void emit_library(const std::shared_ptr<AppState>& state) {
  // Without an app there is no window to tell, and the stored library is unaffected.
  if (!state->app) return;
  std::string library;
  // The cards are turned into text inside the callback, where the list is lent out; the emit comes
  // after it, so sending to the windows is not part of the library access.
  store::with_library(*state->store, [&](const std::vector<Item>& items) { write_items_json(items, library); });
  if (auto r = state->app->emit("library", std::move(library)); !r)
    log::warn("commands", "emitting library: {}", r.error().display());
}

Answer bring_back_cards_body(const std::shared_ptr<AppState>& state) {
  auto back = store::store_bring_back_kept_cards(*state->store);
  if (!back) return store_failure(*state, back.error());
  // Settled even when no card came back, since the request has been dealt with either way. The
  // count is capped at UINT32_MAX because a plain cast would wrap: 4294967296 would become 0.
  status::settle_kept_library(*state->status, "broughtBack",
                              static_cast<std::uint32_t>(std::min<std::size_t>(back->items.size(), UINT32_MAX)));
  if (!back->items.empty()) {
    reregister_hotkeys(state);
    emit_library(state);
  }
  return answer(BroughtBackCardsAnswer{std::move(back->items), back->beside});
}

namespace {

namespace fs = std::filesystem;

// (Not led by `import`, which the formatter reads as a module import.)
auto import_type(store::OrphanKind kind) -> import::MediaType {
  switch (kind) {
    case store::OrphanKind::sound: return import::MediaType::audio;
    case store::OrphanKind::picture: return import::MediaType::image;
    case store::OrphanKind::video: return import::MediaType::video;
    case store::OrphanKind::none: break;
  }
  return import::MediaType::unsupported;
}

// A video's track, measured before the save: a video card saved without one could not be told,
// after a kill, from a video that has none.
using VideoTracks = std::map<std::string, std::optional<SoundSpec>, std::less<>>;

// Only the videos among the offered names are measured. A video without a track still gets an
// entry, holding no sound.
VideoTracks measure_offered_videos(const store::Store& store, const std::vector<std::string>& offered) {
  VideoTracks tracks;
  for (const auto& name : offered)
    if (store::orphan_kind(name) == store::OrphanKind::video)
      tracks.emplace(name, import::sound_spec_from_video(store.media_dir(), name));
  return tracks;
}

// The card an import of the file makes (its emoji, colour, visual and volume), a sound's length
// and level aside: those are measured after the save, so a press on many sounds answers at once.
Item card_as_imported(const std::string& file, store::OrphanKind kind, const VideoTracks& tracks) {
  const import::MediaType type = import_type(kind);
  import::MediaSpecs specs;
  if (type == import::MediaType::audio) {
    // Only the file and the volume are set. The length stays unset, which is how unmeasured later
    // recognises the card.
    specs.sound.emplace().file = file;
    specs.sound->volume = 0.8f;
  } else {
    specs.visual = import::visual_spec_for_file(file, type);
    // A file that was offered only after the measuring is not in the map, and its card is made
    // without a sound, just like a video measured as having none.
    if (auto track = tracks.find(file); track != tracks.end()) specs.sound = track->second;
  }
  return import::new_item_from_media(import::clean_item_name(store::plain_orphan_card(file, kind).name), type,
                                     std::move(specs));
}

// The sound as an import measures it; none when the file is gone or does not decode to anything
// (such a card is tried again at the next start).
std::optional<SoundSpec> measured_sound(const fs::path& media_dir, const Item& card) {
  auto path = store::media_file_path(media_dir, card.sound->file);
  std::error_code ec;
  // The error_code form does not throw: a file that is missing or cannot be examined simply counts
  // as not measurable.
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  SoundSpec sound = import::sound_spec_for_file(media_dir, card.sound->file, card.sound->volume);
  // A length of 0 would leave the card marked as unmeasured, so saving it would cost a write and
  // change nothing.
  if (sound.duration_ms == 0) return std::nullopt;
  return sound;
}

// A sound without a file name is left out, because there is nothing to measure.
bool unmeasured(const Item& card) { return card.sound && card.sound->duration_ms == 0 && !card.sound->file.empty(); }

}  // namespace

// Measures outside the store and collects the results, so a slow decode does not happen within a
// library change. With 40 cards that all measure and per_save 16, it writes after 16 and after 32
// cards, and the final save writes the last 8. A card that cannot be measured is skipped and does
// not count towards a write.
void measure_unlevelled_cards(const std::shared_ptr<AppState>& state, const std::vector<Item>& cards,
                              const SoundMeasure& measure, std::size_t per_save) {
  const fs::path media_dir = state->store->media_dir();
  std::map<std::string, std::pair<SoundSpec, SoundSpec>> measured;  // id: the sound as it was, as measured
  const auto save = [&] {
    if (measured.empty()) return;
    std::vector<std::string> ids;
    for (const auto& [id, sounds] : measured) ids.push_back(id);
    auto changed = state->store->modify_items(ids, [&](Item& now) {
      // The stored card is compared with the sound as it was when measuring began, because the
      // user may have edited it in between.
      const auto& [was, got] = measured.at(now.id);
      // Changed since (another file, a level of their own, already measured): theirs stays.
      if (!now.sound || now.sound->file != was.file || now.sound->duration_ms != 0 || now.sound->gain_db != was.gain_db)
        return false;
      // Only the two measured values are written, so a volume changed during the measuring
      // survives.
      now.sound->gain_db = got.gain_db;
      now.sound->duration_ms = got.duration_ms;
      return true;
    });
    if (!changed) log::warn("commands", "commands: saving measured sounds: {}", changed.error().display());
    else if (!changed->empty()) emit_library(state);
    // Cleared after a failed write as well: those results are not retried here, and their cards
    // keep length 0 for measure_unlevelled_library to find.
    measured.clear();
  };
  for (const auto& card : cards) {
    if (!unmeasured(card)) continue;
    std::optional<SoundSpec> got = measure ? measure(card) : measured_sound(media_dir, card);
    if (!got) continue;
    // The old sound is stored beside the new one for the comparison in save. A card listed twice
    // keeps its last result.
    measured.insert_or_assign(card.id, std::pair{*card.sound, std::move(*got)});
    // A per_save of 0 behaves like 1 and writes after each measured card.
    if (measured.size() >= std::max<std::size_t>(per_save, 1)) save();
  }
  // Writes the remainder that did not fill a whole group; with nothing collected it returns at
  // once.
  save();
}

void measure_unlevelled_library(const std::shared_ptr<AppState>& state) {
  std::vector<Item> cards;
  // The cards are copied out so that the measuring, which decodes files, runs after the library
  // access has ended.
  store::with_library(*state->store, [&](const std::vector<Item>& items) {
    for (const auto& card : items)
      if (unmeasured(card)) cards.push_back(card);
  });
  if (cards.empty()) return;
  log::info("commands", "commands: measuring {} cards' sounds that have no length", cards.size());
  // Saved a few at a time: a library with many such cards is not written once for each.
  measure_unlevelled_cards(state, cards, {}, 16);
}

Answer add_orphan_sounds_body(const std::shared_ptr<AppState>& state) {
  // The videos are measured before the store is asked to add anything, so the callback below only
  // looks up a finished track and decodes nothing during the store's call.
  const VideoTracks tracks = measure_offered_videos(*state->store, state->store->offered_orphan_media());
  auto added = store::store_add_orphan_sounds(*state->store, [&](const std::string& file, store::OrphanKind kind) {
    return card_as_imported(file, kind, tracks);
  });
  if (!added) return store_failure(*state, added.error());
  // Settled even when nothing was added, with a count of 0.
  status::settle_orphan_sounds(*state->status,
                               static_cast<std::uint32_t>(std::min<std::size_t>(added->size(), UINT32_MAX)));
  if (!added->empty()) {
    emit_library(state);
    // On the pool, as imports run; without a runtime (a test of the body alone) here. A kill before
    // it ends leaves sounds of length 0, which the next start measures.
    if (state->runtime)
      state->runtime->spawn_blocking([state, cards = *added] { measure_unlevelled_cards(state, cards); });
    else measure_unlevelled_cards(state, *added);
  }
  // The pool task holds its own copy of the cards, so the list can be moved out while it still
  // measures. The cards in this answer have no measured length yet; the windows get that through
  // emit_library.
  return answer(ItemsAnswer{std::move(*added)});
}

Answer dismiss_orphan_sounds_body(const std::shared_ptr<AppState>& state) {
  if (auto r = store::store_dismiss_orphan_sounds(*state->store); !r) return store_failure(*state, r.error());
  // The offer is settled only after the store has kept the refusal; if that write fails, the
  // status stays as it was.
  status::settle_orphan_sounds(*state->status, 0);
  return null_answer();
}

Answer decline_kept_cards_body(const std::shared_ptr<AppState>& state) {
  if (auto r = store::store_decline_kept_cards(*state->store); !r) return store_failure(*state, r.error());
  status::settle_kept_library(*state->status, "declined", 0);
  return null_answer();
}

Answer reorder_items_body(const std::shared_ptr<AppState>& state, const std::vector<std::string>& ids) {
  auto library = store::store_reorder_items(*state->store, ids);
  if (!library) return store_failure(*state, library.error());
  // Answers with the whole library in the order the store settled on, not with the ids that were
  // sent.
  return items_answer(*library);
}

Answer play_item_body(const std::shared_ptr<AppState>& state, const std::string& id) {
  // The card is read from the store at this moment, so the play uses its last saved form; edits
  // still open in an editor need play_draft.
  auto card = store::store_get_item(*state->store, id);
  if (!card) return error_text("err.unknownItem");
  return answer(state->plays->play_manual(std::move(*card)));
}

Answer preview_item_body(const std::shared_ptr<AppState>& state, const std::string& id) {
  auto card = store::store_get_item(*state->store, id);
  if (!card) return error_text("err.unknownItem");
  // From here a stored card takes the same path as a draft, so both fail with the same texts.
  return preview_draft_body(state, *card);
}

Answer preview_draft_body(const std::shared_ptr<AppState>& state, const Item& item) {
  if (auto r = preview_sound(*state->engine, item); !r) return error_text(r.error().display());
  return null_answer();
}

Answer test_overlay_body(const std::shared_ptr<AppState>& state) {
  // A send fails only when no overlay page is connected.
  if (!state->overlay_tx || !state->overlay_tx->send(OverlayTest{})) return error_text("err.noOverlay");
  return null_answer();
}

Answer stop_all(const std::shared_ptr<AppState>& state) {
  state->plays->stop_all();
  return null_answer();
}

}  // namespace qb::commands
