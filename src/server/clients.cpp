// The overlay client registry and what the server does with each overlay reply.

#include <fmt/format.h>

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

// Must be called with the registry locked: the registry lock is taken before the status lock.
void publish_locked(ServerContext& ctx) {
  std::vector<std::string> states;
  states.reserve(ctx.clients.entries.size());
  for (const auto& [id, state] : ctx.clients.entries) states.push_back(state);
  ctx.services().status_set_overlay_clients(states);
}

// With every place taken, the page silent longest gives way when it has missed a ping's answer
// (a live page answers each one): stale pages must not lock out the streamer's real one. With
// the registry locked, on the network thread the sockets run on.
bool make_room_locked(ServerContext& ctx) {
  const rt::Instant now = ctx.options.clock->now();
  std::string stalest;
  std::shared_ptr<SocketSession> victim;
  rt::Duration longest{0};
  for (const auto& [id, weak] : ctx.clients.sessions) {
    auto session = weak.lock();
    auto seen = session ? session->last_seen() : std::nullopt;
    if (!seen) continue;
    rt::Duration silent = rt::saturating_elapsed(*seen, now);
    if (silent > ctx.options.overlay_socket.ping_period && silent > longest) {
      longest = silent;
      stalest = id;
      victim = std::move(session);
    }
  }
  if (!victim) return false;
  ctx.clients.entries.erase(stalest);
  ctx.clients.sessions.erase(stalest);
  victim->cut_soon();
  return true;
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

std::unique_ptr<OverlayClientRegistration> register_overlay_client(const std::shared_ptr<ServerContext>& ctx) {
  std::string id = ids::uuid_v4();
  {
    std::lock_guard g(ctx->clients.mu);
    if (ctx->clients.entries.size() >= ctx->options.max_overlay_clients && !make_room_locked(*ctx)) return nullptr;
    ctx->clients.entries.emplace(id, "unavailable");
    publish_locked(*ctx);
  }
  ctx->services().analytics_record("obs.connected", R"({"mode":"browserSource"})");
  return std::make_unique<OverlayClientRegistration>(ctx, std::move(id));
}

OverlayClientRegistration::~OverlayClientRegistration() {
  std::lock_guard g(ctx_->clients.mu);
  ctx_->clients.entries.erase(id_);
  ctx_->clients.sessions.erase(id_);
  publish_locked(*ctx_);
}

std::optional<OverlayMessage> handle_overlay_reply(ServerContext& ctx, const OverlayClientRegistration& reg,
                                                   std::string_view text) {
  auto reply = overlay::read_overlay_reply(text);
  if (!reply) {
    if (auto line = ctx.reply_lines.admit()) {
      if (line->events > 1)
        log::warn("server", "unreadable overlay reply: {} ({} since the last line)", reply.error().display(),
                  line->events);
      else
        log::warn("server", "unreadable overlay reply: {}", reply.error().display());
    }
    return std::nullopt;
  }
  if (std::holds_alternative<ReplyHello>(*reply)) return OverlayMessage{ctx.settings->current().stage};
  if (auto* ended = std::get_if<ReplyEnded>(&*reply)) {
    ctx.services().play_ended(ended->play_id);
    return std::nullopt;
  }
  if (auto* played = std::get_if<ReplyPlayed>(&*reply)) {
    ctx.services().answer_play_waiter(played->play_id, played->audio, played->obs);
    return std::nullopt;
  }
  auto& state = std::get<ReplyAudioState>(*reply);
  std::lock_guard g(ctx.clients.mu);
  ctx.clients.entries[reg.id()] = state.state;
  publish_locked(ctx);
  return std::nullopt;
}

}  // namespace qb::server
