#pragma once
// The frame both socket tasks (overlay and widget pages) share: the page's frames are read beside
// a loop that takes, on every turn, the first source with something to do, polled in a new random
// order so none has priority, and handles it whole (an awaited send included) before the next;
// the page going or the instance stopping end it like a source can. Internal; heavy (Beast).

#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/context.hpp"
#include "server/routes.hpp"
#include "server/signal.hpp"
#include "server/widgets.hpp"
#include "server/ws_stream.hpp"

namespace qb::server {

// What a source did on its turn.
enum class Turn { Idle, Handled, End };

class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  using Source = std::function<asio::awaitable<Turn>()>;
  // Called on the task's strand with each frame the page sends, until the task ends.
  using FrameHandler = std::function<void(const boost::beast::flat_buffer& frame)>;

  SocketSession(std::unique_ptr<OverlaySocketStream> stream, asio::any_io_executor executor,
                rt::WatchReceiver<bool> stop);
  // Wakes the loop; for the receivers a task subscribes.
  rt::Waker waker() { return wake_->waker(); }
  void notify() { wake_->notify(); }
  // Whether the caller runs on the task's own thread.
  bool on_own_thread() const;
  // On the task's thread: the loop waits with nothing to do and no frame on its way, so a
  // source's message may go out from the caller at once rather than on the loop's next turn.
  bool idle() const { return !finished_ && !writing_ && wake_->idle(); }
  // On the task's thread, when idle(): starts sending `text`; the loop takes its next turn once
  // the frame has gone, and a failed send ends the task as a page gone would.
  void send_now(std::string text);
  boost::beast::websocket::stream<boost::beast::tcp_stream>& ws() { return stream_->ws; }

  // When the page last sent a frame (a pong included); with keep_alive() only.
  std::optional<rt::Instant> last_seen() const {
    return keep_ ? std::optional<rt::Instant>(keep_->last_seen) : std::nullopt;
  }

  // Before run(): the page is pinged and dropped as `timings` say, on `clock` and `timers`;
  // `heard` (if any) runs on the task's thread for every frame the page sends.
  void keep_alive(const rt::Clock& clock, rt::Timers& timers, const SocketKeepAlive& timings,
                  std::function<void()> heard = {});

  // Pings the page (once the loop is free) to see whether it still answers, unless it was heard
  // within the answer time or a probe already waits. On the task's thread, as is the next.
  void probe_if_quiet(rt::Instant now);
  // Whether the page has not answered a probe within the answer time, or has missed a ping's answer.
  bool unanswered(rt::Instant now) const;

  // One text frame; false when the connection failed.
  asio::awaitable<bool> send_text(const std::string& text);
  // Reads the page's frames and runs the loop until a source ends it, the page goes or the
  // instance stops.
  asio::awaitable<void> run(FrameHandler on_frame, std::vector<Source> sources);
  // Drops the connection without a close frame: the page reconnects on its own.
  void drop();
  // Resets the connection: a waiting write fails and the loop ends as for a page gone. On the
  // task's thread; cut_soon() from any.
  void cut();
  void cut_soon();

 private:
  asio::awaitable<void> read_frames(FrameHandler on_frame);
  void heard();
  asio::awaitable<Turn> tick();
  // Arms the timer for the next ping after now.
  void schedule_tick();
  // Arms the one timer for the sooner of the next ping and the waiting write's deadline, replacing
  // one armed later (or always, with `replace`).
  void arm_timer(bool replace);
  void arm_at(rt::Instant at);
  // The timer fired: a write past its limit cuts the page, a ping comes due.
  void on_timer();
  // A write starts or ends; on the task's thread.
  void write_started();
  void write_ended() { --writes_; }

  // What the keep-alive's timer shares with the task.
  struct KeepAlive {
    const rt::Clock& clock;
    rt::Timers& timers;
    SocketKeepAlive timings;
    std::function<void()> heard;
    rt::Instant last_seen;  // on the task's thread, as is the rest
    rt::Instant next_tick;
    rt::TimerHandle timer;
    std::optional<rt::Instant> fires_at;  // when the armed timer fires; none: none armed
    std::uint64_t timer_generation = 0;
    bool due = true;                       // the first ping is due at once
    std::optional<rt::Instant> probed_at;  // a probe waits for its answer since then
  };

  std::unique_ptr<OverlaySocketStream> stream_;
  asio::any_io_executor executor_;
  std::shared_ptr<Signal> wake_;
  rt::WatchReceiver<bool> stop_;
  // On the task's strand.
  bool peer_gone_ = false;         // close frame, read error or end of stream
  bool finished_ = false;          // the loop has ended: frames read later are not handed on
  bool writing_ = false;           // a frame from send_now() is on its way
  bool running_ = false;           // run() has started its loop
  int writes_ = 0;                 // frames and pings on their way
  rt::Instant write_since_{};      // the oldest write on its way started then
  std::uint64_t write_spell_ = 0;  // counts the spells of writes, each from none on its way to none
  std::optional<KeepAlive> keep_;
};

}  // namespace qb::server
