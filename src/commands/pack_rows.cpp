// The rows of the sound pack commands: listing, a pack's cards, installing and the untouched
// cards that may be removed.
#include "analytics/signals.hpp"
#include "commands/cards.hpp"
#include "commands/table.hpp"
#include "import/pack_cards.hpp"
#include "import/packs.hpp"
#include "json/write.hpp"
#include "state/app_state.hpp"
#include "store/item/item_json.hpp"

namespace qb::commands {

namespace {

// Shared by pack_items and install_pack, so cards read from a pack and cards just saved reach the
// page in the same JSON form.
Answer cards_answer(const std::vector<Item>& cards) {
  std::string out;
  write_items_json(cards, out);
  return json_answer(std::move(out));
}

// `ids` is empty when "itemIds" was null or left out, which is distinct from an empty list; both
// are passed on as they are.
Answer install_pack_body(AppState& state, const std::string& id, const std::optional<std::vector<std::string>>& ids) {
  auto saved = import::install_pack_items(*state.store, import::packs_dir(), id, ids);
  if (!saved) return store_failure(state, saved.error());
  // One event for each saved card, so five cards record five "card.added" events and then a single
  // "pack.installed".
  for (std::size_t i = 0; i < saved->size(); ++i) {
    json::Value props = json::Value::object();
    props["from"] = "library";
    analytics::analytics_record("card.added", std::move(props));
  }
  // An install that saved no card still resolves, but it records no event at all.
  if (!saved->empty()) {
    json::Value props = json::Value::object();
    props["pack"] = id;
    analytics::analytics_record("pack.installed", std::move(props));
  }
  return cards_answer(*saved);
}

}  // namespace

std::vector<CommandRow> pack_commands() {
  return {
      {"list_packs",
       Runs::pool,
       Needs::state,
       {},
       [](Call& c) {
         auto packs = import::list_packs_in_dir(*c.state->store, import::packs_dir());
         return packs ? json_answer(import::pack_summaries_json(*packs)) : error_text(packs.error().display());
       }},
      {"pack_items",
       Runs::pool,
       Needs::none,
       {{"id", Form::text}},
       [](Call& c) {
         // read_pack needs only the folder and the id, so the row asks for no state. `c.state` is
         // null in this body; using the store here means changing Needs first.
         auto cards = import::read_pack(import::packs_dir(), c.args.text(0));
         return cards ? cards_answer(*cards) : error_text(cards.error().display());
       }},
      {"install_pack",
       Runs::pool,
       Needs::state,
       {{"id", Form::text}, {"itemIds", Form::text_list_or_null}},
       [](Call& c) { return install_pack_body(*c.state, c.args.text(0), c.args.opt_texts(1)); }},
      {"pack_removable",
       Runs::pool,
       Needs::state,
       {{"id", Form::text_or_null}, {"protected", Form::text_list}},
       [](Call& c) {
         // "protected" must be given, though the list may be empty; "id" may be null or left out
         // and then arrives as an empty optional.
         auto ids =
             import::pack_removable_items(*c.state->store, import::packs_dir(), c.args.opt_text(0), c.args.texts(1));
         return ids ? answer(*ids) : error_text(ids.error().display());
       }},
  };
}

}  // namespace qb::commands
