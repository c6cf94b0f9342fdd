#include "devices/watcher.hpp"

#include <algorithm>
#include <mutex>

#include "ids/ids.hpp"
#include "log/log.hpp"

namespace qb::devices {
namespace {

class Watcher final : public DeviceWatch, public std::enable_shared_from_this<Watcher> {
 public:
  explicit Watcher(WatcherOptions o) : o_(std::move(o)) {
    if (!o_.timers) o_.timers = &o_.runtime->timers();
    if (!o_.below) o_.below = [](std::uint64_t n) { return ids::random_below(n); };
  }

  void stop() override {
    std::unique_lock lk(mu_);
    if (ended_) return;
    o_.on_end = nullptr;
    auto timer = std::move(tick_timer_);
    end(lk);
    timer.cancel();
  }

  // The layer's own thread tells of a change: listed again at once (a listing under way is
  // followed by one more, so a burst of changes costs two listings).
  void device_change() {
    {
      std::lock_guard g(mu_);
      tick_due_ = true;
    }
    pump();
  }

  void start() {
    auto self = shared_from_this();
    std::weak_ptr<Watcher> weak = self;
    auto watch = o_.layer->watch([rt = o_.runtime, weak] {
      rt->post([weak] {
        if (auto w = weak.lock()) w->device_change();
      });
    });
    {
      std::lock_guard g(mu_);
      watch_ = std::move(watch);
      tick_due_ = true;  // the first tick is immediate
    }
    o_.settings->set_waker([self] { self->o_.runtime->post([self] { self->pump(); }); });
    o_.runtime->post([self] { self->pump(); });
  }

 private:
  void pump() {
    std::unique_lock lk(mu_);
    while (!busy_ && !ended_) {
      bool changed = o_.settings->changed();
      bool tick = tick_due_;
      if (!changed && !tick && o_.settings->closed()) return end(lk);
      if (!changed && !tick) return;
      if (changed && tick) (o_.below(2) == 0 ? tick : changed) = false;
      if (changed) {
        (void)o_.settings->take();  // no new listing: the devices are judged again
        settle(outputs_, inputs_, former_);
        continue;
      }
      tick_due_ = false;
      DeviceSettings now = o_.settings->take();
      busy_ = true;
      auto self = shared_from_this();
      o_.runtime->spawn_blocking([self, include_inputs = now.voice_enabled, saved = std::move(now.server_names)] {
        Result<DeviceLists> lists = fail(std::string());
        FormerNames former;
        bool threw = false;
        try {
          note_saved_server_names(saved);
          lists = enumerate_devices(*self->o_.layer, include_inputs, &former);
        } catch (const std::exception& e) {
          lists = fail(std::string("device enumeration failed: ") + e.what());
          threw = true;
        }
        self->o_.runtime->post([self, lists = std::move(lists), former = std::move(former), threw] {
          self->listed(lists, former, threw);
        });
      });
    }
  }

  // A failed listing is no listing: the devices stay as last listed and, while the sound server
  // cannot be listed, the status says it is away; a play on them then waits a moment for its
  // return instead of being refused with every device "missing".
  void listed(const Result<DeviceLists>& lists, const FormerNames& former, bool threw) {
    {
      std::lock_guard g(mu_);
      busy_ = false;
      if (ended_) return;
      std::optional<std::string> failure;
      if (!lists) failure = lists.error().display();
      if (lists) {
        if (away_) log::info("devices", "devices: the sound server is back");
        else if (last_failure_) log::info("devices", "devices: listing works again");
        away_ = false;
        settle(lists->outputs, lists->inputs, former);
      } else if (threw) {
        if (failure != last_failure_) log::warn("devices", "{}", *failure);
        settle(outputs_, inputs_, former_);
      } else {
        // Told once per absence: a server that stays away fails every listing, often in new words.
        if (!away_) log::warn("devices", "devices: the sound server is away, its devices kept as listed: {}", *failure);
        away_ = true;
        settle(outputs_, inputs_, former_);
      }
      last_failure_ = failure;
      auto self = shared_from_this();
      // A listing a notice brought on comes before the tick: that tick is moved, not added.
      tick_timer_.cancel();
      tick_timer_ = o_.timers->after(o_.period, [self] {
        {
          std::lock_guard g2(self->mu_);
          self->tick_due_ = true;
        }
        self->o_.runtime->post([self] { self->pump(); });
      });
    }
    pump();
  }

  // Judges the configured devices against the lists and publishes when anything changed.
  void settle(std::vector<AudioDevice> outputs, std::vector<AudioDevice> inputs, FormerNames former) {
    const DeviceSettings settings = o_.settings->current();
    auto missing = find_missing_devices(outputs, inputs, settings, former);
    // Away, a server tells nothing of its devices: only what was missing before stays missing (a
    // device chosen meanwhile is judged at its return).
    if (away_)
      std::erase_if(missing, [&](const std::string& n) {
        return std::find(missing_.begin(), missing_.end(), n) == missing_.end();
      });
    former_ = std::move(former);
    if (o_.open_ahead) o_.open_ahead(devices_cards_play_on(outputs, missing, settings));
    if (o_.save_server_names) {
      auto names = chosen_server_names(settings, former_);
      if (names != settings.server_names && names != asked_to_save_) {
        asked_to_save_ = names;
        o_.save_server_names(std::move(names));
      }
    }
    if (outputs == outputs_ && inputs == inputs_ && missing == missing_ && away_ == published_away_) return;
    outputs_ = std::move(outputs);
    inputs_ = std::move(inputs);
    missing_ = std::move(missing);
    published_away_ = away_;
    o_.publish(DeviceList{outputs_, inputs_, missing_, away_});
  }

  void end(std::unique_lock<std::mutex>& lk) {
    ended_ = true;
    auto on_end = std::move(o_.on_end);
    auto watch = std::move(watch_);
    lk.unlock();
    watch.reset();
    o_.settings->set_waker(nullptr);  // lets this watcher go
    if (on_end) on_end();
  }

  WatcherOptions o_;
  std::mutex mu_;
  bool tick_due_ = false;
  bool busy_ = false;
  bool ended_ = false;
  rt::TimerHandle tick_timer_;
  std::shared_ptr<void> watch_;  // the layer's change notices
  std::optional<std::string> last_failure_;
  bool away_ = false;            // the last listing failed: the sound server is away
  bool published_away_ = false;  // as the status has it
  std::vector<AudioDevice> outputs_, inputs_;
  FormerNames former_;
  std::vector<std::string> missing_;
  std::vector<ServerName> asked_to_save_;
};

}  // namespace

std::shared_ptr<DeviceWatch> watch_devices(WatcherOptions options) {
  auto w = std::make_shared<Watcher>(std::move(options));
  w->start();
  return w;
}

}  // namespace qb::devices
