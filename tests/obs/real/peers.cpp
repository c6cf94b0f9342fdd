/*
 * Runs real peers for the tests as child processes: an nginx that takes RTMP streams, and an OBS
 * Studio whose settings, scenes and logs live under a directory the caller picks. Both go through
 * the same helpers: spawn() gives the child a process group of its own, a poll waits until it is
 * ready, and end_process() ends and reaps it with its group. For OBS, write_settings() comes
 * before start(), since it writes the files OBS loads and keeps the setup that start() reads to
 * decide what ready means. enable_server() and set_password() edit global.ini in place and keep
 * that stored setup in step. A pid of -1 means there is no process to signal, and it is set
 * wherever the child has been reaped.
 */
#include "obs/real/peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netkit/netkit.hpp"
#include "testing/eventually.hpp"
#include "testing/time_scale.hpp"
#include "testing/watchdog.hpp"

extern char** environ;

namespace qb::obs::testing {

namespace {

using namespace std::chrono_literals;

// Tells whether something listens on the loopback port by making a TCP connection and dropping it
// at once. No byte is sent, so the server sees a client that leaves before any handshake.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// waitpid() with WNOHANG returns 0 only while the child still runs. For a child that has exited it
// also reaps it, so after a false the pid must not be signalled or waited for again; callers set
// theirs to -1.
bool alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// The child's environment: ours with `set` replacing or adding variables.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || k == name;
    // WAYLAND_DISPLAY is left out even when `set` doesn't name it, so a child can't find the
    // desktop session the tests were started from.
    if (!replaced && name != "WAYLAND_DISPLAY") out.push_back(entry);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

// Starts `argv` in a process group of its own, output into `log`, in `dir`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& log,
            const std::filesystem::path& dir) {
  // posix_spawnp() wants arrays of char* ended by a null pointer. These point into the strings of
  // `argv` and `env`, which outlive the call.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Opened for appending, so a second start with the same log adds to the first one's output.
  // stderr is then made a copy of this descriptor, which is why the dup2 has to follow the open.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose number is its own pid. The kill(-pid)
  // calls below rely on that to reach whatever the child started, without touching the test's own
  // group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  if (pid > 0) qb::testing::watch_peer(pid);  // backtraced and ended by the watchdog should the case stall
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// SIGTERM, the wait for the exit (SIGKILL only for a process that ignores it for a minute), and
// whatever the process left in its own group.
void end_process(pid_t pid) {
  if (pid <= 0) return;
  // Done before the wait below reaps the child: from then on the system may give the number to
  // another process, which the watchdog must not end.
  qb::testing::unwatch_peer(pid);
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(60s);
  // A result other than 0 means the child was reaped by this very call, or was no longer ours to
  // wait for, so the loop needs no further wait. Only the deadline branch has to reap after its
  // SIGKILL.
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(-pid, SIGKILL);
}

// Replaces the whole file, creating missing directories. The stream is a temporary, so the text is
// flushed and the file closed before the function returns and a process started next reads all of
// it.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that is missing or can't be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 16 x 16 red PNG for the image source.
constexpr unsigned char kLogo[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00,
                                   0x00, 0x90, 0x91, 0x68, 0x36, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x40, 0x12, 0x22, 0x4d, 0xf5, 0xa8, 0x86, 0x51, 0x0d,
                                   0x43, 0x4a, 0x03, 0x00, 0x90, 0xf9, 0xff, 0x01, 0xf9, 0xe1, 0xfa, 0x78, 0x00, 0x00,
                                   0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// One entry of a scene's item list. `name` must be the name of a source in the same collection,
// and `id` must be unique within its scene. The id also spreads the items out: id 1 sits at x 40,
// id 2 at x 80.
std::string scene_item(const char* name, int id, bool visible) {
  return std::string(R"({"name":")") + name + R"(","id":)" + std::to_string(id) + R"(,"visible":)" +
         (visible ? "true" : "false") + R"(,"locked":false,"rot":0.0,"pos":{"x":)" + std::to_string(40 * id) +
         R"(,"y":20.0},"scale":{"x":1.0,"y":1.0},"align":5,"bounds_type":0,"bounds_align":0,"bounds":{"x":0.0,"y":0.0},"crop_left":0,"crop_top":0,"crop_right":0,"crop_bottom":0})";
}

}  // namespace

// The bound is wide because real processes are being waited for; a condition that comes true is
// noticed at the next poll, about 50 ms later at most.
bool settles(const std::function<bool()>& pred) { return qb::testing::eventually(pred, 120s, 50ms); }

// ---------------------------------------------------------------- nginx

RtmpServer::RtmpServer() {
  port_ = netkit::unused_port();
  const auto root = dir_.path();
  std::filesystem::create_directories(root / "logs");
  write(root / "nginx.conf",
        "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
        "daemon off;\nmaster_process off;\n"
        "pid " +
            (root / "nginx.pid").string() +
            ";\n"
            "error_log " +
            (root / "logs" / "error.log").string() +
            " info;\n"
            "events { worker_connections 64; }\n"
            "rtmp { server { listen 127.0.0.1:" +
            std::to_string(port_) + "; application live { live on; record off; } } }\n");
  // Debian puts nginx in /usr/sbin, which a user's PATH leaves out.
  pid_ = spawn({"/usr/sbin/nginx", "-p", root.string(), "-c", (root / "nginx.conf").string(), "-e",
                (root / "logs" / "error.log").string()},
               environment({}), root / "logs" / "out.log", root);
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(60s);
  // Waits until the port accepts, nginx exits or the deadline passes. In the last two cases ok_
  // stays false, and on a timeout pid_ is kept so the destructor still ends the process.
  while (!(ok_ = accepts(port_)) && std::chrono::steady_clock::now() < deadline) {
    if (!alive(pid_)) {
      pid_ = -1;  // reaped: its number is no longer ours
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

RtmpServer::~RtmpServer() { end_process(pid_); }

// ---------------------------------------------------------------- OBS

RealObs::RealObs(std::filesystem::path config_home, std::string display)
    : config_home_(std::move(config_home)), display_(std::move(display)) {}

RealObs::~RealObs() { stop(); }

std::filesystem::path RealObs::global_ini() const { return config_home_ / "obs-studio" / "global.ini"; }

void RealObs::write_settings(const ObsSetup& setup) {
  setup_ = setup;
  const auto obs = config_home_ / "obs-studio";
  const auto logo = config_home_.parent_path() / "logo.png";
  std::filesystem::create_directories(logo.parent_path());
  write(logo, std::string(reinterpret_cast<const char*>(kLogo), sizeof kLogo));
  // FirstRun: no set-up wizard. The PreXXDefaults keys: no settings migration.
  std::string ini =
      "[General]\nFirstRun=true\nPre19Defaults=false\nPre21Defaults=false\nPre23Defaults=false\n"
      "Pre24.1Defaults=false\n\n[Basic]\nProfile=Quibbet\nProfileDir=Quibbet\nSceneCollection=Quibbet\n"
      "SceneCollectionFile=Quibbet\n\n[OBSWebSocket]\nServerPort=" +
      std::to_string(setup.ws_port) + "\n";
  // A fresh install gets only the port, so OBS fills in the remaining server settings itself.
  // Otherwise each one is written out; with no password, AuthRequired is false and ServerPassword
  // is empty.
  if (!setup.fresh)
    ini += std::string("FirstLoad=false\nServerEnabled=") + (setup.server_enabled ? "true" : "false") +
           "\nAlertsEnabled=false\nAuthRequired=" + (setup.password ? "true" : "false") +
           "\nServerPassword=" + setup.password.value_or("") + "\n";
  write(obs / "global.ini", ini);
  write(obs / "basic" / "profiles" / "Quibbet" / "basic.ini",
        "[General]\nName=Quibbet\n\n[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=320\nOutputCY=180\nFPSCommon=10\n\n"
        "[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=200\nABitrate=64\n");
  // The path /live is the application the nginx configuration above declares, so a stream started
  // in OBS is accepted there when rtmp_port is that server's port.
  write(obs / "basic" / "profiles" / "Quibbet" / "service.json",
        R"({"type":"rtmp_custom","settings":{"server":"rtmp://127.0.0.1:)" + std::to_string(setup.rtmp_port) +
            R"(/live","key":"quibbet","use_auth":false}})");
  // Scene items refer to sources by name, so "Logo" and "Backdrop" here must match the two sources
  // at the end of the list. Backdrop is shared by both scenes under different ids, 2 in Main and 1
  // in BRB, and each id_counter equals the highest id used in its scene.
  const std::string sources =
      R"([{"id":"scene","versioned_id":"scene","name":"Main","settings":{"id_counter":2,"custom_size":false,"items":[)" +
      scene_item("Logo", 1, true) + "," + scene_item("Backdrop", 2, true) +
      R"(]}},{"id":"scene","versioned_id":"scene","name":"BRB","settings":{"id_counter":1,"custom_size":false,"items":[)" +
      scene_item("Backdrop", 1, true) +
      R"(]}},{"id":"image_source","versioned_id":"image_source","name":"Logo","settings":{"file":")" + logo.string() +
      R"("},"filters":[{"id":"color_filter_v2","versioned_id":"color_filter_v2","name":"Tint","enabled":false,"settings":{}}]},)"
      R"({"id":"color_source","versioned_id":"color_source_v3","name":"Backdrop","settings":{"color":4278255360,"width":320,"height":200}}])";
  write(
      obs / "basic" / "scenes" / "Quibbet.json",
      R"({"name":"Quibbet","current_scene":"Main","current_program_scene":"Main","scene_order":[{"name":"Main"},{"name":"BRB"}],"groups":[],"transitions":[],"current_transition":"Cut","transition_duration":300,"sources":)" +
          sources + "}");
}

