#pragma once
// Rule helpers shared by the play request and the queue advance (internal to the engine).

#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace qb::engine::detail {

// Manual plays, plays of the tip service and test tips play while paused.
bool pause_exempt(const PlaySource& source);
bool is_viewer_play(const PlaySource& source);
// The plays the streamer asks for (a click, a hotkey, the phone remote, the local API): with no
// overlay page their sound is heard on the speakers instead, whichever of them asked.
bool asked_by_streamer(const PlaySource& source);
// Safe mode admits only cards licensed "own" (exactly) or "cc0" (any ASCII case).
bool license_passes(const Item& card);
bool has_sound(const Item& card);
bool has_show(const Item& card);
bool stream_to_device(const Settings& settings);
// Without an overlay page a card plays only when its sound goes to the local device or it has
// nothing to show.
bool needs_overlay(const Item& card, const Settings& settings);
// The block-list entry naming `user` (same byte length, ASCII case-insensitive), if any.
bool is_blocked(const Settings& settings, std::string_view user);

// After an interrupting start or a stop-all: stop the pages, the audio thread and OBS.
void stop_every_output(Engine& engine, const Settings& settings);

void log_entry(Engine& engine, const Item* card, const PlaySource& source, std::string_view outcome,
               std::string detail);

}  // namespace qb::engine::detail
