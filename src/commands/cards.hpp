#pragma once
// The bodies of the card and playback commands: save, delete into an undo batch, restore,
// reorder, play, test the overlay and stop everything; with the edit comparison that turns a save
// into usage signals and the hotkey re-registration after every library change.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/router.hpp"
#include "error/error.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb {
struct AppState;
}

namespace qb::commands {

inline constexpr std::uint64_t kUndoAnswerMs = 15000;

// The field word of a key of a card's JSON form ("cooldown" for both cooldowns); none for the
// keys whose change is not reported (id, createdAt).
std::optional<std::string> edited_field_name(std::string_view key);
// The trigger kinds a card holds, as words, plus "hotkey" for a non-blank hotkey.
std::set<std::string> card_edit_fields(const Item& card);
// Records "card.edited" per changed field word, then "trigger.configured" per new trigger word,
// each in ascending byte order.
void diff_item_edit(const std::optional<Item>& earlier, const Item& saved);

// Registers the hotkeys again; a non-empty failure list is logged.
void reregister_hotkeys(const std::shared_ptr<AppState>& state);

Answer save_item(const std::shared_ptr<AppState>& state, Item item);
Answer delete_items_body(const std::shared_ptr<AppState>& state, const std::vector<std::string>& ids);
Answer restore_items(const std::shared_ptr<AppState>& state, const std::string& batch);
// Keeps a delete's undo for its whole window again from now, with a purge after it.
Answer keep_deleted(const std::shared_ptr<AppState>& state, const std::string& batch);
// The cards still whole in the library file the start set aside as damaged, brought back when the
// streamer asks: {"items": the cards added}.
Answer bring_back_cards_body(const std::shared_ptr<AppState>& state);
Answer decline_kept_cards_body(const std::shared_ptr<AppState>& state);
Answer add_orphan_sounds_body(const std::shared_ptr<AppState>& state);
Answer dismiss_orphan_sounds_body(const std::shared_ptr<AppState>& state);
// A card's sound with its length and levelling gain measured as an import measures them; none when
// it does not measure.
using SoundMeasure = std::function<std::optional<SoundSpec>(const Item& card)>;
// Measures, one after another, each of `cards` whose sound has no length yet and saves them,
// `per_save` cards a write, shown on the board with each; `measure` replaces the file's own
// (tests). A card whose sound the streamer changed meanwhile keeps what they made.
void measure_unlevelled_cards(const std::shared_ptr<AppState>& state, const std::vector<Item>& cards,
                              const SoundMeasure& measure = {}, std::size_t per_save = 1);
// At the start: every card of the library whose sound has no length, such as those a kill left
// behind just after "Add them as memes".
void measure_unlevelled_library(const std::shared_ptr<AppState>& state);
Answer reorder_items_body(const std::shared_ptr<AppState>& state, const std::vector<std::string>& ids);
Answer play_item_body(const std::shared_ptr<AppState>& state, const std::string& id);
// The card's sound on the monitor output only; "unknown item {}" or the preview's failure.
Answer preview_item_body(const std::shared_ptr<AppState>& state, const std::string& id);
Answer preview_draft_body(const std::shared_ptr<AppState>& state, const Item& item);
Answer test_overlay_body(const std::shared_ptr<AppState>& state);
Answer stop_all(const std::shared_ptr<AppState>& state);

// {"saved": the record, "hotkeyProblems": the status's hotkeyErrors} (commands/answers_json.hpp)
Answer saved_answer(const AppState& state, Item saved);
Answer saved_answer(const AppState& state, Settings saved);
// A list of cards in their compact form.
Answer items_answer(const std::vector<Item>& items);
// A store change that failed: the disk's refusal (full, read-only, not permitted) as its keyed
// text naming the data folder, logged with the whole error; any other failure as its text.
Answer store_failure(const AppState& state, const Error& failure);

}  // namespace qb::commands
