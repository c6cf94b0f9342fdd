#include "shell/gtk_host.hpp"

#include <charconv>
#include <mutex>
#include <thread>

#include "hotkeys/shortcut.hpp"
#include "log/log.hpp"
#include "shell/file_drops.hpp"
#include "shell/gl_driver.hpp"
#include "shell/gtk_host_impl.hpp"
#include "shell/startup_trace.hpp"
#include "shell/web_proxy.hpp"

const qb::assets::Bundle& host_script_bundle();

namespace qb::shell {

namespace {

// The GTK thread and whether its loop has ended. Once nothing runs the default context, GLib
// would run an invoked callback on the caller's thread: calls after the end are dropped instead.
struct MainLoopState {
  std::mutex mu;
  std::thread::id thread;
  bool ended = false;
};
MainLoopState& main_loop() {
  static MainLoopState state;
  return state;
}

bool main_loop_ended() {
  auto& m = main_loop();
  std::lock_guard g(m.mu);
  return m.ended;
}

void mark_main_loop(bool ended) {
  auto& m = main_loop();
  std::lock_guard g(m.mu);
  m.thread = std::this_thread::get_id();
  m.ended = ended;
}

}  // namespace

bool on_gtk_thread() {
  auto& m = main_loop();
  std::lock_guard g(m.mu);
  return m.thread == std::this_thread::get_id();
}

void on_main_thread(std::function<void()> fn) {
  bool here;
  {
    auto& m = main_loop();
    std::lock_guard g(m.mu);
    if (m.ended) return;
    here = m.thread == std::this_thread::get_id();
  }
  if (here) return fn();
  post_to_main_thread(std::move(fn));
}

void post_to_main_thread(std::function<void()> fn) {
  // Queued on the default context, never run where it is called; a call still queued when the
  // loop ends is dropped by the check in the callback.
  if (main_loop_ended()) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer d) -> gboolean {
        if (!main_loop_ended()) (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace {

// "1.2.3-rc.1" as 1, 2, 3: the numbers a WebDriver session is told.
void set_info_version(WebKitApplicationInfo* info, std::string_view version) {
  guint64 parts[3] = {0, 0, 0};
  for (auto& part : parts) {
    auto end = std::from_chars(version.data(), version.data() + version.size(), part).ptr;
    version.remove_prefix(static_cast<std::size_t>(end - version.data()));
    if (!version.starts_with('.')) break;
    version.remove_prefix(1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

// The main page's load and first paint, for the start-up trace.
gboolean trace_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  startup_mark("first-paint");
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&trace_first_draw), nullptr);
  return FALSE;
}

void trace_page_load(WebKitWebView* web) {
  g_signal_connect(
      web, "load-changed", G_CALLBACK(+[](WebKitWebView* w, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_STARTED) startup_mark("load-started");
        if (event == WEBKIT_LOAD_COMMITTED) {
          startup_mark("load-committed");
          g_signal_connect_after(w, "draw", G_CALLBACK(&trace_first_draw), nullptr);
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        startup_mark("load-finished");
        // The page's own first contentful paint, on its clock.
        const char* js =
            "return new Promise((done) => { let tries = 1000; const seen = () => { const p = "
            "performance.getEntriesByName('first-contentful-paint')[0]; if (p) done(performance.timeOrigin + "
            "p.startTime); else if (--tries) setTimeout(seen, 10); else done(null); }; seen(); });";
        webkit_web_view_call_async_javascript_function(
            w, js, -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* o, GAsyncResult* r, gpointer) {
              JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
              if (!v) return;
              if (jsc_value_is_number(v)) startup_mark_at("first-contentful-paint", jsc_value_to_double(v));
              g_object_unref(v);
            },
            nullptr);
      }),
      nullptr);
}

}  // namespace

gboolean GtkDesktop::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.rfind(std::string(kAppOrigin) + "/", 0) == 0)
    return FALSE;  // the app's own pages
  // Anything else leaves the app window: web links go to the browser, the rest nowhere.
  webkit_policy_decision_ignore(decision);
  if (state::is_web_url(u)) static_cast<Impl*>(self)->open_url_now(u);
  return TRUE;
}

