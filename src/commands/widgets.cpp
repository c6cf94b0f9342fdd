// Commands that hand out the local server's addresses: the widget page links, the phone
// remote's QR code, and the QR code of the tip page.
#include "commands/widgets.hpp"

#include "commands/answers_json.hpp"

#include "commands/table.hpp"
#include "server/remote.hpp"
#include "server/server.hpp"
#include "server/widgets.hpp"
#include "settings_copies/settings_copies.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"

namespace qb::commands {

// Has three results: an error when the port lookup fails, an empty optional when there is no port
// yet or no link for it, and the link itself.
Result<std::optional<std::string>> remote_qr_body(AppState& state) {
  auto snap = status::status_snapshot(*state.status);
  auto port = server::running_server_port({snap.overlay_url, snap.server_base, snap.remote_url, snap.server_error});
  std::optional<std::string> link;
  // The first test is for a failed lookup, the second for a lookup that found no port. The
  // remote's problem text is left as it was in both cases.
  if (port && *port) {
    auto cfg = settings_copies::server_config_of(store::store_get_settings(*state.store));
    link = server::phone_remote_url(cfg, **port);
    // Asked again (the window's "Try again"): a network that came back clears the problem.
    status::set_remote_error(*state.status, server::phone_remote_problem(cfg, link));
  }
  // Comes before the error return on purpose: the link is still empty when the lookup failed, so
  // an address from an earlier run does not stay in the status.
  status::status_update_remote_url(*state.status, link);
  if (!port) return std::unexpected(port.error());
  return link;
}

std::vector<CommandRow> widget_commands() {
  return {
      {"live_widgets_urls",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) -> Answer {
         auto snap = status::status_snapshot(*c.state->status);
         auto urls =
             server::live_widgets_urls_of({snap.overlay_url, snap.server_base, snap.remote_url, snap.server_error});
         if (!urls) return error_text(urls.error().display());
         return answer(*urls);
       }},
      {"remote_qr",
       Runs::caller,
       Needs::state,
       {},
       [](Call& c) -> Answer {
         auto link = remote_qr_body(*c.state);
         if (!link) return error_text(link.error().display());
         // Having no link is not an error: the page gets an empty text instead of a drawing.
         return answer(*link ? server::render_qr_svg(**link) : std::string());
       }},
      {"tip_qr",
       Runs::caller,
       Needs::none,
       {{"url", Form::text}},
       [](Call& c) -> Answer {
         // The code is drawn from the normalized address, not the typed one, and an address that
         // cannot be normalized is answered with its error.
         auto url = server::normalize_web_url(c.args.text(0));
         if (!url) return error_text(url.error().display());
         return answer(server::render_qr_svg(*url));
       }},
  };
}

}  // namespace qb::commands
