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

// With every place taken a stale page gives way to the newcomer (see page_giving_way): stale
// pages must not lock out the streamer's real one. With the registry locked, on the network
// thread the sockets run on.
bool make_room_locked(ServerContext& ctx) {
  std::vector<std::shared_ptr<SocketSession>> pages;
  for (const auto& [id, weak] : ctx.clients.sessions)
    if (auto session = weak.lock()) pages.push_back(std::move(session));
  auto victim = page_giving_way(pages, *ctx.options.clock);
  if (!victim) return false;
  for (auto it = ctx.clients.sessions.begin(); it != ctx.clients.sessions.end(); ++it) {
    if (it->second.lock() != victim) continue;
    ctx.clients.entries.erase(it->first);
    ctx.clients.sessions.erase(it);
    break;
  }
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
      else log::warn("server", "unreadable overlay reply: {}", reply.error().display());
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
