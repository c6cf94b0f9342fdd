// The page registries and what the server does with each overlay reply.

#include <fmt/format.h>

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
  for (const auto& [id, state] : entries_) states.push_back(state);
  services.status_set_overlay_clients(states);
}

// With every place taken a stale page gives way to the newcomer (see page_giving_way): stale
// pages must not lock out the streamer's real one. On the network thread the sockets run on.
bool OverlayClients::make_room_locked(const rt::Clock& clock) {
  std::vector<std::shared_ptr<SocketSession>> pages;
  for (const auto& [id, weak] : sessions_)
    if (auto session = weak.lock()) pages.push_back(std::move(session));
  auto victim = page_giving_way(pages, clock);
  if (!victim) return false;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.lock() != victim) continue;
    entries_.erase(it->first);
    sessions_.erase(it);
    break;
  }
  victim->cut_soon();
  return true;
}

bool OverlayClients::add(const std::string& id, std::size_t limit, const rt::Clock& clock, ServerServices& services) {
  std::lock_guard g(mu_);
  if (entries_.size() >= limit && !make_room_locked(clock)) return false;
  entries_.emplace(id, "unavailable");
  publish_locked(services);
  return true;
}

void OverlayClients::set_session(const std::string& id, std::weak_ptr<SocketSession> session) {
  std::lock_guard g(mu_);
  sessions_[id] = std::move(session);
}

void OverlayClients::set_audio_state(const std::string& id, std::string state, ServerServices& services) {
  std::lock_guard g(mu_);
  entries_[id] = std::move(state);
  publish_locked(services);
}

void OverlayClients::remove(const std::string& id, ServerServices& services) {
  std::lock_guard g(mu_);
  entries_.erase(id);
  sessions_.erase(id);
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
  if (!ctx->clients.add(id, ctx->options.max_overlay_clients, *ctx->options.clock, ctx->services())) return nullptr;
  ctx->services().analytics_record("obs.connected", R"({"mode":"browserSource"})");
  return std::make_unique<OverlayClientRegistration>(ctx, std::move(id));
}

OverlayClientRegistration::~OverlayClientRegistration() { ctx_->clients.remove(id_, ctx_->services()); }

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
  using Answer = std::optional<OverlayMessage>;
  return std::visit(Overload{[&](const ReplyHello&) -> Answer { return OverlayMessage{ctx.settings->current().stage}; },
                             [&](const ReplyEnded& ended) -> Answer {
                               ctx.plays().play_ended(ended.play_id);
                               return std::nullopt;
                             },
                             [&](const ReplyPlayed& played) -> Answer {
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
