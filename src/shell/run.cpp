#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "analytics/analytics.hpp"
#include "audio/device_layer.hpp"
#include "commands/router.hpp"
#include "commands/table.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "runtime/runtime.hpp"
#include "server/descriptors.hpp"
#include "shell/app_config.hpp"
#include "shell/autostart.hpp"
#include "shell/desktop_slot.hpp"
#include "shell/gtk_host.hpp"
#include "shell/setup.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/start_watch.hpp"
#include "shell/startup_gate.hpp"
#include "shell/startup_trace.hpp"
#include "status/hub.hpp"

const qb::assets::Bundle& frontend_bundle();

namespace qb::shell {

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

// A driven app lives for its WebDriver session. The driver closes it when the session ends;
// should the driver go away first, its end reaches here as a termination signal, which quits
// as the tray's Quit does (quit_on_signals), so no orphan keeps the display's key grabs. False
// when the driver has gone already.
bool follow_driver() {
  pid_t driver = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return getppid() == driver;
}

// The app's state as the commands and the tray reach it: none until setup has made it.
class StateSlot {
 public:
  std::shared_ptr<AppState> get() {
    std::lock_guard g(mu_);
    return state_;
  }
  void set(std::shared_ptr<AppState> state) {
    std::lock_guard g(mu_);
    state_ = std::move(state);
  }
  std::shared_ptr<AppState> take() {
    std::lock_guard g(mu_);
    return std::move(state_);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<AppState> state_;
};

// A termination signal (logout, kill, Ctrl+C) quits as the tray's Quit does, so the windows and
// their web processes are shut down rather than cut off. A second signal ends the process at
// once: the handler is gone by then.
void quit_on_signals(GtkDesktop* desktop) {
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        [](gpointer d) -> gboolean {
          static_cast<GtkDesktop*>(d)->exit(0);
          return G_SOURCE_REMOVE;
        },
        desktop);
  }
}

// Setup runs beside the main loop, which meanwhile loads the page: its file work (the store,
// the packs, the media folder) would hold the page up. Its window part follows on the main
// thread, and only then do the page's calls go on. What it posts there is dropped once the
// loop has ended.
class Setup {
 public:
  Setup(SetupContext& ctx, StartupGate& gate, StateSlot& state) : shared_(std::make_shared<Shared>(&ctx, &gate)) {
    thread_ = std::thread([&ctx, &state, shared = shared_] {
      auto made = setup_services(ctx, [&](std::shared_ptr<AppState> s) { state.set(std::move(s)); });
      on_main_thread([shared, made = std::move(made)] {
        if (shared->loop_ended) return;
        if (!made) return failed(*shared, made.error());
        if (auto r = setup_desktop(*shared->ctx, *made); !r) return failed(*shared, r.error());
        shared->gate->open();
        startup_mark("setup-done");
      });
    });
  }
  // Called on the main thread once its loop has ended; whether setup failed.
  bool finish() {
    shared_->loop_ended = true;
    thread_.join();
    return shared_->failed;
  }

 private:
  struct Shared {
    Shared(SetupContext* c, StartupGate* g) : ctx(c), gate(g) {}
    SetupContext* ctx;
    StartupGate* gate;
    bool loop_ended = false;  // main thread
    bool failed = false;      // main thread
  };
  static void failed(Shared& s, const Error& e) {
    std::fprintf(stderr, "Quibbet could not start: %s\n", e.display().c_str());
    s.failed = true;
    gtk_main_quit();
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Everything that runs on the runtime or reaches the windows ends before they do: the tasks in
// reverse start order, then the status events, then the runtime; the desktop goes last.
void shut_down(SetupContext& ctx, StateSlot& state, rt::Runtime& runtime) {
  // First, so that nothing below waits on a sound server that hangs: its waits end at once.
  // The layer the voice chat and the device watcher share goes first: a listing may be waiting.
  if (ctx.tasks) ctx.tasks->close_sound_server();
  audio::close_every_layer();
  // One last batch of usage signals; an unreachable ingest holds quitting up only briefly.
  analytics::flush_at_exit(runtime, std::chrono::seconds(3));
  ctx.tasks.reset();
  std::shared_ptr<AppState> last = state.take();
  if (last && last->status) last->status->detach_sink();
  runtime.shutdown();
  last.reset();
}

}  // namespace

int run(int argc, char** argv) {
  startup_trace_begin();
  std::vector<std::string> args(argv, argv + argc);
  log::open_file(paths::log_dir() / "quibbet.log");
  start_step("starting");
  server::raise_descriptor_limit();
  bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  if (automation && !follow_driver()) return 0;

  // A second start hands over to the running process, which shows its window.
  start_step("asking for the single-instance lock");
  DesktopSlot<GtkDesktop> shown;
  auto instance = SingleInstance::acquire(SingleInstance::default_socket_path(), paths::data_dir(), args, current_dir(),
                                          [&](std::vector<std::string>, std::string) { shown.show_main_window(); });
  if (!instance) {
    std::fprintf(stderr, "Quibbet could not start: %s\n", instance.error().display().c_str());
    log::warn("", "app_lib: {}", instance.error().display());
    return 101;
  }
  if (!*instance) return 0;

  start_step("reading the application configuration");
  auto config = build_config_on_big_stack();
  if (!config) {
    std::fprintf(stderr, "building the application configuration failed: %s\n", config.error().display().c_str());
    return 101;
  }
  start_step("opening the display");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while building Quibbet: cannot open the display\n");
    return 101;
  }

  rt::Runtime runtime(rt::kAppWorkers, rt::kAppBlockingThreads);
  StateSlot state;
  commands::CommandRouter router(
      commands::command_table(), runtime, [&] { return state.get(); }, nullptr);
  StartupGate gate(router);

  GtkDesktopOptions opts;
  opts.config = *config;
  opts.frontend = &frontend_bundle();
  opts.dispatcher = &gate;
  opts.automation = automation;
  opts.on_main_close = [&] { shown.with([](GtkDesktop& d) { on_main_window_close(d); }); };
  // Quitting: a start from then on waits for this process to end and runs, instead of being
  // handed to a window that is going away. Marked as the quit is asked, since a start handed
  // over between the ask and the loop's end would be lost with the window.
  auto quitting = [&instance, told = std::make_shared<std::atomic<bool>>(false)] {
    (*instance)->leaving([told] {
      // Once: the start asks again until this process is gone.
      if (!told->exchange(true)) log::info("", "app_lib: a new start waits for this one to quit");
    });
  };
  opts.on_exit = quitting;
  opts.on_tray_menu = [&](const std::string& id) {
    if (auto s = state.get()) on_tray_menu_event(s, id);
  };
  start_step("making the windows");
  auto desktop = GtkDesktop::create(opts);
  if (!desktop) {
    std::fprintf(stderr, "error while building Quibbet: %s\n", desktop.error().display().c_str());
    return 101;
  }
  // The desktop outlives everything that holds this handle; it is never freed through it.
  std::shared_ptr<GtkDesktop> desktop_handle(desktop->get(), [](GtkDesktop*) {});
  router.set_app(desktop_handle.get());
  shown.set(desktop_handle.get());
  quit_on_signals(desktop_handle.get());

  SetupContext ctx{desktop_handle, runtime, args};
  Setup setup(ctx, gate, state);
  startup_mark("ready");
  int exit_code = (*desktop)->run();
  quitting();
  if (setup.finish()) exit_code = 101;
  shut_down(ctx, state, runtime);
  return exit_code;
}

}  // namespace qb::shell
