#pragma once
// The stream-state watcher: one connection to OBS for the life of the process that follows
// the streaming output, publishes `obsStreaming`, counts ended streams and hands stream starts
// and stops to the tip session.

#include <functional>
#include <memory>
#include <optional>

#include "error/error.hpp"
#include "json/value.hpp"
#include "obs/context.hpp"
#include "obs/stream_words.hpp"

namespace qb::obs {

// What the watcher needs of the tip session and the rating prompt; an empty hook does nothing.
struct StreamHooks {
  // The tip session's connection state is "online".
  std::function<bool()> live_online;
  // Asks the tip session to start (true) or end (false) the live session with the source
  // "obs"; `done` gets success or the tip session's error text ("offline", "timeout", ...).
  std::function<void(bool on, std::function<void(Status)> done)> start_on_stream;
  std::function<void()> count_stream_end;
};

// Extra rules for a refused notice: the tip service's own refusals back off instead of being
// asked again on every pass.
struct NoticeBackoff {
  rt::Duration first = std::chrono::seconds(10);
  rt::Duration max = std::chrono::minutes(5);
};

// Runs until the settings watch closes or the returned handle is dropped.
std::shared_ptr<void> spawn_obs_watch(ObsContext ctx, StreamHooks hooks, NoticeBackoff backoff = {});

}  // namespace qb::obs
