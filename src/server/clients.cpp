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

int audio_rank(const std::string& state) {
  if (state == "running") return 0;
  if (state == "suspended") return 1;
  return 2;
}

}  // namespace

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

void OverlayClients::publish_locked(ServerServices& services) {
  std::vector<std::string> states;
  states.reserve(entries_.size());
  for (const auto& [id, page] : entries_) states.push_back(page.audio);
  services.status_set_overlay_clients(states);
}

std::map<std::string, OverlayClients::Page>::iterator OverlayClients::giving_way_locked(const PageStanding& standing,
                                                                                        rt::Instant now) {
  auto victim = entries_.end();
  std::shared_ptr<SocketSession> victim_session;
  // A page that answers no ping has gone, whatever it once played.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    auto session = it->second.session.lock();
    if (!session || !session->unanswered(now)) continue;
    if (!victim_session || session->last_seen() < victim_session->last_seen()) {
      victim = it;
      victim_session = std::move(session);
    }
  }
  if (victim != entries_.end()) return victim;
  // A program cutting pages in a loop is refused rather than let the loop run.
  while (!cuts_.empty() && rt::saturating_elapsed(cuts_.front(), now) >= std::chrono::seconds(1)) cuts_.pop_front();
  if (cuts_.size() >= standing.churn_limit) return entries_.end();
  auto graced = [&](const Page& p) {
    const rt::Duration age = rt::saturating_elapsed(p.joined_at, now);
    return (!p.bottom && age < standing.hello_grace) || (p.spoke && age < standing.join_grace);
  };
  auto rank = [](const Page& p) { return std::tuple(p.spoke, !p.bottom, p.life); };
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.session.expired()) continue;  // its upgrade is still under way
    if (graced(it->second)) continue;
    if (victim == entries_.end() || rank(it->second) < rank(victim->second)) victim = it;
  }
  return victim;
}

OverlayClients::Outcome OverlayClients::add(const std::string& id, std::size_t limit, const PageStanding& standing,
                                            const rt::Clock& clock, ServerServices& services) {
  const rt::Instant now = clock.now();
  std::lock_guard g(mu_);
  // Taken for a page cut just before coming back; one that makes room itself is not.
  const bool bottom = !cuts_.empty() && rt::saturating_elapsed(cuts_.back(), now) < standing.comeback;
  Outcome outcome;
  if (entries_.size() >= limit) {
    auto victim = giving_way_locked(standing, now);
    if (victim == entries_.end()) return {Added::Full, {}};
    if (auto session = victim->second.session.lock()) session->cut_soon();
    outcome = {Added::PushedOut, victim->first};
    entries_.erase(victim);
    cuts_.push_back(now);
    while (cuts_.size() > std::max<std::size_t>(standing.churn_limit, 1)) cuts_.pop_front();
  }
  entries_.emplace(id, Page{"unavailable", ++order_, now, false, bottom, {}});
  publish_locked(services);
  return outcome;
}

bool OverlayClients::set_session(const std::string& id, std::weak_ptr<SocketSession> session) {
  std::lock_guard g(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.session = std::move(session);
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
  if (auto it = entries_.find(id); it != entries_.end()) it->second.spoke = true;
}

void OverlayClients::answered_play(const std::string& id) {
  std::lock_guard g(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.life = ++order_;
}

bool OverlayClients::registered(const std::string& id) {
  std::lock_guard g(mu_);
  return entries_.contains(id);
}

void OverlayClients::remove(const std::string& id, ServerServices& services) {
  std::lock_guard g(mu_);
  if (entries_.erase(id) == 0) return;
  publish_locked(services);
}

std::uint64_t WidgetPages::add(Share counted) {
  std::lock_guard g(mu_);
  const std::uint64_t id = ++next_id_;
  pages_[id] = Page{{}, std::move(counted)};
  return id;
}

void WidgetPages::remove(std::uint64_t id) {
  std::lock_guard g(mu_);
  pages_.erase(id);
}

void WidgetPages::set_session(std::uint64_t id, std::weak_ptr<SocketSession> session) {
  std::lock_guard g(mu_);
  if (auto it = pages_.find(id); it != pages_.end()) it->second.session = std::move(session);
}

std::vector<std::pair<std::shared_ptr<SocketSession>, WidgetPages::Share>> WidgetPages::running_counted() {
  std::vector<std::pair<std::shared_ptr<SocketSession>, Share>> out;
  std::lock_guard g(mu_);
  for (const auto& [id, page] : pages_)
    if (auto session = page.session.lock(); session && *page.counted)
      out.emplace_back(std::move(session), page.counted);
  return out;
}

std::unique_ptr<OverlayClientRegistration> register_overlay_client(const std::shared_ptr<ServerContext>& ctx) {
  std::string id = ids::uuid_v4();
  const auto outcome = ctx->clients.add(id, ctx->options.max_overlay_clients, ctx->options.page_standing,
                                        *ctx->options.clock, ctx->services());
  if (outcome.added == OverlayClients::Added::Full) return nullptr;
  if (outcome.added == OverlayClients::Added::PushedOut) {
    // Its media lane closes with its place, before its socket has ended.
    ctx->play_keys.forget_socket(outcome.gone);
    if (auto line = ctx->pushed_out_lines.admit())
      log::info("server",
                "{} overlay pages open: the quietest past its grace gave way to a new one ({} since "
                "the last line)",
                ctx->options.max_overlay_clients, line->events);
  }
  ctx->services().analytics_record("obs.connected", R"({"mode":"browserSource"})");
  return std::make_unique<OverlayClientRegistration>(ctx, std::move(id));
}

OverlayClientRegistration::~OverlayClientRegistration() {
  ctx_->clients.remove(id_, ctx_->services());
  ctx_->play_keys.forget_socket(id_);
}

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
                               if (ctx.play_keys.sent_to(ended.play_id, reg.id())) ctx.clients.answered_play(reg.id());
                               ctx.plays().play_ended(ended.play_id);
                               return std::nullopt;
                             },
                             [&](const ReplyPlayed& played) -> Answer {
                               if (ctx.play_keys.sent_to(played.play_id, reg.id())) ctx.clients.answered_play(reg.id());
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
