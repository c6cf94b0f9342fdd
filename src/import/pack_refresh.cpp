#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "import/media.hpp"
#include "import/pack_cards.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "store/data/media_names.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"
#include "store/item/json_tables.hpp"

namespace qb::import {

namespace {

// The pack's value when the user left the card's value as the base had it.
template <class V>
void three_way(V& out, const V& base, const V& pack) {
  if (out == base && !(pack == base)) out = pack;
}

// Every field of the record's key table, three ways.
template <class T>
void three_way_fields(T& out, const T& base, const T& pack) {
  std::apply([&](const auto&... f) { (three_way(out.*(f.member), base.*(f.member), pack.*(f.member)), ...); },
             json::Record<T>::fields);
}

// An optional part: taken whole while untouched, merged field by field by `fields` when the
// user changed it and the pack still has it.
template <class T, class Fields>
std::optional<T> part(const std::optional<T>& c, const std::optional<T>& b, const std::optional<T>& p, Fields fields) {
  if (!c) return (!b && p) ? p : std::nullopt;
  if (!b) return c;
  if (*c == *b) return p;
  if (!p) return c;
  T out = *c;
  fields(out, *b, *p);
  return out;
}

bool regular_media_file(const fs::path& media_dir, const std::string& name) {
  auto path = store::media_file_path(media_dir, name);
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const std::string* visual_file(const std::optional<VisualSpec>& v) {
  if (!v) return nullptr;
  auto* f = std::get_if<visual_source::File>(&v->source);
  return f ? &f->file : nullptr;
}

// For a card installed before the pack defaults existed: the pack card, except the media the
// card still has on disk, which count as untouched.
Item legacy_base(const Item& card, const Item& pack, const fs::path& media_dir) {
  Item base = clone_item(pack);
  if (card.sound && !card.sound->file.empty() && regular_media_file(media_dir, card.sound->file))
    base.sound = card.sound;
  if (const std::string* f = visual_file(card.visual); f && !f->empty() && regular_media_file(media_dir, *f)) {
    base.visual = card.visual;
    base.visual->chroma_key = pack.visual ? pack.visual->chroma_key : std::nullopt;
  }
  return base;
}

}  // namespace

Item merge_pack_card(const Item& card, const Item& b, const Item& p) {
  Item out = clone_item(card);
  three_way(out.name, b.name, p.name);
  three_way(out.emoji, b.emoji, p.emoji);
  three_way(out.color, b.color, p.color);
  three_way(out.tags, b.tags, p.tags);
  three_way(out.favorite, b.favorite, p.favorite);
  three_way(out.hotkey, b.hotkey, p.hotkey);
  three_way(out.triggers, b.triggers, p.triggers);
  three_way(out.cooldown_secs, b.cooldown_secs, p.cooldown_secs);
  three_way(out.user_cooldown_secs, b.user_cooldown_secs, p.user_cooldown_secs);
  three_way(out.obs_actions, b.obs_actions, p.obs_actions);
  out.tts = part(card.tts, b.tts, p.tts, [](TtsSpec&, const TtsSpec&, const TtsSpec&) {});
  out.sound = part(card.sound, b.sound, p.sound, [](SoundSpec& o, const SoundSpec& bs, const SoundSpec& ps) {
    // Another file picked by the user keeps the whole sound.
    if (o.file != bs.file) return;
    three_way_fields(o, bs, ps);
  });
  out.visual = part(card.visual, b.visual, p.visual, [](VisualSpec& o, const VisualSpec& bv, const VisualSpec& pv) {
    // The key merges field by field, from the card's own key as it was before.
    auto chroma = o.chroma_key;
    three_way_fields(o, bv, pv);
    o.chroma_key = part(chroma, bv.chroma_key, pv.chroma_key,
                        [](ChromaKey& k, const ChromaKey& bk, const ChromaKey& pk) { three_way_fields(k, bk, pk); });
  });
  out.text = part(card.text, b.text, p.text,
                  [](TextSpec& o, const TextSpec& bt, const TextSpec& pt) { three_way_fields(o, bt, pt); });
  out.license = part(card.license, b.license, p.license,
                     [](LicenseInfo& o, const LicenseInfo& bl, const LicenseInfo& pl) { three_way_fields(o, bl, pl); });
  return out;
}

Result<std::size_t> refresh_installed_packs(store::Store& store, const fs::path& packs) {
  auto index = read_pack_index(packs);
  if (!index) return fail(std::move(index.error()));
  std::unordered_map<std::string, Item> pack_cards;
  for (const auto& info : *index) {
    auto cards = read_pack(packs, info.id);
    if (!cards) {
      log::warn("import", "import: pack {}: {}", info.id, cards.error().display());
      continue;
    }
    for (auto& c : *cards) pack_cards[c.id] = std::move(c);
  }
  const fs::path pack_media = packs / "media";
  const fs::path& media_dir = store.media_dir();
  std::lock_guard g(pack_defaults_mutex());
  PackDefaults defaults = read_pack_defaults(store);
  if (auto d = store::prepare_import_staging(store); !d) return fail(std::move(d.error()));
  std::size_t changed = 0;
  for (const auto& card : store::store_copy_library(store)) {
    auto pc = pack_cards.find(card.id);
    if (pc == pack_cards.end()) continue;
    const Item& pack = pc->second;
    auto d = defaults.find(card.id);
    Item base = d != defaults.end() ? clone_item(d->second) : legacy_base(card, pack, media_dir);
    Item merged = merge_pack_card(card, base, pack);
    if (merged == card) {
      defaults[card.id] = clone_item(pack);
      continue;
    }
    std::vector<std::string> staged;
    auto unstage = [&] {
      for (const auto& f : staged) remove_staged_file(store, f);
    };
    Status ready = stage_pack_media(store, merged, pack_media, staged);
    if (ready && !staged.empty()) ready = flush_new_media(store::import_staging_dir(store), true);
    if (!ready) {
      unstage();
      log::warn("import", "import: pack item {} not refreshed: {}", json::describe_string(card.id),
                ready.error().display());
      continue;
    }
    std::vector<std::string> old_names = store::media_names_of(card);
    auto saved = store::store_save_item(store, std::move(merged));
    if (!saved) {
      unstage();
      return fail(std::move(saved.error()));
    }
    store::move_staged_media(store, staged);
    defaults[card.id] = clone_item(pack);
    // Names still used by a card, or held by a card awaiting undo, stay.
    remove_media_if_unused(store, old_names);
    ++changed;
  }
  if (auto w = write_pack_defaults(store, defaults); !w) return fail(std::move(w.error()));
  return changed;
}

}  // namespace qb::import