View& GtkDesktop::Impl::make_window(const std::string& label, const std::string& page, const std::string& title, int w,
                                    int h, int min_w, int min_h) {
  WebKitUserContentManager* ucm = bridge_content(label);

  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                           "is-controlled-by-automation", opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  // On a software rasterizer the GPU path only emulates a GPU on the CPU: the web process would
  // hold a shader compiler, GPU resource caches and a second copy of every tile to draw what
  // Skia draws directly into the window's buffer.
  if (software_gl)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The window is the app's surface, not a browser: WebKit's own menu (Back, Reload, Inspect)
  // never opens; the page draws its own menus from the DOM event, which still reaches it.
  g_signal_connect(web, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  watch_file_drops(web, [web](std::vector<std::string> paths) {
    std::string js = "window.__quibbet&&window.__quibbet.__event(\"drag-drop\"," + drop_event_payload(paths) + ")";
    webkit_web_view_evaluate_javascript(web, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  GdkGeometry geo{};
  geo.min_width = min_w;
  geo.min_height = min_h;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(web));
  gtk_widget_show(GTK_WIDGET(web));

  g_signal_connect(win, "show", G_CALLBACK(&Impl::on_window_show), this);
  // After GTK's own handlers, which change what the window's visibility reads.
  g_signal_connect_after(win, "show", G_CALLBACK(&Impl::on_visibility), this);
  g_signal_connect_after(win, "hide", G_CALLBACK(&Impl::on_visibility), this);
  View& v = views[label];
  v = View{label, win, web, ++next_generation, {}};
  webkit_web_view_load_uri(web, page_url(page).c_str());
  windows_shown_changed();
  return v;
}

gboolean GtkDesktop::Impl::on_main_delete(GtkWidget* win, GdkEvent*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  // Closing the main window keeps the app (and its page) alive in the tray.
  if (impl->opts.on_main_close) impl->opts.on_main_close();
  else gtk_widget_hide(win);
  return TRUE;
}

void GtkDesktop::Impl::on_settings_destroy(GtkWidget*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  impl->views.erase(std::string(state::kSettingsWindow));
  impl->windows_shown_changed();
}

// The page's own close (Ctrl+W, Escape) closes the window as its title bar's button does, and
// the keyboard goes back to the main window it was opened from, where its focus still stands.
void GtkDesktop::Impl::on_settings_page_close(WebKitWebView*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  auto settings = impl->views.find(std::string(state::kSettingsWindow));
  if (settings == impl->views.end()) return;
  gtk_widget_destroy(settings->second.window);  // the destroy handler forgets the view
  auto main = impl->views.find(std::string(state::kMainWindow));
  if (main != impl->views.end() && gtk_widget_get_visible(main->second.window))
    gtk_window_present(GTK_WINDOW(main->second.window));
}

// The settings page titles itself in the streamer's language; the title bar follows it, and keeps
// the last title while a page that has none yet loads.
void GtkDesktop::Impl::on_page_title(WebKitWebView* web, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(web);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

GtkDesktop::GtkDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkDesktop::~GtkDesktop() {
  impl_->release_scheme();
  // The context outlives this desktop: a later session must not reach it.
  if (impl_->automation_handler) g_signal_handler_disconnect(impl_->context, impl_->automation_handler);
  // Destroying a window runs its handlers, and the settings window's erases itself from the map:
  // take the map out first so no handler changes it while it is walked.
  auto views = std::move(impl_->views);
  impl_->views.clear();
  for (auto& [label, v] : views)
    if (v.window) gtk_widget_destroy(v.window);
  impl_->tray.reset();
}

Result<std::unique_ptr<GtkDesktop>> GtkDesktop::create(GtkDesktopOptions options) {
  mark_main_loop(false);
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  auto script = host_script_bundle().read("/bridge.js");
  if (!script) return fail("the page bridge script is missing from the build");
  impl->bridge_source = *script;
  impl->shortcuts = hotkeys::open_desktop_shortcuts().plugin;

  impl->context = webkit_web_context_get_default();
  impl->own_scheme();
  apply_web_view_proxy(impl->context);
  DisplayGl gl;
  impl->software_gl = is_software_gl_driver(gl.driver());
  if (impl->software_gl)
    log::info("", "app_lib: the display draws OpenGL in software ({}); windows draw without GPU compositing",
              gl.driver());

  if (impl->opts.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    impl->automation_handler =
        g_signal_connect(impl->context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                           auto* impl = static_cast<Impl*>(self);
                           WebKitApplicationInfo* info = webkit_application_info_new();
                           webkit_application_info_set_name(info, impl->opts.config.product_name.c_str());
                           set_info_version(info, impl->opts.config.version);
                           webkit_automation_session_set_application_info(session, info);
                           webkit_application_info_unref(info);
                           g_signal_connect(session, "create-web-view",
                                            G_CALLBACK(+[](WebKitAutomationSession*, gpointer self2) -> WebKitWebView* {
                                              auto* impl2 = static_cast<Impl*>(self2);
                                              auto it = impl2->views.find(state::kMainWindow);
                                              if (it == impl2->views.end()) return nullptr;
                                              gtk_widget_show(it->second.window);
                                              return it->second.web;
                                            }),
                                            impl);
                         }),
                         impl.get());
  }

  for (const auto& w : impl->opts.config.windows) {
    View& v = impl->make_window(w.label, w.url, w.title, w.width, w.height, w.min_width, w.min_height);
    if (w.label == state::kMainWindow)
      g_signal_connect(v.window, "delete-event", G_CALLBACK(&Impl::on_main_delete), impl.get());
    if (w.label == state::kMainWindow && startup_tracing()) trace_page_load(v.web);
    if (w.visible) gtk_widget_show(v.window);
  }
  return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(impl)));
}

