/*
 * Takes alert jobs off a queue one at a time, builds the item to play, hands it to the engine and
 * reports the result to the service. An alert moves through begin, prepare, attempt, succeed and
 * watch, and can leave for answer at several of these points; answer then pulls the next job. The
 * alert in progress lives in work_, and each step runs through one serial queue, so steps need no
 * lock for it. State shared with the rest of the service sits in LiveService behind separate
 * mutexes.
 */
#include "live/player.hpp"

#include <fmt/format.h>

#include "engine/money.hpp"
#include "json/write.hpp"
#include "live/caption.hpp"
#include "live/messages.hpp"
#include "log/log.hpp"
#include "runtime/serial.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"
#include "text/text.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::live {

namespace {

// Skip sends the service nothing, but answer() still takes a current job out of queued_alerts.
enum class Answer { Ack, Fail, Skip };
struct Outcome {
  Answer kind = Answer::Skip;
  std::string text;  // the voice of an Ack, the reason of a Fail
};

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

Result<Item> build_tip_alert_item(const Tip& tip, const std::optional<Item>& card, std::string_view alert_text) {
  Item item;
  if (card) {
    item = *card;
  } else {
    // Only a real card tip fails here. A test tip, or a tip of another kind, goes on with the
    // fallback item.
    if ((tip.kind.empty() || tip.kind == "meme") && !tip.test) return fail("item missing");
    item = default_item();
    item.id = "trune-fallback";
    item.name = "Quibbet tip";
  }
  TextSpec text;
  // The placeholders stay in the template as text; only a blank message removes its part.
  text.template_text = tip_alert_template("{user}", "{amount}", is_blank(alert_text) ? "" : "{message}");
  // The card's style has to be read before the next statement replaces its whole text.
  text.style = item.text ? item.text->style : "caption";
  item.text = std::move(text);
  return item;
}

std::string write_tip_alert_event(std::uint64_t seq, const Tip& tip, bool item_missing, bool tts) {
  std::string out;
  auto w = json::TextWriter::compact(out);
  w.begin_object();
  w.key("seq");
  w.u64(seq);
  w.key("tip");
  write_tip(w, tip);
  w.key("caption");
  w.string(format_tip_caption(tip.name, tip.amount, tip.currency));
  w.key("itemMissing");
  w.boolean(item_missing);
  w.key("tts");
  w.boolean(tts);
  w.end_object();
  return out;
}

// Must be owned by a shared_ptr before start() runs, because start() takes weak and shared
// references to itself.
class AlertPlayer : public std::enable_shared_from_this<AlertPlayer> {
 public:
  AlertPlayer(std::shared_ptr<LiveService> live, rt::QueueReceiver<AlertJob> jobs)
      : live_(std::move(live)), jobs_(std::move(jobs)) {}

  void start() {
    std::weak_ptr<AlertPlayer> weak = weak_from_this();
    // The waker holds a weak reference: the player owns the receiver, so a strong one could keep
    // both alive forever.
    jobs_.set_waker([weak] {
      if (auto p = weak.lock()) p->post([p] { p->next(); });
    });
    // Picks up jobs that were queued before the waker was in place.
    post([p = shared_from_this()] { p->next(); });
  }

 private:
  struct Work {
    AlertJob job;
    bool speak = false;
    bool item_missing = false;
    Item item;
    engine::TruneSource source;
    rt::Instant alert_start;
    rt::Instant wait_start;
    std::optional<std::string> play_id;
  };

  // Runs the steps one at a time, whichever thread (a timer, the job queue) asks: the asking
  // thread runs them unless another is already at it.
  void post(std::function<void()> step) { steps_->push(std::move(step)); }

  // A waiting timer does not keep the player alive. When it fires, the step goes through post(),
  // so it cannot run beside another step.
  void later(rt::Duration d, void (AlertPlayer::*step)()) {
    std::weak_ptr<AlertPlayer> weak = weak_from_this();
    live_->timers().after(d, [weak, step] {
      if (auto p = weak.lock()) p->post([p, step] { ((*p).*step)(); });
    });
  }

  LiveService& live() { return *live_; }
  AlertEngine& engine() { return *live_->ports().engine; }

  void next() {
    // A wake-up during an alert finds work_ set and does nothing, since answer() calls next()
    // itself. The loop repeats when begin() discards a stale job or finishes one at once.
    while (!work_) {
      auto got = jobs_.try_recv();
      auto* job = std::get_if<AlertJob>(&got);
      if (!job) return;  // empty, or closed: nothing more to do
      begin(std::move(*job));
    }
  }

