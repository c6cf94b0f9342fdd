// The rows of the import commands: files, folders and archives, and a file for one card.
#include "analytics/signals.hpp"
#include "commands/table.hpp"
#include "import/attach.hpp"
#include "import/clip.hpp"
#include "import/import_errors.hpp"
#include "import/import_paths.hpp"
#include "import/media_types.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "store/data/write_refusal.hpp"
#include "store/item/item_json.hpp"
#include "text/text.hpp"

namespace qb::commands {

namespace {

// Declared ahead because import_files_body calls it above its definition.
void record_card_added(std::string_view from);

// Rejects the call only when no card was added and at least one error came back. A mixed result
// resolves: two cards and one error log one skipped line and answer the result as JSON. No cards
// and no errors also resolves.
Answer import_files_body(AppState& state, const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> paths(texts.begin(), texts.end());
  auto result = import::import_paths(*state.store, paths);
  // One event for each added card, so three cards record three. With no cards the loop does
  // nothing, which is why it can stand before the failure check.
  for (std::size_t i = 0; i < result.items.size(); ++i) record_card_added("import");
  if (result.items.empty() && !result.errors.empty()) {
    for (const auto& e : result.errors) log::warn("commands", "commands: import failed {}", e);
    std::string joined;
    // The window gets the `shown` texts while the log gets `errors`. The separator goes in only
    // once there is text before it, so "a" and "b" become "a; b".
    for (const auto& e : result.shown) joined += (joined.empty() ? "" : "; ") + e;
    return error_text(joined);
  }
  for (const auto& e : result.errors) log::warn("commands", "commands: import skipped {}", e);
  return json_answer(import::result_json(result));
}

Answer item_answer(const Item& card) {
  std::string out;
  write_item_json(card, out);
  return json_answer(std::move(out));
}

void record_card_added(std::string_view from) {
  json::Value props = json::Value::object();
  props["from"] = std::string(from);
  analytics::analytics_record("card.added", std::move(props));
}

// Both the runtime and the services are dereferenced below, so a state lacking either one answers
// an error first.
Answer import_url_body(AppState& state, const std::string& url) {
  if (!state.runtime || !state.services) return error_text("web import is not set up");
  import::WebImportOptions options;
  options.download = import::download_limits(*state.services);
  auto card = import::import_url(*state.runtime, *state.store, *state.services, url, options);
  if (!card) {
    log::warn("commands", "commands: import_url failed: {}", card.error().display());
    // A refused save is asked about first, since its text concerns the store and not the address.
    // Only when there is none does the failure get worded as a problem with the URL.
    if (auto refused = store::shown_save_failure(*state.store, card.error())) return error_text(*refused);
    return error_text(import::shown_url_failure(text::trim(url), card.error()));
  }
  record_card_added("import");
  return item_answer(*card);
}

// The file's name labels a refusal as in an import's error lines; a write the disk refused names
// the data folder instead.
Answer attach_file_body(AppState& state, const std::string& id, const std::string& path) {
  auto card = import::attach_file_to_item(*state.store, id, path);
  if (card) return item_answer(*card);
  // Matched by the head of the message, so this branch depends on that wording. It answers before
  // the warning below, so an unknown id is not logged.
  if (card.error().message().starts_with("unknown item ")) return error_text(card.error().display());
  log::warn("commands", "commands: attach_file failed: {}", card.error().display());
  if (auto refused = store::shown_save_failure(*state.store, card.error())) return error_text(*refused);
  // Only the last part of the path is shown: "/home/a/clip.png" is labelled "clip.png".
  return error_text(
      import::shown_import_problem(import::lossy_text(std::filesystem::path(path).filename()), card.error()));
}

}  // namespace

// Bodies read arguments by position, so an index must follow the order of the row's key list: in
// attach_file, 0 is the id and 1 is the path.
std::vector<CommandRow> import_commands() {
  return {
      {"import_files",
       Runs::pool,
       Needs::state,
       {{"paths", Form::text_list}},
       [](Call& c) { return import_files_body(*c.state, c.args.texts(0)); }},
      {"attach_file",
       Runs::pool,
       Needs::state,
       {{"id", Form::text}, {"path", Form::text}},
       [](Call& c) { return attach_file_body(*c.state, c.args.text(0), c.args.text(1)); }},
      // The download waits on the network: on the pool, so no async worker waits with it.
      {"import_url",
       Runs::pool,
       Needs::state,
       {{"url", Form::text}},
       [](Call& c) { return import_url_body(*c.state, c.args.text(0)); }},
  };
}

}  // namespace qb::commands
