/*
 * Plays a made-up tip so that a streamer can try an alert, and registers the command for it. The
 * card is either a copy of a stored one with the test caption put in, or a text alert built from a
 * style and a look. Both then take the same manual play, whose outcome text decides the answer.
 */
#include "commands/alert_preview.hpp"

#include "commands/table.hpp"
#include "effects/effects.hpp"
#include "effects/text_alert.hpp"
#include "engine/control.hpp"
#include "engine/money.hpp"
#include "live/caption.hpp"
#include "state/app_state.hpp"
#include "store/data/store.hpp"
#include "store/item/item_json.hpp"

namespace qb::commands {

Answer streamer_test(const std::shared_ptr<AppState>& state, const std::optional<std::string>& item_id,
                     const std::optional<std::string>& style, const std::optional<Look>& look) {
  const std::string amount = engine::format_minor_amount(kTestTipMinor, kTestTipCurrency);
  const store::Store& store = *state->store;
  Item card;
  if (!style && item_id) {
    auto stored = store::store_get_item(store, *item_id);
    if (!stored) return error_text("err.unknownItem");
    card = std::move(*stored);
    // Only the copy that plays gets the test caption; the library keeps the card as it was.
    TextSpec caption = card.text.value_or(TextSpec{});
    // A card with a text of its own keeps its style and loses only its template; one without gets
    // the "caption" style.
    if (!card.text) caption.style = "caption";
    caption.template_text = live::tip_alert_template(kTestTipper, amount, kTestTipMessage);
    card.text = std::move(caption);
  } else {
    // The look counts only on this path; a stored card is played without it. No look is passed as
    // a null pointer.
    card = effects::play_streamer_test_alert(store.media_dir(), style.value_or(std::string(effects::kFallbackStyle)),
                                             kTestTipMessage, kTestTipper, amount, look ? &*look : nullptr, store);
  }
  std::string outcome = state->plays->play_manual(std::move(card));
  if (outcome == "played" || outcome == "queued") return null_answer();
  // Off stream its sound was heard on the speakers; the settings window tells it as not on stream.
  if (outcome.starts_with("offline")) return error_text("offline");
  // Any other outcome becomes the error text word for word.
  return error_text(std::move(outcome));
}

std::vector<CommandRow> tip_page_commands() {
  // Three results: a malformed look is an error, an absent one an empty any, and a valid one an
  // any holding the look itself, which the handler asks for by type.
  RecordReader look_reader = [](const json::Value& v) -> json::Expected<std::any> {
    auto r = read_optional_look_arg(v);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::any();
    return std::any(std::move(**r));
  };
  return {
      {"streamer_test",
       Runs::caller,
       Needs::state,
       {{"itemId", Form::text_or_null}, {"style", Form::text_or_null}, {"look", Form::record_or_null, look_reader}},
       [](Call& c) {
         // The positions follow the argument list above. Item id and style have the same form, so
         // swapping them there would go unnoticed here.
         return streamer_test(c.state, c.args.opt_text(0), c.args.opt_text(1), c.args.opt_record<Look>(2));
       }},
  };
}

}  // namespace qb::commands
