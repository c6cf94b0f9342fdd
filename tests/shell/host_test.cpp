// The real GTK/WebKit host on a private X server: pages call commands through the bridge.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "netkit/netkit.hpp"
#include "shell/gl_driver.hpp"
#include "shell/gtk_host.hpp"
#include "state/host_commands.hpp"
#include "testing/temp.hpp"
#include "testing/xvfb.hpp"

const qb::assets::Bundle& test_frontend_bundle();

namespace qb::shell {
namespace {

using nlohmann::json;

struct Dispatcher final : state::CommandDispatcher {
  GtkDesktop* desktop = nullptr;
  std::vector<std::string> callers;
  void dispatch(state::CommandCall call, state::CommandReply reply) override {
    callers.push_back(call.window + ":" + call.command);
    if (call.command == "echo") return reply(true, call.args_json);
    if (call.command == "emit_ping") {
      // One frame's batch: each window gets what is for all of them and for it alone, in order.
      using status::WindowEvent;
      (void)desktop->emit_all({WindowEvent{std::nullopt, "tick", R"({"n":1})"},
                               WindowEvent{"stranger", "tick", R"({"n":2})"}, WindowEvent{"main", "tick", R"({"n":3})"},
                               WindowEvent{std::nullopt, "tick", ""}, WindowEvent{std::nullopt, "ping", R"({"n":1})"}});
      return reply(true, "null");
    }
    if (call.command == "emit_held") {
      // The main window starts hidden: its status and activity wait, thinned, until another
      // event goes to it or it shows.
      using status::WindowEvent;
      (void)desktop->emit_all({WindowEvent{std::nullopt, "status", R"({"n":1})"},
                               WindowEvent{std::nullopt, "activity", R"({"n":2})"},
                               WindowEvent{std::nullopt, "status", R"({"n":3})"}});
      (void)desktop->emit_all({WindowEvent{"main", "mark", R"({"n":4})"}});
      (void)desktop->emit_all({WindowEvent{std::nullopt, "activity", R"({"n":5})"}});
      desktop->show_main_window();
      return reply(true, "null");
    }
    if (call.command == "mode") return reply(true, race ? "\"race\"" : "\"basic\"");
    if (call.command == "emit_race") {
      // With no window shown: a batch that is not only status goes to the main loop from the
      // handing-over thread, then a status waits for a window to show; the window then shows.
      using status::WindowEvent;
      std::thread hand_over([this] {
        (void)desktop->emit_all(
            {WindowEvent{std::nullopt, "status", R"({"n":1})"}, WindowEvent{"main", "mark", R"({"n":2})"}});
        (void)desktop->emit_all({WindowEvent{std::nullopt, "status", R"({"n":3})"}});
      });
      hand_over.join();
      desktop->show_main_window();
      return reply(true, "null");
    }
    reply(false, "\"boom\"");
  }
  bool race = false;
};

class Host : public ::testing::Test {
 protected:
  // One display for the whole binary: GTK ends the process when its display goes away.
  static testing::Xvfb& display() {
    static testing::Xvfb x;
    return x;
  }
  void SetUp() override {
    if (!display().ok()) GTEST_FAIL() << "Xvfb did not start";
    // WebKit's sandbox and GPU paths do not work inside the test container.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

// The host over the test page, with `dispatcher` answering its commands.
Result<std::unique_ptr<GtkDesktop>> test_desktop(AppConfig config, Dispatcher& dispatcher) {
  GtkDesktopOptions opts;
  opts.config = std::move(config);
  opts.frontend = &test_frontend_bundle();
  opts.dispatcher = &dispatcher;
  return GtkDesktop::create(opts);
}

// Waits (running the GTK loop) until every view's title starts with "done:".
std::map<std::string, json> wait_for_reports(const std::vector<std::string>& labels) {
  std::map<std::string, json> out;
  auto deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline && out.size() < labels.size()) {
    g_main_context_iteration(nullptr, FALSE);
    for (GList *l = gtk_window_list_toplevels(), *it = l; it; it = it->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
      if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
      const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(child));
      if (title && g_str_has_prefix(title, "done:")) {
        json j = json::parse(title + 5);
        out[j["label"].get<std::string>()] = j;
      }
      if (!it->next) g_list_free(l);
    }
    g_usleep(2000);
  }
  return out;
}

}  // namespace

TEST_F(Host, PagesReachCommandsThroughTheBridgeUnderThePolicy) {
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error().display();
  // A third window whose label has no grant.
  config->windows.push_back(WindowConfig{"stranger", "index.html", "x", 400, 300, 0, 0, false});
  // The main window may call every host command but this one.
  config->permissions["main"].erase(std::string(state::kSetBadgeCount));
  Dispatcher dispatcher;
  auto desktop = test_desktop(*config, dispatcher);
  ASSERT_TRUE(desktop) << desktop.error().display();
  dispatcher.desktop = desktop->get();

  auto reports = wait_for_reports({"main", "stranger"});
  ASSERT_EQ(reports.size(), 2u);
  const json& main = reports["main"];
  EXPECT_FALSE(main["inlineRan"].get<bool>()) << "the policy must block inline scripts";
  EXPECT_EQ(main["echo"]["ok"], json::parse(R"({"a":1,"s":"x\u2028y"})"));
  EXPECT_EQ(main["failed"]["err"], "boom");
  EXPECT_EQ(main["framework"]["ok"], "0.4.1");
  EXPECT_EQ(main["denied"]["err"], "Command set_badge_count not allowed by ACL");
  EXPECT_EQ(main["opener"]["err"], "only http and https addresses can be opened");
  EXPECT_EQ(main["event"]["event"], "ping");
  EXPECT_EQ(main["event"]["payload"], json::parse(R"({"n":1})"));
  EXPECT_EQ(main["ticks"], json::parse("[1,3,null]"));
  EXPECT_EQ(main["held"], json::parse(R"([["activity",2],["status",3],["mark",4],["activity",5]])"));
  EXPECT_FALSE(main.contains("neverFired"));

  const json& stranger = reports["stranger"];
  EXPECT_EQ(stranger["echo"]["err"], "Command echo not allowed by ACL");
  EXPECT_EQ(stranger["framework"]["err"], "Command app_version not allowed by ACL");
  for (const auto& c : dispatcher.callers) EXPECT_EQ(c.rfind("main:", 0), 0u) << c;
}

// With http_proxy set and no no_proxy, the windows still load the app's own pages on loopback
// directly; the proxy would forward them, so only its log tells.
TEST_F(Host, LoopbackPagesNeverGoThroughAProxyFromTheEnvironment) {
  netkit::HttpServer media([](netkit::HttpExchange& ex) { ex.respond(200, "ok", {{"Content-Type", "text/plain"}}); });
  netkit::ConnectProxy proxy;
  testing::ScopedEnv http_proxy("http_proxy", proxy.url());
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error().display();
  Dispatcher dispatcher;
  auto desktop = test_desktop(*config, dispatcher);
  ASSERT_TRUE(desktop) << desktop.error().display();
  dispatcher.desktop = desktop->get();

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  webkit_web_view_load_uri(view, media.url("/media/a.txt").c_str());
  auto deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline && media.requests().empty() && proxy.requests().empty()) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  EXPECT_FALSE(media.requests().empty());
  for (const auto& r : proxy.requests()) ADD_FAILURE() << "through the proxy: " << r.method << " " << r.target;
  g_object_unref(view);
}