int GtkDesktop::run() {
  if (!impl_->exit_requested.load()) gtk_main();
  mark_main_loop(true);
  return impl_->exit_code.load();
}

Status GtkDesktop::build_tray(std::vector<state::TrayMenuEntry> menu, std::string tooltip) {
  TrayOptions t;
  t.id = "quibbet";
  t.title = impl_->opts.config.product_name;
  t.icon_name = impl_->opts.tray_icon;
  // A left click brings the main window back; the menu stays on the right click.
  t.on_activate = [this] { show_main_window(); };
  t.on_choose = [this](const std::string& id) {
    if (impl_->opts.on_tray_menu) impl_->opts.on_tray_menu(id);
  };
  impl_->tray = std::make_unique<Tray>(std::move(t));
  impl_->tray->set_tooltip(std::move(tooltip));
  impl_->tray->set_menu(std::move(menu));
  return {};
}

void GtkDesktop::activate_tray_entry(const std::string& id) {
  on_main_thread([this, id] {
    if (impl_->opts.on_tray_menu) impl_->opts.on_tray_menu(id);
  });
}

state::ShortcutPlugin& GtkDesktop::shortcuts() { return *impl_->shortcuts; }
state::LaunchAtLoginPlugin& GtkDesktop::launch_at_login() { return impl_->autostart; }

void GtkDesktop::show_main_window() {
  on_main_thread([this] {
    auto it = impl_->views.find(state::kMainWindow);
    if (it == impl_->views.end()) return;
    gtk_window_deiconify(GTK_WINDOW(it->second.window));
    gtk_widget_show(it->second.window);
    gtk_window_present(GTK_WINDOW(it->second.window));
  });
}

void GtkDesktop::hide_window(std::string_view label) {
  on_main_thread([this, label = std::string(label)] {
    if (auto it = impl_->views.find(label); it != impl_->views.end()) gtk_widget_hide(it->second.window);
  });
}

Status GtkDesktop::open_settings_window(std::optional<std::string> tab) {
  auto it = impl_->views.find(state::kSettingsWindow);
  if (it == impl_->views.end()) {
    View& v = impl_->make_window(std::string(state::kSettingsWindow), state::settings_page_url(tab), "Settings", 720,
                                 620, 560, 460);
    gtk_window_set_position(GTK_WINDOW(v.window), GTK_WIN_POS_CENTER);
    g_signal_connect(v.window, "destroy", G_CALLBACK(&Impl::on_settings_destroy), impl_.get());
    g_signal_connect(v.web, "notify::title", G_CALLBACK(&Impl::on_page_title), v.window);
    g_signal_connect(v.web, "close", G_CALLBACK(&Impl::on_settings_page_close), impl_.get());
    gtk_widget_show(v.window);
    return {};
  }
  gtk_window_deiconify(GTK_WINDOW(it->second.window));
  gtk_widget_show(it->second.window);
  gtk_window_present(GTK_WINDOW(it->second.window));
  if (tab) (void)emit_to(state::kSettingsWindow, "settings:tab", js_string(*tab));
  return {};
}

void GtkDesktop::set_tray_menu(std::vector<state::TrayMenuEntry> menu) {
  on_main_thread([this, menu = std::move(menu)]() mutable {
    if (impl_->tray) impl_->tray->set_menu(std::move(menu));
  });
}

void GtkDesktop::set_tray_tooltip(std::string text) {
  on_main_thread([this, text = std::move(text)]() mutable {
    if (impl_->tray) impl_->tray->set_tooltip(std::move(text));
  });
}

void GtkDesktop::exit(int code) {
  impl_->exit_code = code;
  if (!impl_->exit_requested.exchange(true) && impl_->opts.on_exit) impl_->opts.on_exit();
  // Queued, not run in place: an exit asked for before the loop runs must still end it.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}
}  // namespace qb::shell
