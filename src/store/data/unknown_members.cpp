// Members a newer version wrote that this build has no field for are kept in each record and
// written back. A change that comes from a window only knows the fields it shows, so a record
// handed in without any keeps those of the stored record it replaces.

#include "store/data/internal.hpp"

namespace qb::store {

namespace {

template <class T>
void keep_of(T& next, const T& stored) {
  if (next.unknown.empty()) next.unknown = stored.unknown;
}
template <class T>
void keep_of(std::optional<T>& next, const std::optional<T>& stored) {
  if (next && stored) keep_of(*next, *stored);
}

}  // namespace

void keep_unknown_members(Item& next, const Item& stored) {
  keep_of(next, stored);
  keep_of(next.sound, stored.sound);
  keep_of(next.visual, stored.visual);
  keep_of(next.text, stored.text);
  keep_of(next.license, stored.license);
  keep_of(next.tts, stored.tts);
}

void keep_unknown_members(Settings& next, const Settings& stored) {
  keep_of(next, stored);
  keep_of(next.audio, stored.audio);
  keep_of(next.voice_chat, stored.voice_chat);
  keep_of(next.twitch, stored.twitch);
  keep_of(next.obs, stored.obs);
  keep_of(next.remote, stored.remote);
  keep_of(next.tips, stored.tips);
  keep_of(next.tts, stored.tts);
  keep_of(next.stage, stored.stage);
  for (auto& preset : next.stream_presets)
    for (const auto& was : stored.stream_presets)
      if (was.id == preset.id) keep_of(preset, was);
}

}  // namespace qb::store