// A status that waited while no window showed is newer than a batch already on its way to the
// main loop when the window shows: it lands after that batch, so the window ends on it.
TEST_F(Host, AStatusHeldWhileNoWindowShowedLandsBehindOlderBatches) {
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error().display();
  std::erase_if(config->windows, [](const WindowConfig& w) { return w.label != "main"; });
  Dispatcher dispatcher;
  dispatcher.race = true;
  auto desktop = test_desktop(*config, dispatcher);
  ASSERT_TRUE(desktop) << desktop.error().display();
  dispatcher.desktop = desktop->get();

  auto reports = wait_for_reports({"main"});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports["main"]["order"], json::parse(R"([["status",1],["mark",2],["status",3]])"));
}

// The test's X server draws OpenGL with Mesa's software rasterizer, as a desktop without a GPU
// driver does: the windows skip the GPU path there.
TEST_F(Host, WindowsOnASoftwareRasterizerDrawWithoutTheGpuPath) {
  ASSERT_EQ(DisplayGl().driver(), "swrast");
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error().display();
  Dispatcher dispatcher;
  auto desktop = test_desktop(*config, dispatcher);
  ASSERT_TRUE(desktop) << desktop.error().display();
  ASSERT_TRUE((*desktop)->open_settings_window(std::nullopt));
  int views = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    ++views;
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child))),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_list_free(windows);
  EXPECT_EQ(views, 2);  // the main window and the settings window
}

