/*
 * Carries out lists of OBS changes and later undoes those marked for revert. Requests from callers
 * are posted to one strand, where `consume` takes them from the queue in order and waits for one
 * before starting the next. A run connects, sends its actions and records a claim in `Tables` for
 * every change to be undone; when its play ends, an `Ended` request gives the claims back, and a
 * target without claims returns to the state recorded first. `revert_all` undoes what the plays
 * still hold, whatever the counts. A run's time is measured from the call, so waiting in the queue
 * uses it up.
 */
#include "obs/actions.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

#include "error/overload.hpp"
#include "log/log.hpp"
#include "obs/limits.hpp"
#include "obs/session.hpp"
#include "runtime/asio.hpp"

namespace qb::obs {

namespace asio = boost::asio;

std::string describe_obs_action(const ObsAction& action) {
  return std::visit(
      Overload{[](const obs_action::SwitchScene& a) { return fmt::format("switch to scene '{}'", a.scene); },
               [](const obs_action::SourceVisibility& a) {
                 return fmt::format("{} '{}' in scene '{}'", a.visible ? "show" : "hide", a.source, a.scene);
               },
               [](const obs_action::FilterEnabled& a) {
                 return fmt::format("{} filter '{}' on '{}'", a.enabled ? "enable" : "disable", a.filter, a.source);
               }},
      action);
}

// A typed OBS error decides first; otherwise the messages of the chain are compared by wording,
// because `run_actions` wraps a failure in the action's description. Rewording "OBS returned no
// scene item id" in `run_one`, for example, would turn its key from err.obsRefused into err.obs.
std::string failure_reason(const Error& e) {
  if (find_obs_error(e)) return obs_error_key(e);
  // A request OBS answered with a failure: a scene, source or filter it does not know, mostly.
  for (const auto& m : e.chain())
    if ((m.starts_with("OBS ") && m.find(" failed: ") != std::string::npos) || m == "OBS returned no scene item id")
      return "err.obsRefused";
  return "err.obs";
}

namespace {

enum class TargetKind { ProgramScene, SceneItem, Filter };
// Key of one changeable thing in OBS. Every scene switch shares the default key, as there is one
// program scene; item 7 of scene "Live" is {SceneItem, "Live", "", 7}, and a filter uses both
// strings with id 0. The defaulted comparison orders the map, so a new field becomes part of the
// identity.
struct Target {
  TargetKind kind = TargetKind::ProgramScene;
  std::string a, b;  // scene; or source and filter
  std::int64_t id = 0;
  auto operator<=>(const Target&) const = default;
};
// What a revert needs. `scene` tells which half counts: with it the two names, without it
// `enabled`.
struct Prior {
  bool scene = false;
  std::string switched_to, previous;  // scene
  bool enabled = false;               // item, filter
};
// The state before the first claim, and how many claims still hold the target; the state is
// restored when the last one is given back.
struct Entry {
  Prior prior;
  std::uint32_t claims = 0;
};

struct Ended {
  std::string url, password;
  std::uint64_t play = 0;
};
struct RevertAll {
  std::string url, password;
};
// `asked` is stamped when the caller hands the run over, not when the worker takes it up.
struct Run {
  engine::ObsRun run;
  std::function<void(engine::ObsRunAnswer)> reply;
  std::chrono::steady_clock::time_point asked;
};
using Request = std::variant<Run, Ended, RevertAll>;

// The tables belong to the worker; the lock is for an abandoned run that may still record a
// claim while the worker has moved on (the claim then counts, as one recorded before the
// limit would).
struct Tables {
  std::mutex mu;
  std::map<Target, Entry> targets;
  std::map<std::uint64_t, std::vector<Target>> plays;
  std::uint64_t counter = 0;

