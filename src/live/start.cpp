/*
 * Starts the tip session's parts in a fixed order and gathers them in one handle that keeps them
 * alive. The connection comes last, so the alert player and the followers exist before messages
 * can arrive.
 */
#include "live/start.hpp"

#include "live/connection.hpp"
#include "live/player.hpp"
#include "live/rest.hpp"

namespace qb::live {

struct LiveTasks {
  std::shared_ptr<LiveService> live;
  std::shared_ptr<LiveFollowers> followers;
  std::shared_ptr<AlertPlayer> player;
  std::shared_ptr<WidgetsRefresher> widgets;
  std::shared_ptr<Supervisor> supervisor;
};

std::shared_ptr<LiveTasks> live_start(std::shared_ptr<LiveService> live, const std::function<void()>& spawn_obs_watch) {
  auto tasks = std::make_shared<LiveTasks>();
  tasks->live = live;
  tasks->followers = follow_library_and_settings(live);
  std::optional<rt::QueueReceiver<AlertJob>> jobs;
  {
    std::lock_guard g(live->alert_rx_mu);
    // The swap takes the receiver out of the service, so a second start finds none and runs no
    // second player.
    jobs.swap(live->alert_rx);
  }
  if (jobs) tasks->player = run_alert_player(live, std::move(*jobs));
  tasks->widgets = run_widgets_refresh(live);
  if (spawn_obs_watch) spawn_obs_watch();
  tasks->supervisor = run_live_connection(live);
  return tasks;
}

void stop(LiveTasks& tasks) {
  if (tasks.supervisor) stop_live_connection(*tasks.supervisor);
  if (tasks.live) tasks.live->files->flush();  // a handled tip stays handled after a restart
  tasks = LiveTasks{};
}

}  // namespace qb::live