TEST(GlDriver, OnlyMesasSoftwareRasterizersCountAsSoftware) {
  for (const char* software : {"swrast", "kms_swrast"}) EXPECT_TRUE(is_software_gl_driver(software)) << software;
  for (const char* gpu : {"iris", "radeonsi", "nouveau", "virtio_gpu", "zink", "", "SWRAST"})
    EXPECT_FALSE(is_software_gl_driver(gpu)) << gpu;
}

TEST(HostUrls, SettingsTabIsEscapedAndOnlyWebAddressesOpen) {
  EXPECT_EQ(state::settings_page_url(std::nullopt), "index.html?window=settings");
  EXPECT_EQ(state::settings_page_url("sound"), "index.html?window=settings&tab=sound");
  EXPECT_EQ(state::settings_page_url("a&b#c%"), "index.html?window=settings&tab=a%26b%23c%25");
  EXPECT_TRUE(state::is_web_url("https://example.com/x"));
  EXPECT_TRUE(state::is_web_url("HTTP://example.com"));
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "http:/x", "https:///x", "example.com", ""})
    EXPECT_FALSE(state::is_web_url(bad)) << bad;
}

TEST(AppConfig, PolicyIsTheDirectivesInOrder) {
  auto c = build_app_config();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*; "
            "media-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost http://127.0.0.1:* "
            "http://localhost:* ws://127.0.0.1:* " +
                site_origin() +
                "; worker-src 'self' blob:; object-src 'none'; "
                "frame-src 'none'; base-uri 'none'; form-action 'none'");
  ASSERT_EQ(c->windows.size(), 1u);
  EXPECT_EQ(c->windows[0].width, 1240);
  EXPECT_EQ(c->windows[0].min_height, 640);
  EXPECT_FALSE(c->windows[0].visible);
  for (auto name : state::kHostCommands)
    for (const char* window : {"main", "settings"})
      EXPECT_TRUE(c->allows(window, std::string(name))) << window << " " << name;
  EXPECT_FALSE(c->allows("other", "save_dialog"));
  EXPECT_FALSE(c->allows("main", "get_status"));  // the router's commands are no grant of the host's
  auto misspelt = parse_app_config(R"({"productName": "Q", "version": "1", "description": "d", "identifier": "i",
    "windows": [], "security": {"csp": []},
    "capabilities": [{"windows": ["main"], "permissions": ["open_url", "opne_dialog"]}]})");
  ASSERT_FALSE(misspelt);
  EXPECT_NE(misspelt.error().display().find("opne_dialog"), std::string::npos) << misspelt.error().display();
}

}  // namespace qb::shell

namespace qb::shell {

TEST_F(Host, QuitFromTheTrayEndsTheLoopWithCodeZero) {
  auto config = build_app_config();
  ASSERT_TRUE(config);
  GtkDesktop* self = nullptr;
  std::vector<std::string> chosen;
  GtkDesktopOptions opts;
  opts.config = *config;
  opts.frontend = &test_frontend_bundle();
  opts.on_tray_menu = [&](const std::string& id) {
    chosen.push_back(id);
    if (id == "quit") self->exit(0);
  };
  auto desktop = GtkDesktop::create(opts);
  ASSERT_TRUE(desktop);
  self = desktop->get();
  // No tray host runs here: the menu is still built and its entries still work.
  ASSERT_TRUE((*desktop)->build_tray({{"show", "Show Quibbet"}, {"quit", "Quit Quibbet"}}, "Quibbet"));
  (*desktop)->activate_tray_entry("show");
  (*desktop)->activate_tray_entry("quit");
  EXPECT_EQ((*desktop)->run(), 0);
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "quit"}));
}

}  // namespace qb::shell