  // Called after OBS accepted the change. The first claim's prior stays; later claims add to the
  // count, and for scenes move `switched_to`. Switching A to B and then B to C leaves previous A,
  // switched_to C, claims 2, so the last release goes from C back to A. The caller's `claims`
  // grows under the same lock because `handle_run` may copy it while an abandoned run still
  // writes.
  void remember(const Target& t, const Prior& p, std::vector<Target>& claims) {
    std::lock_guard g(mu);
    auto [it, fresh] = targets.try_emplace(t, Entry{p, 0});
    ++it->second.claims;
    if (!fresh && it->second.prior.scene && p.scene) it->second.prior.switched_to = p.switched_to;
    claims.push_back(t);
  }
  bool known(const Target& t) {
    std::lock_guard g(mu);
    return targets.count(t) > 0;
  }
};

asio::awaitable<Status> send(ObsClient& c, const ObsRequest& r) {
  auto answer = co_await obs_request(c, r.type, r.data);
  if (!answer) co_return fail(answer.error());
  co_return Status{};
}

// The current scene must be read before the switch, which would hide it. A claim is recorded only
// after OBS accepts, so a refused switch leaves nothing to undo.
asio::awaitable<Status> run_one(ObsClient& c, Tables& tables, const obs_action::SwitchScene& s,
                                std::vector<Target>& claims) {
  std::string previous;
  if (s.revert) {
    auto current = co_await get_current_program_scene(c);
    if (!current) co_return fail(current.error());
    previous = *current;
  }
  const ObsRequest set = set_current_program_scene(s.scene);
  if (auto r = co_await send(c, set); !r) co_return r;
  if (s.revert) tables.remember(Target{}, Prior{true, s.scene, previous, false}, claims);
  co_return Status{};
}

asio::awaitable<Status> run_one(ObsClient& c, Tables& tables, const obs_action::SourceVisibility& v,
                                std::vector<Target>& claims) {
  json::Value q = json::Value::object();
  q["sceneName"] = v.scene;
  q["sourceName"] = v.source;
  auto found = co_await obs_request(c, "GetSceneItemId", q);
  if (!found) co_return fail(found.error());
  auto id = i64_member(*found, "sceneItemId");
  if (!id) co_return fail("OBS returned no scene item id");
  Target t{TargetKind::SceneItem, v.scene, "", *id};
  // `visible` is just a filler here: when the target is already known, OBS is not asked, since it
  // would report a state we set ourselves, and `remember` keeps the older prior anyway.
  Prior prior{false, "", "", v.visible};
  if (v.revert && !tables.known(t)) {
    json::Value e = json::Value::object();
    e["sceneName"] = v.scene;
    e["sceneItemId"] = *id;
    auto was = co_await obs_request(c, "GetSceneItemEnabled", e);
    if (!was) co_return fail(was.error());
    // Without the field in the answer, the prior equals the requested state, so the revert leaves
    // the item as this action set it.
    prior.enabled = bool_member(*was, "sceneItemEnabled").value_or(v.visible);
  }
  const ObsRequest set = set_scene_item_enabled(v.scene, *id, v.visible);
  if (auto r = co_await send(c, set); !r) co_return r;
  // A change without revert leaves the tables alone. If another play holds the same item, that
  // play's end still restores the recorded state over it.
  if (v.revert) tables.remember(t, prior, claims);
  co_return Status{};
}

asio::awaitable<Status> run_one(ObsClient& c, Tables& tables, const obs_action::FilterEnabled& f,
                                std::vector<Target>& claims) {
  // Filters are addressed by name, so unlike scene items they need no id lookup before the change.
  Target t{TargetKind::Filter, f.source, f.filter, 0};
  Prior prior{false, "", "", f.enabled};
  if (f.revert && !tables.known(t)) {
    json::Value q = json::Value::object();
    q["sourceName"] = f.source;
    q["filterName"] = f.filter;
    auto was = co_await obs_request(c, "GetSourceFilter", q);
    if (!was) co_return fail(was.error());
    prior.enabled = bool_member(*was, "filterEnabled").value_or(f.enabled);
  }
  const ObsRequest set = set_source_filter_enabled(f.source, f.filter, f.enabled);
  if (auto r = co_await send(c, set); !r) co_return r;
  if (f.revert) tables.remember(t, prior, claims);
  co_return Status{};
}

// One overload of `run_one` per kind: a kind without one fails to compile here.
asio::awaitable<Status> run_action(ObsClient& c, Tables& tables, const ObsAction& action, std::vector<Target>& claims) {
  // This only builds the awaitable; the client, tables, action and claims it refers to must live
  // until it has been awaited, as they do in `run_actions`.
  return std::visit([&](const auto& a) { return run_one(c, tables, a, claims); }, action);
}

// `carried_out` counts the actions done, so an abandoned run still tells where it stopped. No
// action begins once the run's moment has passed.
asio::awaitable<Result<bool>> run_actions(rt::Runtime& runtime, const ObsSettings& settings,
                                          const std::vector<ObsAction>& actions, Tables& tables,
                                          std::vector<Target>& claims, std::atomic<std::size_t>& carried_out,
                                          std::chrono::steady_clock::time_point moment, const Error& late) {
  auto client = co_await obs_connect(runtime, settings);
  if (!client) co_return fail(client.error());
  for (const auto& action : actions) {
    if (std::chrono::steady_clock::now() >= moment) co_return fail(late);
    auto done = co_await run_action(*client, tables, action, claims);
    if (!done) co_return fail(done.error().context(describe_obs_action(action)));
    // Counted after OBS has accepted the action: if the third one fails, the count is 2, which is
    // also the index of the failed action.
    ++carried_out;
  }
  co_await close(*client);
  co_return true;
}

using RevertList = std::vector<std::pair<Target, Prior>>;

// A target whose kind does not fit its prior falls through to the end and counts as done without a
// request.
asio::awaitable<Status> apply_revert(ObsClient& c, const Target& t, const Prior& p) {
  if (t.kind == TargetKind::SceneItem && !p.scene) {
    const ObsRequest r = set_scene_item_enabled(t.a, t.id, p.enabled);
    co_return co_await send(c, r);
  }
  if (t.kind == TargetKind::Filter && !p.scene) {
    const ObsRequest r = set_source_filter_enabled(t.a, t.b, p.enabled);
    co_return co_await send(c, r);
  }
  if (t.kind == TargetKind::ProgramScene && p.scene) {
    // With switched_to "B" and previous "A", a current "B" goes back to "A", while a current "C"
    // is somebody's later choice and stays.
    auto current = co_await get_current_program_scene(c);
    if (!current) co_return fail(current.error());
    // Only when nobody moved to another scene meanwhile.
    if (*current == p.switched_to && p.previous != p.switched_to) {
      const ObsRequest r = set_current_program_scene(p.previous);
      co_return co_await send(c, r);
    }
  }
  co_return Status{};
}

asio::awaitable<Result<bool>> revert_actions(rt::Runtime& runtime, const ObsSettings& settings,
                                             const RevertList& list) {
  auto client = co_await obs_connect(runtime, settings);
  if (!client) co_return fail(client.error());
  for (const auto& [t, p] : list) {
    // One failed revert is logged and the loop goes on, so a source deleted meanwhile does not
    // keep the others from being restored.
    auto r = co_await apply_revert(*client, t, p);
    if (!r) log::warn("obs", "OBS revert failed: {}", r.error().display());
  }
  co_await close(*client);
  co_return true;
}

// `queue_` and `wake_` are touched on the strand alone, which is why callers' threads go through
// `push`. The object must be owned by a shared_ptr. Once started, the `consume` coroutine holds a
// reference to it and loops without an exit, so dropping the queue's handle does not stop it.
class Worker final : public engine::ObsActionQueue, public std::enable_shared_from_this<Worker> {
 public:
  Worker(rt::Runtime& runtime, ObsTimings timings)
      : runtime_(runtime), timings_(timings),
        strand_(asio::make_strand(asio::any_io_executor(rt::io_context(runtime).get_executor()))),
        wake_(strand_, asio::steady_timer::time_point::max()) {}

