#pragma once
// The inside of the GTK desktop host, shared by its parts: the URI scheme (gtk_scheme.cpp), the page
// bridge and its grants (gtk_bridge.cpp), the host's own commands and file dialogs
// (gtk_host_commands.cpp), and the windows, automation and tray (gtk_host.cpp, gtk_tray.cpp). Only those files
// include it: it pulls in GTK and WebKit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk_host.hpp"
#include "shell/gtk_tray.hpp"
#include "status/pending_events.hpp"

namespace qb::shell {

// A JSON string literal, which is also a JavaScript one.
std::string js_string(std::string_view s);

struct View {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  std::uint64_t generation = 0;
  status::PendingEvents held;  // status and activity waiting while the window is hidden
};

// The options of the "dialog" commands, as the page's framework calls send them.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<bool> directory;
  std::optional<bool> multiple;
};

struct GtkDesktop::Impl {
  GtkDesktopOptions opts;
  std::unique_ptr<state::ShortcutPlugin> shortcuts;
  XdgAutostart autostart{paths::exe_path(), {state::kAutostartArg}};
  WebKitWebContext* context = nullptr;
  std::map<std::string, View, std::less<>> views;  // main thread only
  std::uint64_t next_generation = 0;
  std::unique_ptr<Tray> tray;  // main thread only
  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};
  std::string bridge_source;
  gulong automation_handler = 0;
  // The display's OpenGL is a software rasterizer: the windows draw without the GPU path.
  bool software_gl = false;
  // While no window shows, batches of nothing but status and activity wait here, on the thread
  // that hands them over: waking the main loop for them (an eventfd write, a switch to the main
  // thread) takes a core from the network thread while plays stream, and nothing is drawn.
  std::mutex quiet_mu;
  bool none_shown = false;      // guarded by quiet_mu; kept by the main thread
  status::PendingEvents quiet;  // guarded by quiet_mu

  std::string page_url(std::string_view page) const { return std::string(kAppOrigin) + "/" + std::string(page); }

  // ---- the app's URI scheme: embedded front-end files with the security policy
  // WebKit takes one handler per scheme and context for the life of the process; it serves
  // whichever desktop is current.
  static inline std::atomic<Impl*> scheme_owner{nullptr};
  static void serve_scheme(WebKitURISchemeRequest* req, gpointer);
  // Registers the scheme on `context` (once per process) and makes this desktop the one it serves.
  void own_scheme();
  void release_scheme();

  // ---- the command bridge
  struct MessageTarget {
    Impl* impl;
    std::string label;
  };
  // The content manager of a window: the bridge script, labelled, and its message handler.
  WebKitUserContentManager* bridge_content(const std::string& label);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  void reply(const std::string& label, std::uint64_t generation, std::int64_t id, bool ok, const std::string& value);
  void handle_call(const std::string& label, const std::string& text);
  void deliver(const std::vector<status::WindowEvent>& events);
  static bool webkit_thread_ok(const char* what);
  // Runs what `v` holds and then `share` in its page, as one script.
  static void send(View& v, const std::vector<const status::WindowEvent*>& share);
  static void on_window_show(GtkWidget* win, gpointer self);
  // On the main thread, after a window was made, shown, hidden or destroyed.
  void windows_shown_changed();
  static void on_visibility(GtkWidget*, gpointer self);

  // ---- the host's own commands (state/host_commands.hpp), checked against the window's permission set
  void host_command(const std::string& label, std::uint64_t generation, std::int64_t id, const std::string& cmd,
                    const std::string& args_json);
  // Shows a file chooser; `done` gets the chosen names (raw file-system bytes), none on cancel.
  using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
  void run_file_dialog(bool save, const DialogOptions& options, DialogDone done);
  Status open_url_now(std::string_view url);

  // ---- windows
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  View& make_window(const std::string& label, const std::string& page, const std::string& title, int w, int h,
                    int min_w, int min_h);
  static gboolean on_main_delete(GtkWidget* win, GdkEvent*, gpointer self);
  static void on_settings_destroy(GtkWidget*, gpointer self);
  static void on_settings_page_close(WebKitWebView*, gpointer self);
  static void on_page_title(WebKitWebView* web, GParamSpec*, gpointer window);
};

}  // namespace qb::shell
