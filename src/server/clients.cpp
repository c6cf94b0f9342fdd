// The page registries and what the server does with each overlay reply.

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "error/overload.hpp"
#include "ids/ids.hpp"
#include "log/log.hpp"
#include "server/context.hpp"
#include "server/socket_task.hpp"

namespace qb::server {

namespace {

// A higher rank is worse. Any text other than the two known states, including the "unavailable" a
// page starts with, ranks 2.
int audio_rank(const std::string& state) {
  if (state == "running") return 0;
  if (state == "suspended") return 1;
  return 2;
}

}  // namespace

// Picks the worst state: "running" with "suspended" gives "suspended". Starting at rank -1 lets
// the first entry be taken whatever it is, and an empty list gives none.
std::optional<std::string> summarize_overlay_audio(const std::vector<std::string>& states) {
  const std::string* worst = nullptr;
  int worst_rank = -1;
  for (const auto& state : states) {
    int rank = audio_rank(state);
    if (rank >= worst_rank) {  // equal ranks: the id that sorts last wins
      worst_rank = rank;
      worst = &state;
    }
  }
  if (!worst) return std::nullopt;
  return *worst;
}

// The caller holds mu_. The map's order puts the states in order of client id, which is what
// summarize_overlay_audio's tie rule counts on.
void OverlayClients::publish_locked(ServerServices& services) {
  std::vector<std::string> states;
  states.reserve(entries_.size());
  for (const auto& [id, page] : entries_) states.push_back(page.audio);
  services.status_set_overlay_clients(states);
}

PageMarks PagePlaces::newcomer(const PageStanding& standing, std::uint64_t life, rt::Instant now) const {
  // Taken for a page cut just before coming back; one that makes room itself is not.
  const bool bottom = last_cut_ && rt::saturating_elapsed(*last_cut_, now) < standing.comeback;
  return PageMarks{life, now, false, bottom, {}};
}

// Only chooses, in two passes: first sockets that left a ping unanswered, then the lowest rank
// among the pages allowed to go. The result is an index into `pages`; the caller removes that page
// and reports it through cut().
std::optional<std::size_t> PagePlaces::giving_way(const std::vector<const PageMarks*>& pages,
                                                  const PageStanding& standing, rt::Instant now) {
  std::optional<std::size_t> victim;
  std::shared_ptr<SocketSession> victim_session;
  // A page that answers no ping has gone, whatever it once played.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto session = pages[i]->session.lock();
    if (!session || !session->unanswered(now)) continue;
    // The best session so far is held by a shared_ptr, so it can still be compared if its socket
    // ends during the loop.
    if (!victim_session || session->last_seen() < victim_session->last_seen()) {
      victim = i;
      victim_session = std::move(session);
    }
  }
  if (victim) return victim;
  // Pages cut for newcomers within the last second. Past the limit only a comeback gives way,
  // even within its grace, so a program that keeps pushing out its own sockets costs itself its
  // places, never the pages that were there before it; with no comeback the newcomer is refused.
  while (!cuts_.empty() && rt::saturating_elapsed(cuts_.front(), now) >= std::chrono::seconds(1)) cuts_.pop_front();
  // With a limit of 4, four recorded cuts less than a second old make this true. With a limit of 0
  // it is true from the start, so in the second pass only comebacks can go.
  const bool churning = cuts_.size() >= standing.churn_limit;
  // Two separate protections: hello_grace covers a fresh page that is no comeback, join_grace one
  // that has spoken. A comeback therefore has no grace until it speaks.
  auto graced = [&](const PageMarks& p) {
    if (churning) return false;
    const rt::Duration age = rt::saturating_elapsed(p.joined_at, now);
    return (!p.bottom && age < standing.hello_grace) || (p.spoke && age < standing.join_grace);
  };
  // Tuples compare left to right and false sorts before true, so the smallest goes first. A silent
  // page with life 9 goes before one that spoke with life 2; life decides only when both flags are
  // equal.
  auto rank = [](const PageMarks& p) { return std::tuple(p.spoke, !p.bottom, p.life); };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageMarks& p = *pages[i];
    if (p.session.expired()) continue;  // its upgrade is still under way
    if ((churning && !p.bottom) || graced(p)) continue;
    if (!victim || rank(p) < rank(*pages[*victim])) victim = i;
  }
  return victim;
}