  // Success here means queued; the outcome comes through `reply`, called on the strand.
  Result<void> run(engine::ObsRun run, std::function<void(engine::ObsRunAnswer)> reply) override {
    push(Run{std::move(run), std::move(reply), std::chrono::steady_clock::now()});
    // Told when it has waited too long, even while the run before it still holds the worker.
    auto self = shared_from_this();
    auto timer = std::make_shared<asio::steady_timer>(
        strand_, std::chrono::duration_cast<asio::steady_timer::duration>(timings_.action_wait));
    // The handler holds the timer, which nobody else keeps. `asked` was stamped before the timer
    // began, so at expiry this run, if still queued, is old enough to be dropped.
    timer->async_wait([self, timer](boost::system::error_code) { self->drop_late_runs(); });
    return {};
  }
  // Takes its turn behind requests already queued, and has no waiting limit: both drop functions
  // pass over it.
  void revert_all(std::string url, std::string password) override {
    push(RevertAll{std::move(url), std::move(password)});
  }

 private:
  void push(Request r) {
    auto self = shared_from_this();
    // The loop starts with the first request because `shared_from_this` cannot be used in the
    // constructor.
    std::call_once(started_, [self] {
      asio::co_spawn(
          self->strand_, [self]() -> asio::awaitable<void> { co_await self->consume(); }, asio::detached);
    });
    auto shared = std::make_shared<Request>(std::move(r));
    asio::post(strand_, [self, shared] {
      // The request is stored before the wake-up. If `consume` is busy, the cancel finds no wait
      // to end, yet nothing is lost: it looks at the queue before it waits again.
      self->queue_.push_back(std::move(*shared));
      self->wake_.cancel();
    });
  }