  void begin(AlertJob job) {
    if (!alert_job_current(live(), job)) return;
    Work w;
    std::uint64_t seq = job.seq;
    w.job = std::move(job);
    bool replay;
    {
      std::lock_guard g(live().replay_mu);
      // The erase both tests and uses up the request, so one replay request lets one alert past
      // the history check.
      replay = live().replay_seqs.erase(seq) > 0;
    }
    // Has to be filled before any answer(), which moves the job out of it.
    work_ = std::move(w);
    {
      std::lock_guard g(live().dropped_mu);
      if (live().dropped_seqs.erase(seq)) return answer({Answer::Skip, {}});
    }
    if (!replay) {
      // The outer optional says whether the seq was handled before, the inner one which voice was
      // recorded. A handled seq without a voice is acknowledged as "skipped".
      std::optional<std::optional<std::string>> handled;
      {
        std::lock_guard g(live().history_mu);
        if (history_has(live().tip_history, seq)) handled = lookup_spoken_voice(live().tip_history, seq);
      }
      // The same answer the message handler gives for a handled seq.
      if (handled) return answer({Answer::Ack, handled->value_or("skipped")});
    }
    if (auto failed = prepare(); failed) return answer(std::move(*failed));
    work_->alert_start = live().clock().now();
    attempt();
  }

  // Decides the card, its text and its speech; a failure ends the alert.
  std::optional<Outcome> prepare() {
    // Returns nothing when work_ is ready to play, or the outcome that ends the alert.
    Work& w = *work_;
    const Tip& tip = w.job.tip;
    bool speech_on = store::store_get_settings(*live().ports().store).tips.trune_tts;
    // Speech needs the setting, the tip's own flag, a message that is not blank and one of the two
    // moderation words. A tip with an empty moderation is shown but stays silent.
    auto speaks = [&](std::string_view alert_text) {
      return speech_on && tip.tts && !is_blank(alert_text) &&
             (tip.moderation == "approved" || tip.moderation == "clean");
    };
    std::string user = text::trim(tip.name);
    if (user.empty()) user = "Anonymous";
    auto source_with = [&](std::string_view alert_text) {
      std::string message = text::trim(alert_text);
      return engine::TruneSource{w.job.seq,
                                 user,
                                 tip.amount,
                                 tip.currency,
                                 message.empty() ? std::nullopt : std::optional<std::string>(message),
                                 tip.test};
    };

    if (tip.kind == "text") {
      w.speak = speaks(tip.text);
      w.source = source_with(tip.text);
      // The tip's own look wins; the stored card's look is used only when the tip has none.
      std::optional<Look> look = tip.look;
      if (!look && !tip.item_id.empty())
        if (auto card = store::store_get_item(*live().ports().store, tip.item_id)) look = card->look;
      w.item =
          engine().text_alert(tip.style, tip.text, user, engine::format_minor_amount(tip.amount, tip.currency), look);
      if (!tip.item_id.empty()) w.item.id = tip.item_id;
      if (w.speak) w.item.tts = TtsSpec{"{message}", "", 1.0f};
      else w.item.tts.reset();
      return std::nullopt;
    }

    std::string alert_text = is_blank(tip.message) ? tip.text : tip.message;
    w.speak = speaks(alert_text);
    w.source = source_with(alert_text);
    std::optional<Item> card;
    bool known_kind = tip.kind.empty() || tip.kind == "meme";
    // An unknown kind is not looked up, even if its item_id matches a stored card, so it takes the
    // missing path below.
    if (known_kind) card = store::store_get_item(*live().ports().store, tip.item_id);
    if (!card) {
      std::string detail = known_kind ? "item missing" : fmt::format("unknown alert kind {}", tip.kind);
      // Logged as an error even when the fallback item then plays. For a missing "meme" card, a
      // test tip plays the fallback with item_missing set, while a real tip ends in Fail.
      engine().record_log(engine::PlayLogEntry{live().now_ms(), tip.item_id, "", w.source, "error", std::move(detail)});
      w.item_missing = true;
    }
    auto item = build_tip_alert_item(tip, card, alert_text);
    if (!item) return Outcome{Answer::Fail, "item missing"};
    w.item = std::move(*item);
    if (w.speak) {
      // The card contributes its voice and volume only; the spoken template is always the message.
      TtsSpec own = card && card->tts ? *card->tts : TtsSpec{};
      w.item.tts = TtsSpec{"{message}", card && card->tts ? own.voice : "", card && card->tts ? own.volume : 1.0f};
    } else {
      w.item.tts.reset();
    }
    return std::nullopt;
  }

