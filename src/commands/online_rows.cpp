// The rows of the online search commands: searching, the build's default keys, and adding a hit.
#include "analytics/signals.hpp"
#include "commands/table.hpp"
#include "import/import_errors.hpp"
#include "json/keyed_text.hpp"
#include "log/log.hpp"
#include "online/search.hpp"
#include "state/app_state.hpp"
#include "store/data/write_refusal.hpp"
#include "store/item/item_json.hpp"
#include "url/url.hpp"

namespace qb::commands {

namespace {

// import_online takes this value out again with record<online::OnlineResult>, so the reader has to
// store exactly that type.
RecordReader online_result_reader() {
  return [](const json::Value& v) -> json::Expected<std::any> {
    auto r = online::read_online_result(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  };
}

// An online import's failure as the window shows it: its own refusals keep their classes (a
// provider the app does not know, a Freesound download that is no sound) before the download's.
std::string shown_online_failure(const store::Store& store, const online::OnlineResult& hit, const Error& failure) {
  // The order decides the wording: a refused save wins over the provider and sound checks, and the
  // general URL wording is the last resort.
  if (auto refused = store::shown_save_failure(store, failure)) return *refused;
  const std::string& m = failure.message();
  // Tests only the head of the message, so whatever follows it is dropped and the page gets the
  // bare key. The sound check below needs the whole message to match.
  if (m.starts_with(online::kUnknownProviderHead)) return "err.unknownProvider";
  if (m == online::kNotAudio) {
    auto url = url::parse_url(hit.download_url);
    return json::keyed_text("err.url.notSound", {{"host", url && url->host ? *url->host : hit.download_url}});
  }
  return import::shown_url_failure(hit.download_url, failure);
}

Answer import_online_body(AppState& state, const online::OnlineResult& hit) {
  if (!state.runtime) return error_text("online import is not set up");
  // Only the runtime is required here. Without services the download runs under default limits,
  // whereas search_online refuses to start.
  auto card =
      online::import_online(*state.runtime, *state.store, hit,
                            state.services ? import::download_limits(*state.services) : import::DownloadLimits{});
  if (!card) {
    log::warn("commands", "commands: import_online failed: {}", card.error().display());
    return error_text(shown_online_failure(*state.store, hit, card.error()));
  }
  json::Value props = json::Value::object();
  // Two labels only: every provider other than "giphy" is counted as "search".
  props["from"] = hit.provider == "giphy" ? "giphy" : "search";
  analytics::analytics_record("card.added", std::move(props));
  std::string out;
  write_item_json(*card, out);
  return json_answer(std::move(out));
}

}  // namespace

std::vector<CommandRow> online_commands() {
  return {
      {"search_online",
       Runs::pool,
       Needs::state,
       {{"provider", Form::text}, {"query", Form::text}, {"page", Form::u32}, {"anyLicense", Form::boolean}},
       [](Call& c) {
         if (!c.state->runtime || !c.state->services) return error_text("online search is not set up");
         // Form::u32 is checked as 32 bits but stored as 64, so the page number is read with u64
         // and the cast back loses nothing.
         auto reply =
             online::search_online(*c.state->runtime, *c.state->store, *c.state->services, c.args.text(0),
                                   c.args.text(1), static_cast<std::uint32_t>(c.args.u64(2)), c.args.boolean(3));
         return reply ? json_answer(online::search_reply_json(*reply)) : error_text(reply.error().display());
       }},
      {"builtin_keys",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) {
         // A state without services still resolves, reporting both keys as absent, so a page need
         // not handle an error here.
         return c.state->services ? json_answer(online::builtin_keys_json(*c.state->services))
                                  : json_answer(R"({"freesound":false,"giphy":false})");
       }},
      {"import_online",
       Runs::pool,
       Needs::state,
       {{"result", Form::record, online_result_reader()}},
       [](Call& c) { return import_online_body(*c.state, c.args.record<online::OnlineResult>(0)); }},
  };
}

}  // namespace qb::commands