  // On the strand: each queued run asked longer ago than the wait allows is dropped, its
  // failure told as OBS not answering.
  void drop_late_runs() {
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timings_.action_wait);
    std::erase_if(queue_, [&](Request& r) {
      Run* run = std::get_if<Run>(&r);
      // Releases and revert requests stay however old they are, since they undo changes already
      // made. A run aged exactly `wait` is dropped.
      if (!run || now - run->asked < wait) return false;
      const Error late = timeout_error(timings_.action_wait);
      log::warn("obs", "OBS actions dropped: {}", late.display());
      // Nothing was sent, hence 0 actions done. A reply may ask for another run at once: `push`
      // posts, so the queue does not change under this loop.
      if (run->reply) run->reply(engine::ObsRunAnswer{fail(late), 0, failure_reason(late)});
      return true;
    });
  }

  // Ends the queued runs whatever their age, but keeps releases and revert requests, so recorded
  // changes are still undone.
  void drop_runs_behind(const Error& late) {
    std::erase_if(queue_, [&](Request& r) {
      Run* run = std::get_if<Run>(&r);
      if (!run) return false;
      log::warn("obs", "OBS actions dropped: {}", late.display());
      if (run->reply) run->reply(engine::ObsRunAnswer{fail(late), 0, failure_reason(late)});
      return true;
    });
  }

  asio::awaitable<void> consume() {
    for (;;) {
      while (queue_.empty()) co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      // Runs may have aged while the one before them held the worker, and their timer handlers may
      // not have had a turn yet. This can empty the queue, so it is checked again.
      drop_late_runs();
      if (queue_.empty()) continue;
      Request r = std::move(queue_.front());
      queue_.pop_front();
      co_await std::visit(
          Overload{[&](Run& run) { return handle_run(run); }, [&](Ended& ended) { return release_play(ended); },
                   [&](RevertAll& all) { return revert_everything(all); }},
          r);
    }
  }

  asio::awaitable<void> handle_run(Run& req) {
    // Shared, like the tables, because the work may outlast this coroutine when `time_limit` gives
    // up on it; the lambda below therefore owns or shares what it uses and does not touch `req`.
    auto claims = std::make_shared<std::vector<Target>>();
    auto carried_out = std::make_shared<std::atomic<std::size_t>>(0);
    const ObsSettings settings{req.run.url, req.run.password};
    auto actions = req.run.actions;
    auto tables = tables_;
    // Counted from the call: with a wait of 10 s and 4 s spent in the queue, 6 s remain.
    rt::Runtime& runtime = runtime_;
    // The run's moment: an action not begun by then is not sent, and one OBS leaves unanswered
    // past it ends the run and closes its connection, so nothing more of it lands at a thaw.
    const auto moment =
        req.asked + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timings_.action_wait);
    const Error late = timeout_error(timings_.action_wait);
    Work<bool> work = [&runtime, settings, actions, tables, claims, carried_out, moment,
                       late]() -> asio::awaitable<Result<bool>> {
      co_return co_await run_actions(runtime, settings, actions, *tables, *claims, *carried_out, moment, late);
    };
    auto cutoff = std::make_shared<Cutoff>();
    asio::steady_timer at_moment(strand_, moment);
    at_moment.async_wait([cutoff](boost::system::error_code ec) {
      // Cancelling the timer once the run has ended calls this handler with an error, which must
      // not count as a cut.
      if (!ec) cutoff->cut();
    });
    const Error expiry = timeout_error(timings_.operation);
    auto outcome = co_await time_limit<bool>(timings_.operation, work, expiry, cutoff, late);
    at_moment.cancel();
    // Every action done and only the goodbye unanswered: the run did what it was for.
    if (!outcome && carried_out->load() == actions.size()) outcome = true;
    // OBS left this run unanswered past its moment: the runs queued behind it would go to the same
    // silent OBS and land at its thaw, so they end now as it did.
    if (!outcome && cutoff->was_cut()) drop_runs_behind(late);
    std::vector<Target> claimed;
    {
      std::lock_guard g(tables_->mu);
      claimed = *claims;
      // Done for failed runs too: the actions that landed before the failure still have to be
      // undone when the play ends. Numbers start at 1 and are not reused.
      if (!claimed.empty()) tables_->plays[++tables_->counter] = claimed;
    }
    if (!claimed.empty()) watch_play_end(std::move(req.run.play_over), settings, tables_->counter);
    if (!req.reply) co_return;
    if (outcome) {
      req.reply(engine::ObsRunAnswer{});
      co_return;
    }
    req.reply(engine::ObsRunAnswer{fail(outcome.error()), carried_out->load(), failure_reason(outcome.error())});
  }

