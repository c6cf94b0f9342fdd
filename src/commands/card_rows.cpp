// The rows of the library and playback commands.
#include "commands/cards.hpp"
#include "commands/table.hpp"
#include "engine/control.hpp"
#include "state/app_state.hpp"
#include "store/data/store.hpp"
#include "store/item/item_json.hpp"

namespace qb::commands {

namespace {
// Builds the reader for arguments that carry a whole card. The parsed Item is boxed in a std::any,
// which gives its content back only under the exact type put in, so a row using this reader has to
// ask for record<Item>. A value that does not parse yields the error and no record.
RecordReader item_reader() {
  return [](const json::Value& v) -> json::Expected<std::any> {
    auto r = read_item_arg(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  };
}
}  // namespace

// Each row ties a command's name to where it runs, what it needs, its arguments and its handler.
// Handlers fetch arguments by position and kind, so a row's argument list and its handler must
// change together: index 0 is the first entry listed, and a text_list is read with texts, a text
// with text.
std::vector<CommandRow> card_commands() {
  return {
      {"save_item",
       Runs::caller,
       Needs::state,
       {{"item", Form::record, item_reader()}},
       [](Call& c) { return save_item(c.state, std::move(c.args.record<Item>(0))); }},
      {"delete_items",
       Runs::caller,
       Needs::state,
       {{"ids", Form::text_list}},
       [](Call& c) { return delete_items_body(c.state, c.args.texts(0)); }},
      {"restore_items",
       Runs::caller,
       Needs::state,
       {{"batch", Form::text}},
       [](Call& c) { return restore_items(c.state, c.args.text(0)); }},
      {"keep_deleted",
       Runs::caller,
       Needs::state,
       {{"batch", Form::text}},
       [](Call& c) { return keep_deleted(c.state, c.args.text(0)); }},
      {"bring_back_cards", Runs::pool, Needs::state, {}, [](Call& c) { return bring_back_cards_body(c.state); }},
      {"decline_kept_cards", Runs::pool, Needs::state, {}, [](Call& c) { return decline_kept_cards_body(c.state); }},
      {"add_orphan_sounds", Runs::pool, Needs::state, {}, [](Call& c) { return add_orphan_sounds_body(c.state); }},
      {"dismiss_orphan_sounds",
       Runs::pool,
       Needs::state,
       {},
       [](Call& c) { return dismiss_orphan_sounds_body(c.state); }},
      // Written and flushed before it answers: on the pool, so no window waits on the disk.
      {"keep_editor_draft",
       Runs::pool,
       Needs::state,
       {{"kept", Form::any}},
       [](Call& c) -> Answer {
         // A failed write goes through store_failure, so a disk that refuses the draft is told in
         // the same words as one that refuses a card.
         if (auto r = c.state->store->keep_editor_draft(c.args.any(0)); !r) return store_failure(*c.state, r.error());
         return null_answer();
       }},
      {"kept_editor_draft",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) -> Answer {
         // Having no draft is a normal outcome and answers null, not an error. A kept draft is
         // passed on as JSON without being read as an Item here.
         auto kept = c.state->store->editor_draft();
         return kept ? json_answer(std::move(*kept)) : null_answer();
       }},
      {"reorder_items",
       Runs::caller,
       Needs::state,
       {{"ids", Form::text_list}},
       [](Call& c) { return reorder_items_body(c.state, c.args.texts(0)); }},
  };
}

// Plays and previews may wait up to the audio answer limit for a slow device: on the pool, so
// the window's other calls are answered meanwhile.
std::vector<CommandRow> playback_commands() {
  // play_item and preview_item take an id that must be in the store, while play_draft and
  // preview_draft carry the whole card, so unsaved edits can be heard. stop_all and set_paused run
  // on the caller: they need no free pool thread, even while waiting plays occupy the pool.
  return {
      {"play_item",
       Runs::pool,
       Needs::state,
       {{"id", Form::text}},
       [](Call& c) { return play_item_body(c.state, c.args.text(0)); }},
      {"play_draft",
       Runs::pool,
       Needs::state,
       {{"item", Form::record, item_reader()}},
       [](Call& c) -> Answer { return answer(c.state->plays->play_manual(std::move(c.args.record<Item>(0)))); }},
      {"preview_item",
       Runs::pool,
       Needs::state,
       {{"id", Form::text}},
       [](Call& c) { return preview_item_body(c.state, c.args.text(0)); }},
      {"preview_draft",
       Runs::pool,
       Needs::state,
       {{"item", Form::record, item_reader()}},
       [](Call& c) { return preview_draft_body(c.state, c.args.record<Item>(0)); }},
      {"stop_all", Runs::caller, Needs::state, {}, [](Call& c) { return stop_all(c.state); }},
      {"set_paused",
       Runs::caller,
       Needs::state,
       {{"paused", Form::boolean}},
       [](Call& c) -> Answer {
         // The wanted state is passed on rather than toggled, so sending the same value twice asks
         // for the same thing.
         c.state->plays->set_paused(c.args.boolean(0));
         return null_answer();
       }},
      {"test_overlay", Runs::caller, Needs::state, {}, [](Call& c) { return test_overlay_body(c.state); }},
  };
}

}  // namespace qb::commands
