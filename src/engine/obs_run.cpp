#include <algorithm>

#include "engine/overload.hpp"
#include "engine/play.hpp"
#include "json/keyed_text.hpp"
#include "log/log.hpp"

namespace qb::engine {

namespace {

constexpr std::string_view kRefused = "err.obsRefused";

// A failed OBS action as the windows show it: the action with its names, and why.
std::string obs_action_failure_text(const ObsAction& action, std::string_view reason) {
  return std::visit(
      Overload{[&](const obs_action::SwitchScene& a) {
                 return json::keyed_text("err.obsAction.switchScene", {{"scene", a.scene}, {"reason", reason}});
               },
               [&](const obs_action::SourceVisibility& a) {
                 return json::keyed_text(a.visible ? "err.obsAction.showSource" : "err.obsAction.hideSource",
                                         {{"source", a.source}, {"scene", a.scene}, {"reason", reason}});
               },
               [&](const obs_action::FilterEnabled& a) {
                 return json::keyed_text(a.enabled ? "err.obsAction.enableFilter" : "err.obsAction.disableFilter",
                                         {{"filter", a.filter}, {"source", a.source}, {"reason", reason}});
               }},
      action);
}

// Reports the outcome of one OBS run exactly once; a reply dropped unanswered means the worker
// is gone. A failure is also the play's second activity entry, so the streamer sees which
// action did not happen (the play itself went on and was logged as played).
class ObsReport {
 public:
  ObsReport(Engine& e, const std::vector<ObsAction>& actions, const Item& card, PlaySource source)
      : engine_(e.weak_from_this()), hub_(e.ports().status), actions_(actions), source_(std::move(source)) {
    card_.id = card.id;
    card_.name = card.name;
  }
  ~ObsReport() { report(queue_stopped(), true); }
  static ObsRunAnswer queue_stopped() { return ObsRunAnswer{fail("OBS action queue stopped"), 0, "err.obs"}; }
  void report(ObsRunAnswer answer, bool stopped = false) {
    if (done_.exchange(true)) return;
    if (answer.result) {
      status::status_set_obs_connected(*hub_);
      return;
    }
    const Error& error = answer.result.error();
    log::warn("engine", "obs actions: {}", error.display());
    // OBS that turned a request down answered it: the connection is fine, only the action failed
    // (a scene renamed, a source deleted), and the activity entry says which. The status is for
    // the connection alone, so a stopped queue leaves it as it is too.
    if (answer.reason == kRefused) status::status_set_obs_connected(*hub_);
    else if (!stopped)
      status::status_set_obs(*hub_, status::kStateError, answer.reason.empty() ? "err.obs" : answer.reason);
    auto e = engine_.lock();
    if (!e || actions_.empty()) return;
    const ObsAction& failed = actions_[std::min(answer.failed_action, actions_.size() - 1)];
    record_play_log_entry(*e, make_play_log_entry(e->clock(), &card_, source_, outcome::kError,
                                                  obs_action_failure_text(failed, answer.reason)));
  }

 private:
  std::weak_ptr<Engine> engine_;
  std::shared_ptr<status::StatusHub> hub_;
  std::vector<ObsAction> actions_;
  Item card_;
  PlaySource source_;
  std::atomic<bool> done_{false};
};
}  // namespace

void run_obs_action_queue(Engine& e, ObsRun run, const Item& card, const PlaySource& source) {
  auto& obs = e.ports().obs;
  if (!obs) return;
  auto report = std::make_shared<ObsReport>(e, run.actions, card, source);
  auto sent = obs->run(std::move(run), [report](ObsRunAnswer a) { report->report(std::move(a)); });
  if (!sent) report->report(ObsReport::queue_stopped(), true);
}

}  // namespace qb::engine