// Turns the server on in the file for the next start(). If the line isn't there the text is
// written back unchanged.
void RealObs::enable_server() {
  std::string ini = slurp(global_ini());
  const std::string off = "ServerEnabled=false";
  if (auto at = ini.find(off); at != std::string::npos) ini.replace(at, off.size(), "ServerEnabled=true");
  write(global_ini(), ini);
  setup_.server_enabled = true;
  // With fresh cleared and the server marked as enabled, the next start() also waits for the
  // WebSocket port and not for the scenes alone.
  setup_.fresh = false;
}

// OBS names its logs by date and time, so the greatest file name is the latest run. A missing
// directory sets `ec` and leaves nothing to loop over, which gives an empty string; start() polls
// this before OBS has made its first log.
std::string RealObs::log() const {
  std::filesystem::path newest;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(config_home_ / "obs-studio" / "logs", ec))
    if (newest.empty() || e.path().filename() > newest.filename()) newest = e.path();
  return newest.empty() ? std::string() : slurp(newest);
}

// Returns true once OBS has loaded its scenes and, where expected, its server listens. An earlier
// process must have been stopped first, since pid_ is overwritten. After a timeout pid_ is kept,
// so stop() or the destructor still ends the process.
bool RealObs::start() {
  const auto home = config_home_.parent_path();
  // Removes the logs of an earlier run, so the readiness below reads this run's.
  std::filesystem::remove_all(config_home_ / "obs-studio" / "logs");
  // A port nobody listens on refuses at once, so OBS's own downloads fail quickly instead of
  // reaching the network or waiting for a timeout.
  const std::string closed_proxy = "http://127.0.0.1:" + std::to_string(netkit::closed_port());
  std::filesystem::create_directories(home / "runtime");
  // The XDG rules ask for a runtime directory that only its owner can use.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  const auto env = environment({
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", config_home_.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"DISPLAY", display_},
      {"QT_QPA_PLATFORM", "xcb"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      // OBS fetches service lists on its own: they meet a closed port on loopback.
      {"http_proxy", closed_proxy},
      {"https_proxy", closed_proxy},
      {"HTTP_PROXY", closed_proxy},
      {"HTTPS_PROXY", closed_proxy},
      {"ALL_PROXY", closed_proxy},
      {"no_proxy", ""},
      {"NO_PROXY", ""},
      // No sound server and no session bus of anyone else's, and none started for it.
      {"PULSE_SERVER", "unix:" + (home / "no-pulse").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
  });
  // --multi lets this OBS start beside another one without asking, and the missing files check is
  // off because its dialog would wait for a click no one makes.
  pid_ = spawn({"obs", "--multi", "--disable-missing-files-check"}, env, home / "obs.out", home);
  if (pid_ <= 0) return false;
  // Loading takes many seconds on a loaded machine: wait for it, bounded only against a hang.
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(180s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!alive(pid_)) {
      pid_ = -1;
      return false;
    }
    // The port is tried only if the server is on and the setup isn't fresh. With server_enabled
    // false and fresh true, the line about the scenes is enough; with both the other way round, a
    // test could otherwise connect before the server listens.
    if (log().find("Loaded scenes:") != std::string::npos &&
        (!setup_.server_enabled || setup_.fresh || accepts(setup_.ws_port)))
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Can be called again, or after kill(): with pid_ at -1 both steps do nothing.
void RealObs::stop() {
  thaw();  // a stopped process would never act on the SIGTERM
  end_process(pid_);
  pid_ = -1;
}

// Ends OBS with no chance to save or to close its connections, unlike stop(). The wait reaps it,
// so its port is free of it on return, and the group signal then ends any helper left behind.
void RealObs::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// Returns once every thread of OBS is stopped: a thread still running when the signal came could
// otherwise take one more request, and a case that asks "while OBS is hung" would see it answered.
void RealObs::freeze() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
  auto all_stopped = [&] {
    std::error_code ec;
    // Each thread has its own directory here. One that vanishes during the walk reads as empty
    // text, which counts as not stopped, so the check is simply made again.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The state letter follows the thread's name, which stands in brackets and may itself hold
      // brackets or spaces, hence the search from the end. In "812 (obs) T 1" the match is at 8
      // and the letter at 10.
      const auto paren = stat.rfind(") ");
      if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
      const char state = stat[paren + 2];
      if (state != 'T' && state != 't') return false;
    }
    return !ec;
  };
  if (!qb::testing::eventually(all_stopped)) ADD_FAILURE() << "OBS (" << pid_ << ") did not stop on SIGSTOP";
}

void RealObs::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Changes the file only, so OBS has to be started again to take it up. AuthRequired is left as it
// is: a setup written without a password still asks for none. Without a ServerPassword line
// neither the file nor the stored setup changes.
void RealObs::set_password(const std::string& password) {
  std::string ini = slurp(global_ini());
  const std::string key = "ServerPassword=";
  auto at = ini.find(key);
  if (at == std::string::npos) return;
  auto end = ini.find('\n', at);
  // Replaces just the value, up to the line's end or the end of the file. With
  // "ServerPassword=first-pw" at 0, the key is 15 long and the newline is at 23, so 23 - 0 - 15 =
  // 8 characters go.
  ini.replace(at + key.size(), (end == std::string::npos ? ini.size() : end) - at - key.size(), password);
  write(global_ini(), ini);
  setup_.password = password;
}

}  // namespace qb::obs::testing