void PagePlaces::cut(const PageMarks& gone, const PageStanding& standing, rt::Instant now) {
  // Set before the early return, so cutting a comeback also restarts the window in which the next
  // newcomer is placed at the bottom.
  last_cut_ = now;
  // A comeback pushed out is the churn of whoever keeps coming back, not a page lost.
  if (gone.bottom) return;
  // The oldest times are dropped beyond the limit, since the churn test only asks whether the
  // limit is reached.
  cuts_.push_back(now);
  while (cuts_.size() > std::max<std::size_t>(standing.churn_limit, 1)) cuts_.pop_front();
}

OverlayClients::Outcome OverlayClients::add(const std::string& id, std::size_t limit, const PageStanding& standing,
                                            const rt::Clock& clock, ServerServices& services) {
  const rt::Instant now = clock.now();
  std::lock_guard g(mu_);
  PageMarks marks = places_.newcomer(standing, ++order_, now);
  Outcome outcome;
  if (entries_.size() >= limit) {
    // The two vectors run in parallel, so the index from giving_way leads back to the map entry to
    // erase. Both stay valid because the lock is held throughout.
    std::vector<std::map<std::string, Page>::iterator> its;
    std::vector<const PageMarks*> pages;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      its.push_back(it);
      pages.push_back(&it->second.marks);
    }
    const auto at = places_.giving_way(pages, standing, now);
    if (!at) return {Added::Full, {}};
    auto victim = its[*at];
    // The session may have ended since it was chosen, so the lock is tested again.
    if (auto session = victim->second.marks.session.lock()) session->cut_soon();
    // The id is copied and the marks are handed to cut() before the erase, which destroys both.
    outcome = {Added::PushedOut, victim->first};
    places_.cut(victim->second.marks, standing, now);
    entries_.erase(victim);
  }
  entries_.emplace(id, Page{"unavailable", std::move(marks)});
  // One publication covers the page that left and the one that joined; a refused newcomer changes
  // no entry and publishes nothing.
  publish_locked(services);
  return outcome;
}