  // The engine fires the signal (or drops its sender) when the play is over.
  void watch_play_end(rt::OneshotReceiver<std::monostate> over, const ObsSettings& s, std::uint64_t play) {
    // The waker holds the receiver and the receiver holds the waker, which keeps both alive until
    // the signal comes. The worker is held weakly, so a play that has not ended does not keep it
    // alive.
    auto holder = std::make_shared<std::optional<rt::OneshotReceiver<std::monostate>>>(std::move(over));
    std::weak_ptr<Worker> weak = shared_from_this();
    auto fired = std::make_shared<std::once_flag>();
    (*holder)->set_waker([weak, holder, fired, s, play] {
      // Guards against a second wake-up, which would queue the same release twice.
      std::call_once(*fired, [&] {
        if (auto self = weak.lock()) self->push(Ended{s.url, s.password, play});
        holder->reset();  // breaks the receiver-waker cycle; the running waker is a copy
      });
    });
  }

  asio::awaitable<void> release_play(const Ended& e) {
    RevertList list;
    {
      std::lock_guard g(tables_->mu);
      auto it = tables_->plays.find(e.play);
      // `revert_everything` may have cleared the play already; its number is not given out again,
      // so a late signal cannot release another play's claims.
      if (it == tables_->plays.end()) co_return;
      std::vector<Target> claimed = std::move(it->second);
      tables_->plays.erase(it);
      for (auto t = claimed.rbegin(); t != claimed.rend(); ++t) {
        auto entry = tables_->targets.find(*t);
        if (entry == tables_->targets.end()) continue;
        // A play that showed and then hid one item claimed it twice: the first pass lowers 2 to 1,
        // the second takes the entry out and lists the state from before both changes.
        if (entry->second.claims > 1) {
          --entry->second.claims;
          continue;
        }
        list.emplace_back(entry->first, entry->second.prior);
        tables_->targets.erase(entry);
      }
    }
    // The lock ends with the block above, so it is not held while the coroutine waits for OBS.
    const ObsSettings settings{e.url, e.password};
    co_await restore(settings, list);
  }

  asio::awaitable<void> revert_everything(const RevertAll& r) {
    RevertList list;
    {
      std::lock_guard g(tables_->mu);
      for (auto play = tables_->plays.rbegin(); play != tables_->plays.rend(); ++play) {
        for (auto t = play->second.rbegin(); t != play->second.rend(); ++t) {
          // Counts are ignored here. The first claim met removes the entry, so a target shared by
          // several plays is listed once; going backwards undoes the newest changes first.
          auto entry = tables_->targets.find(*t);
          if (entry == tables_->targets.end()) continue;
          list.emplace_back(entry->first, entry->second.prior);
          tables_->targets.erase(entry);
        }
      }
      // Play-end signals that arrive later find no play and do nothing.
      tables_->plays.clear();
      tables_->targets.clear();
    }
    const ObsSettings settings{r.url, r.password};
    co_await restore(settings, list);
  }

  // An empty list opens no connection. The entries have left the tables by now, so a revert that
  // fails or runs out of time is logged and not tried again.
  asio::awaitable<void> restore(const ObsSettings& settings, const RevertList& list) {
    if (list.empty()) co_return;
    rt::Runtime& runtime = runtime_;
    Work<bool> work = [&runtime, settings, list]() -> asio::awaitable<Result<bool>> {
      co_return co_await revert_actions(runtime, settings, list);
    };
    const Error expiry = timeout_error(timings_.operation);
    auto done = co_await time_limit<bool>(timings_.operation, work, expiry);
    if (!done) log::warn("obs", "OBS revert failed: {}", done.error().display());
  }

  rt::Runtime& runtime_;
  ObsTimings timings_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer wake_;
  std::deque<Request> queue_;
  std::once_flag started_;
  // Shared so that an abandoned run can still record a claim without reaching into the worker.
  std::shared_ptr<Tables> tables_ = std::make_shared<Tables>();
};

}  // namespace

// The shared_ptr is required by `shared_from_this`; no coroutine runs until the first request.
std::shared_ptr<engine::ObsActionQueue> make_obs_action_queue(rt::Runtime& runtime, ObsTimings timings) {
  return std::make_shared<Worker>(runtime, timings);
}

}  // namespace qb::obs
