#pragma once
// A store, a status hub and a runtime for the OBS tests, and a way to run a coroutine.

#include <memory>

#include <thread>

#include "json/parse.hpp"
#include "json/record.hpp"
#include "netkit/block_on.hpp"
#include "obs/context.hpp"
#include "obs/fake_obs.hpp"
#include "obs/preview.hpp"
#include "runtime/runtime.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/eventually.hpp"
#include "testing/temp.hpp"

namespace qb::obs::testing {

using namespace std::chrono_literals;

struct ObsFixture {
  qb::testing::XdgSandbox xdg;                               // also holds the OBS plug-in's config folder
  qb::testing::ScopedEnv home{"HOME", xdg.root().string()};  // and Flathub OBS's, under ~/.var
  qb::testing::TempDir data{"qb-obs"};
  rt::Runtime runtime{2, 2};
  std::shared_ptr<status::CapturingEventSink> sink = std::make_shared<status::CapturingEventSink>();
  std::shared_ptr<status::StatusHub> hub = status::status_hub_new(sink);
  std::shared_ptr<store::Store> store = *store::store_open(data.path());
  std::vector<std::pair<std::string, std::string>> signals;  // usage signals recorded
  std::mutex signals_mu;

  ObsContext context() {
    ObsContext c;
    c.runtime = &runtime;
    c.store = store;
    c.status = hub;
    c.analytics = [this](std::string_view e, json::Value p) {
      std::lock_guard g(signals_mu);
      signals.emplace_back(std::string(e), json::write_compact(p));
    };
    c.timings.operation = 2s;
    c.preview = make_preview_slot(runtime);
    return c;
  }

  void set_obs(const std::string& url, const std::string& password = "") {
    Settings s = store::store_get_settings(*store);
    s.obs.url = url;
    s.obs.password = password;
    ASSERT_TRUE(store::store_update_settings(*store, s));
  }

  void write_plugin_config(const std::string& json) {
    auto dir = xdg.root() / "config" / "obs-studio" / "plugin_config" / "obs-websocket";
    std::filesystem::create_directories(dir);
    qb::testing::write_file(dir / "config.json", json);
  }

  // OBS 28 and 29 keep the plug-in's settings in OBS's own global.ini; Flathub's OBS in its own
  // sandboxed config folder.
  void write_global_ini(const std::string& text, bool flatpak = false) {
    auto dir = flatpak ? xdg.root() / ".var/app/com.obsproject.Studio/config/obs-studio"
                       : xdg.root() / "config" / "obs-studio";
    std::filesystem::create_directories(dir);
    qb::testing::write_file(dir / "global.ini", text);
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return netkit::block_on(runtime, std::move(work));
  }
};

}  // namespace qb::obs::testing

namespace qb::obs::testing {

using ::qb::testing::eventually;

// The OBS entries of the "status" events emitted so far, as "state/detail".
inline std::vector<std::string> obs_states(const status::CapturingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.name != "status") continue;
    auto v = json::parse(e.payload);
    if (!v) continue;
    const json::Value* obs = v->find("obs");
    if (!obs) continue;
    std::string s = obs->find("state") ? obs->find("state")->as_string() : "";
    std::string d = obs->find("detail") ? obs->find("detail")->as_string() : "";
    std::string entry = s + "/" + d;
    if (out.empty() || out.back() != entry) out.push_back(entry);
  }
  return out;
}

}  // namespace qb::obs::testing