bool OverlayClients::set_session(const std::string& id, std::weak_ptr<SocketSession> session) {
  std::lock_guard g(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.marks.session = std::move(session);
  return true;
}

void OverlayClients::set_audio_state(const std::string& id, std::string state, ServerServices& services) {
  std::lock_guard g(mu_);
  // A page that gave way stays out of the count while its socket ends.
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.audio = std::move(state);
  publish_locked(services);
}

void OverlayClients::spoke(const std::string& id) {
  std::lock_guard g(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.marks.spoke = true;
}

// Draws on the counter that newcomers use: a page that joined as 3 and answers when the counter
// stands at 8 gets 9, which makes it the freshest.
void OverlayClients::answered_play(const std::string& id) {
  std::lock_guard g(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.marks.life = ++order_;
}

bool OverlayClients::registered(const std::string& id) {
  std::lock_guard g(mu_);
  return entries_.contains(id);
}

void OverlayClients::remove(const std::string& id, ServerServices& services) {
  std::lock_guard g(mu_);
  // A page pushed out earlier is no longer in the map, so its late removal does not publish again.
  if (entries_.erase(id) == 0) return;
  publish_locked(services);
}

std::optional<std::uint64_t> WidgetPages::add(std::size_t limit, const PageStanding& standing, const rt::Clock& clock) {
  const rt::Instant now = clock.now();
  std::lock_guard g(mu_);
  const std::uint64_t id = ++next_id_;
  PageMarks marks = places_.newcomer(standing, id, now);
  if (pages_.size() >= limit) {
    std::vector<std::map<std::uint64_t, PageMarks>::iterator> its;
    std::vector<const PageMarks*> pages;
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      its.push_back(it);
      pages.push_back(&it->second);
    }
    // Chosen before the probes below go out, so those probes can only influence a later newcomer's
    // turn.
    const auto at = places_.giving_way(pages, standing, now);
    // Quiet pages are asked whether they are still there: one gone without a word goes first
    // for the next newcomer.
    for (const auto* p : pages)
      if (auto session = p->session.lock()) session->probe_if_quiet(now);
    // A refusal leaves the registry as it was, though the probes have been sent.
    if (!at) return std::nullopt;
    if (auto session = its[*at]->second.session.lock()) session->cut_soon();
    places_.cut(its[*at]->second, standing, now);
    pages_.erase(its[*at]);
  }
  pages_.emplace(id, std::move(marks));
  return id;
}

void WidgetPages::remove(std::uint64_t id) {
  std::lock_guard g(mu_);
  pages_.erase(id);
}

bool WidgetPages::set_session(std::uint64_t id, std::weak_ptr<SocketSession> session) {
  std::lock_guard g(mu_);
  auto it = pages_.find(id);
  if (it == pages_.end()) return false;
  it->second.session = std::move(session);
  return true;
}

void WidgetPages::spoke(std::uint64_t id) {
  std::lock_guard g(mu_);
  if (auto it = pages_.find(id); it != pages_.end()) it->second.spoke = true;
}

// Takes the place first and opens the page's play keys only once admitted, so a refusal has
// nothing to undo.
std::unique_ptr<OverlayClientRegistration> register_overlay_client(const std::shared_ptr<ServerContext>& ctx) {
  std::string id = ids::uuid_v4();
  const auto outcome = ctx->clients.add(id, ctx->options.max_overlay_clients, ctx->options.page_standing,
                                        *ctx->options.clock, ctx->services());
  if (outcome.added == OverlayClients::Added::Full) return nullptr;
  ctx->play_keys.open_socket(id);
  if (outcome.added == OverlayClients::Added::PushedOut) {
    // Its media lane closes with its place, before its socket has ended.
    ctx->play_keys.forget_socket(outcome.gone);
    // The log line is limited by admit(); the count it returns stands for the events since the
    // last line.
    if (auto line = ctx->pushed_out_lines.admit())
      log::info("server",
                "{} overlay pages open: the quietest past its grace gave way to a new one ({} since "
                "the last line)",
                ctx->options.max_overlay_clients, line->events);
  }
  ctx->services().analytics_record("obs.connected", R"({"mode":"browserSource"})");
  // From here the registration's destructor undoes both the place and the play keys.
  return std::make_unique<OverlayClientRegistration>(ctx, std::move(id));
}

// Runs for pushed-out pages too: remove() then finds no entry, and the play keys are told to
// forget the same id a second time.
OverlayClientRegistration::~OverlayClientRegistration() {
  ctx_->clients.remove(id_, ctx_->services());
  ctx_->play_keys.forget_socket(id_);
}

// Reads the text first, so an unreadable reply neither marks the page as having spoken nor reaches
// the engine. Of the readable replies only a hello is answered, with the stage settings current at
// that moment.
std::optional<OverlayMessage> handle_overlay_reply(ServerContext& ctx, const OverlayClientRegistration& reg,
                                                   std::string_view text) {
  auto reply = overlay::read_overlay_reply(text);
  if (!reply) {
    if (auto line = ctx.reply_lines.admit()) {
      if (line->events > 1)
        log::warn("server", "unreadable overlay reply: {} ({} since the last line)", reply.error().display(),
                  line->events);
      else log::warn("server", "unreadable overlay reply: {}", reply.error().display());
    }
    return std::nullopt;
  }
  ctx.clients.spoke(reg.id());
  using Answer = std::optional<OverlayMessage>;
  return std::visit(Overload{[&](const ReplyHello&) -> Answer { return OverlayMessage{ctx.settings->current().stage}; },
                             [&](const ReplyEnded& ended) -> Answer {
                               // first_answer decides only whether the page's sign of life is
                               // renewed; the end of the play is passed on in either case.
                               if (ctx.play_keys.first_answer(ended.play_id, reg.id()))
                                 ctx.clients.answered_play(reg.id());
                               ctx.plays().play_ended(ended.play_id);
                               return std::nullopt;
                             },
                             [&](const ReplyPlayed& played) -> Answer {
                               // As with an ended play, the waiter is told whether or not this
                               // counted as a first answer.
                               if (ctx.play_keys.first_answer(played.play_id, reg.id()))
                                 ctx.clients.answered_play(reg.id());
                               ctx.plays().answer_play_waiter(played.play_id, played.audio, played.obs);
                               return std::nullopt;
                             },
                             [&](const ReplyAudioState& state) -> Answer {
                               ctx.clients.set_audio_state(reg.id(), state.state, ctx.services());
                               return std::nullopt;
                             }},
                    *reply);
}

}  // namespace qb::server