  void attempt() {
    Work& w = *work_;
    if (!alert_job_current(live(), w.job)) return answer({Answer::Skip, {}});
    // The window counts from alert_start, which begin() sets once, so all retries share one limit.
    bool may_retry = rt::saturating_elapsed(w.alert_start, live().clock().now()) < live().timings().offline_limit;
    engine::PlayResult r = engine().request_play(w.item, w.source, may_retry);
    // A "queued" result may carry no play id. It still counts as success, and succeed() then
    // acknowledges it without watching.
    if (r.play_id || r.outcome == "queued") {
      w.play_id = r.play_id;
      return succeed();
    }
    if (r.outcome == "offline" && may_retry)
      return later(live().timings().offline_retry, &AlertPlayer::after_offline_pause);
    log::warn("live", "live: tip seq {} did not play: {}", w.job.seq, r.outcome);
    // An "offline" result past the window ends here too. Without a detail the reason is "offline";
    // with detail "no window" it is "offline: no window".
    answer({Answer::Fail, r.detail.empty() ? r.outcome : fmt::format("{}: {}", r.outcome, r.detail)});
  }

  void after_offline_pause() {
    bool dropped;
    {
      // The alert may have been dropped during the pause. The lock ends before answer() is called,
      // because answer() can begin the next alert, which takes dropped_mu again.
      std::lock_guard g(live().dropped_mu);
      dropped = live().dropped_seqs.erase(work_->job.seq) > 0;
    }
    if (dropped) return answer({Answer::Skip, {}});
    attempt();
  }

  void succeed() {
    Work& w = *work_;
    mark_alert_played(live());
    if (live().ports().events)
      (void)live().ports().events->emit("tip-alert",
                                        write_tip_alert_event(w.job.seq, w.job.tip, w.item_missing, w.speak));
    if (!w.play_id) return answer({Answer::Ack, "skipped"});
    {
      std::lock_guard g(live().current_mu);
      live().current_alert = LiveService::CurrentAlert{w.job.seq, w.play_id};
    }
    // Taken after the play was accepted, so time spent on offline retries does not shorten
    // play_wait.
    w.wait_start = live().clock().now();
    watch();
  }

  void watch() {
    Work& w = *work_;
    // A play still running when play_wait has passed counts as over and is acknowledged; it is not
    // stopped.
    bool over = !engine().is_playing(*w.play_id) ||
                rt::saturating_elapsed(w.wait_start, live().clock().now()) >= live().timings().play_wait;
    if (!over) {
      if (!alert_job_current(live(), w.job)) {
        engine().stop_live_plays(w.play_id);
        return answer({Answer::Skip, {}});
      }
      return later(live().timings().play_poll, &AlertPlayer::watch);
    }
    // The engine is asked for the spoken result only if speech was wanted.
    bool spoken = w.speak && engine().take_play_answer(*w.play_id);
    answer({Answer::Ack, spoken ? "spoken" : "skipped"});
  }

  void answer(Outcome outcome) {
    // Emptying work_ first is what lets next() at the end accept another job.
    Work w = std::move(*work_);
    work_.reset();
    {
      // One hold of stop_mu covers the check and everything that depends on it. A job that is no
      // longer current sends nothing and changes no shared state.
      std::lock_guard stop(live().stop_mu);
      if (alert_job_current(live(), w.job)) {
        if (outcome.kind == Answer::Ack) {
          live_send(live(), client::Ack{w.job.seq, outcome.text});
          {
            std::lock_guard g(live().history_mu);
            // begin() reads this entry to acknowledge a repeated seq without playing it again. A
            // Fail writes none here.
            save_tip_history(
                live().tip_history, w.job.seq, outcome.text,
                [files = live().files](const std::filesystem::path& p, std::string bytes, std::string failure) {
                  files->save(p, std::move(bytes), std::move(failure));
                });
          }
          if (live().ports().widgets) live().ports().widgets->refresh_wakeup().notify_one();
        } else if (outcome.kind == Answer::Fail) {
          live_send(live(), client::Fail{w.job.seq, outcome.text});
        }
        {
          std::lock_guard g(live().queued_mu);
          live().queued_alerts.erase(w.job.seq);
        }
        std::lock_guard g(live().current_mu);
        live().current_alert.play_id.reset();
      }
    }
    // Runs after stop_mu is released, since the next job may reach answer() and lock it again.
    next();
  }

  std::shared_ptr<LiveService> live_;
  rt::QueueReceiver<AlertJob> jobs_;
  std::optional<Work> work_;
  std::shared_ptr<rt::SerialQueue> steps_ = std::make_shared<rt::SerialQueue>([](std::function<void()> run) { run(); });
};

std::shared_ptr<AlertPlayer> run_alert_player(std::shared_ptr<LiveService> live, rt::QueueReceiver<AlertJob> jobs) {
  auto p = std::make_shared<AlertPlayer>(std::move(live), std::move(jobs));
  p->start();
  return p;
}

}  // namespace qb::live
