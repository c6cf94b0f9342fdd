#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "analytics/analytics.hpp"
#include "commands/router.hpp"
#include "commands/table.hpp"
#include "lib/app_config.hpp"
#include "lib/autostart.hpp"
#include "lib/gtk_host.hpp"
#include "lib/setup.hpp"
#include "lib/shell.hpp"
#include "lib/single_instance.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"

const qb::assets::Bundle& frontend_bundle();

namespace qb::app {

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// Builds the configuration on a thread with an 8 MiB stack, as the web view's start-up needs.
Result<AppConfig> build_config_on_big_stack() {
  struct Job {
    Result<AppConfig> result = fail("not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = build_app_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(t, nullptr);
  return std::move(job.result);
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  log::open_file(paths::log_dir() / "quibbet.log");
  bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  if (automation) {
    // A driven app lives for its WebDriver session. The driver closes it when the session ends;
    // should the driver go away first, its end reaches here as a termination signal, which quits
    // as the tray's Quit does (below), so no orphan keeps the display's key grabs.
    pid_t driver = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != driver) return 0;
  }

  // A second start hands over to the running process, which shows its window.
  std::mutex desktop_mu;
  GtkDesktop* desktop_ptr = nullptr;
  auto instance = SingleInstance::acquire(SingleInstance::default_socket_path(), args, current_dir(),
                                          [&](std::vector<std::string>, std::string) {
                                            std::lock_guard g(desktop_mu);
                                            if (desktop_ptr) desktop_ptr->show_main_window();
                                          });
  if (!instance) log::warn("", "app_lib: single instance check failed: {}", instance.error().display());
  else if (!*instance) return 0;

  auto config = build_config_on_big_stack();
  if (!config) {
    std::fprintf(stderr, "building the application configuration failed: %s\n", config.error().display().c_str());
    return 101;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while building Quibbet: cannot open the display\n");
    return 101;
  }

  rt::Runtime runtime(rt::kAppWorkers, rt::kAppBlockingThreads);
  std::mutex state_mu;
  std::shared_ptr<AppState> state;
  commands::CommandRouter router(commands::command_table(), runtime, [&] {
    std::lock_guard g(state_mu);
    return state;
  }, nullptr);

  GtkDesktopOptions opts;
  opts.config = *config;
  opts.frontend = &frontend_bundle();
  opts.dispatcher = &router;
  opts.automation = automation;
  opts.on_main_close = [&] {
    std::lock_guard g(desktop_mu);
    if (desktop_ptr) on_main_window_close(*desktop_ptr);
  };
  opts.on_tray_menu = [&](const std::string& id) {
    std::shared_ptr<AppState> s;
    {
      std::lock_guard g(state_mu);
      s = state;
    }
    if (s) on_tray_menu_event(s, id);
  };
  auto desktop = GtkDesktop::create(opts);
  if (!desktop) {
    std::fprintf(stderr, "error while building Quibbet: %s\n", desktop.error().display().c_str());
    return 101;
  }
  // The desktop outlives everything that holds this handle; it is never freed through it.
  std::shared_ptr<GtkDesktop> desktop_handle(desktop->get(), [](GtkDesktop*) {});
  router.set_app(desktop_handle.get());
  {
    std::lock_guard g(desktop_mu);
    desktop_ptr = desktop_handle.get();
  }

  // A termination signal (logout, kill, Ctrl+C) quits as the tray's Quit does, so the windows and
  // their web processes are shut down rather than cut off. A second signal ends the process at
  // once: the handler is gone by then.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        [](gpointer d) -> gboolean {
          static_cast<GtkDesktop*>(d)->exit(0);
          return G_SOURCE_REMOVE;
        },
        desktop_handle.get());
  }

  SetupContext ctx{desktop_handle, runtime, args};
  // Setup runs once the event loop is up, as the first thing it does.
  int exit_code = 0;
  bool setup_failed = false;
  struct Idle {
    SetupContext* ctx;
    std::mutex* mu;
    std::shared_ptr<AppState>* state;
    bool* failed;
  } idle{&ctx, &state_mu, &state, &setup_failed};
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* i = static_cast<Idle*>(p);
        auto r = setup(*i->ctx, [i](std::shared_ptr<AppState> s) {
          std::lock_guard g(*i->mu);
          *i->state = std::move(s);
        });
        if (!r) {
          std::fprintf(stderr, "Quibbet could not start: %s\n", r.error().display().c_str());
          *i->failed = true;
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      &idle);
  exit_code = (*desktop)->run();
  if (setup_failed) exit_code = 101;
  // One last batch of usage signals; an unreachable ingest holds quitting up only briefly.
  analytics::flush_at_exit(runtime, std::chrono::seconds(3));
  // Everything that runs on the runtime or reaches the windows ends before they do: the tasks in
  // reverse start order, then the status events, then the runtime; the desktop goes last.
  ctx.tasks.reset();
  std::shared_ptr<AppState> last;
  {
    std::lock_guard g(state_mu);
    last = std::move(state);
  }
  if (last && last->status) last->status->detach_sink();
  runtime.shutdown();
  last.reset();
  return exit_code;
}

}  // namespace qb::app
