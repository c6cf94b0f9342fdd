/*
 * Runs the GTK side of the app: WebKit windows showing the embedded front-end, the tray, file
 * dialogs and the command bridge between page and program. A page's message enters at
 * on_script_message, handle_call checks who sent it, and framework_command or the dispatcher
 * answers; reply then carries the result back as script. The open windows sit in one map that
 * belongs to the main thread, so methods meant for other threads hop there through on_main_thread.
 * create() comes first, with GTK already initialised, and run() then holds the main thread until
 * exit().
 */
#include "lib/gtk_host.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "hotkeys/shortcut.hpp"
#include "json/json.hpp"
#include "lib/autostart.hpp"
#include "lib/bridge_message.hpp"
#include "lib/file_drops.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"

// Declared at global scope, outside namespace qb, because that is where its definition has to
// match. create() reads "/bridge.js" from it.
const qb::assets::Bundle& host_script_bundle();

namespace qb::app {
namespace {

// The arguments of the host's own commands, as the page's framework calls send them.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
// Each field is optional so that "not sent" stays distinct from a sent value; run_file_dialog
// picks the fallback for each one.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<bool> directory;
  std::optional<bool> multiple;
};
struct DialogArgs {
  DialogOptions options;
};
struct MessageArgs {
  std::string message;
};
struct OpenUrlArgs {
  std::string url;
};

}  // namespace
}  // namespace qb::app

namespace qb::json {
// The records tie JSON keys to struct members. They must stand in qb::json and ahead of the first
// json::read_text call that uses them, which is why the app namespace is closed and reopened
// around them.
template <>
struct Record<app::DialogFilter> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields =
      std::tuple{field("name", &app::DialogFilter::name), field("extensions", &app::DialogFilter::extensions)};
};
// The keys follow the page's spelling, so "defaultPath" fills default_path.
template <>
struct Record<app::DialogOptions> {
  static constexpr std::string_view name = "DialogOptions";
  static constexpr auto fields = std::tuple{
      field("title", &app::DialogOptions::title),         field("defaultPath", &app::DialogOptions::default_path),
      field("filters", &app::DialogOptions::filters),     field("directory", &app::DialogOptions::directory),
      field("multiple", &app::DialogOptions::multiple)};
};
template <>
struct Record<app::DialogArgs> {
  static constexpr std::string_view name = "DialogArgs";
  static constexpr auto fields = std::tuple{field("options", &app::DialogArgs::options)};
};
// The text is marked required, unlike the dialog options. When reading fails, args_of in
// framework_command turns the failure into an error reply and no box is shown.
template <>
struct Record<app::MessageArgs> {
  static constexpr std::string_view name = "MessageArgs";
  static constexpr auto fields = std::tuple{field("message", &app::MessageArgs::message).required()};
};
template <>
struct Record<app::OpenUrlArgs> {
  static constexpr std::string_view name = "OpenUrlArgs";
  static constexpr auto fields = std::tuple{field("url", &app::OpenUrlArgs::url).required()};
};
}  // namespace qb::json

namespace qb::app {

// Runs `fn` once on the thread that serves GLib's default context. A caller already on that thread
// gets it run in place, before this returns; while the loop runs, a call from another thread is
// queued. Code on the main thread must therefore expect the effects at once, for example a change
// to the window map it is reading.
void on_main_thread(std::function<void()> fn) {
  // The heap copy outlives the caller's frame when the call is queued. GLib invokes the destroy
  // callback after the run, and that callback is the one place the copy is freed.
  auto* p = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        // Returning G_SOURCE_REMOVE makes this a single run; any other answer would have GLib call
        // the function again.
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

namespace {

// Turns text into a JSON string that can be pasted into script as a literal. Names, labels and
// error texts go through here so that quotes or line breaks in them cannot end the literal early.
std::string js_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// One open window and its page. The pointers are borrowed: GTK owns the toplevel, the toplevel
// holds the web view, and both end when the window is destroyed. `generation` is unique per window
// made, so it tells apart two windows that used the same label one after the other.
struct View {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  std::uint64_t generation = 0;
};

}  // namespace

// Without an X display no key can be grabbed; every registration says so.
class NoShortcuts final : public ShortcutPlugin {
 public:
  explicit NoShortcuts(std::string why) : why_(std::move(why)) {}
  // Succeeds because there is never anything registered to remove, so callers can clear before
  // registering without a special case.
  Status unregister_all() override { return {}; }
  Status register_shortcut(const Shortcut&, ShortcutHandler) override { return fail(why_); }

 private:
  std::string why_;
};

// Everything the callbacks need, kept on the heap. GTK and WebKit handlers hold its raw address,
// which stays the same when create() moves the owning pointer into the GtkDesktop.
struct GtkDesktop::Impl {
  GtkDesktopOptions opts;
  std::unique_ptr<ShortcutPlugin> shortcuts;
  // The login entry starts this same executable with kAutostartArg added, the argument
  // launched_at_login looks for.
  XdgAutostart autostart{paths::exe_path(), {kAutostartArg}};
  WebKitWebContext* context = nullptr;
  // std::less<> lets find() take the window name constants directly, without building a
  // std::string for each lookup.
  std::map<std::string, View, std::less<>> views;  // main thread only
  std::uint64_t next_generation = 0;
  AppIndicator* indicator = nullptr;
  std::vector<TrayMenuEntry> tray_menu;
  std::string tray_tooltip;
  // Both exit fields are atomic because exit() may write them from another thread while run()
  // reads them on the main one.
  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};
  std::string bridge_source;
  gulong automation_handler = 0;

  std::string page_url(std::string_view page) const { return std::string(kAppOrigin) + "/" + std::string(page); }

  // ---- the app's URI scheme: embedded front-end files with the security policy
  // WebKit takes one handler per scheme and context for the life of the process; it serves
  // whichever desktop is current.
  static inline std::atomic<Impl*> scheme_owner{nullptr};

  // Answers one request for an app page from the embedded bundle. Each path through here must
  // finish the request exactly once, with an error or a response, or the page would wait for it
  // forever.
  static void serve_scheme(WebKitURISchemeRequest* req, gpointer) {
    Impl* impl = scheme_owner.load();
    if (!impl) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no application");
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(req);
    // A missing or empty path is treated as "/", and "/" as "/index.html", so opening the bare
    // origin serves the index page.
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (path == "/") path = "/index.html";
    std::optional<std::string> body;
    if (impl->opts.frontend) body = impl->opts.frontend->read(path);
    if (!body) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    // g_bytes_new copies the data. WebKit reads the stream after this function has returned, when
    // `body` is already gone.
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    std::string type(assets::content_type(path));
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy goes out with each file served here, so a page cannot be loaded from the bundle
    // without it. "nosniff" holds WebKit to the content type derived from the path.
    soup_message_headers_append(headers, "Content-Security-Policy", impl->opts.config.csp.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    // WebKit took its own references when the request was finished, so these three release only
    // the ones made above.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- the command bridge
  struct MessageTarget {
    Impl* impl;
    std::string label;
  };

  // Entry point for messages from a page. `data` is the MessageTarget made with the window, which
  // supplies the label; the page cannot choose the label it is judged by.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* target = static_cast<MessageTarget*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge posts text; a page posting an object directly is read from its JSON form.
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text) return;
    std::string message = text;
    g_free(text);
    try {
      target->impl->handle_call(target->label, message);
    } catch (const std::exception& e) {
      // Nothing a page sends may end the process from inside a GTK callback.
      log::error("", "app_lib: a window call failed: {}", e.what());
    }
  }

  // Settles one page call. `value` must already be JSON text, since it is pasted into the script
  // as it is, and an empty value becomes null: id 7 with ok and "" runs
  // window.__quibbet.__reply(7,true,null). It may be called from a dispatcher thread, as the map
  // is only read after the hop to the main thread.
  void reply(const std::string& label, std::uint64_t generation, std::int64_t id, bool ok, const std::string& value) {
    on_main_thread([this, label, generation, id, ok, value] {
      auto it = views.find(label);
      if (it == views.end() || it->second.generation != generation) return;  // the window closed meanwhile
      std::string js = "window.__quibbet.__reply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                       (value.empty() ? "null" : value) + ")";
      webkit_web_view_evaluate_javascript(it->second.web, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // Checks a call step by step, and the order matters: without an id nothing can be answered, so
  // that comes first; a malformed message is refused next; then the page's address and the
  // window's permission are tested before any command is looked at.
  void handle_call(const std::string& label, const std::string& text) {
    auto it = views.find(label);
    if (it == views.end()) return;
    // Taken now and compared again in reply. If the settings window is generation 2, closes during
    // a slow command and opens again as generation 3, the late answer still carries 2 and is
    // dropped instead of reaching a page that never asked.
    std::uint64_t generation = it->second.generation;
    // Only the app's own pages may call.
    const char* uri = webkit_web_view_get_uri(it->second.web);
    std::string page_uri = uri ? uri : "";
    BridgeMessage msg = read_bridge_message(text);
    if (!msg.id) {
      // Without an id no promise can be settled; the page gets nothing, the log says why.
      log::warn("", "app_lib: a window call without an id was dropped: {}", msg.error.value_or("no id"));
      return;
    }
    const std::int64_t id = *msg.id;
    if (msg.error) {
      reply(label, generation, id, false, js_string(*msg.error));
      return;
    }
    // The slash after the origin matters: without it, an address that merely begins with the same
    // characters would match too. The window must also be listed in permitted_windows, whatever
    // page it shows.
    if (page_uri.rfind(std::string(kAppOrigin) + "/", 0) != 0 || !opts.config.permitted_windows.count(label)) {
      reply(label, generation, id, false, js_string("Command " + msg.cmd + " not allowed by ACL"));
      return;
    }
    // The prefix alone decides the route: "plugin:" commands are answered by the host here, others
    // go to the app's dispatcher.
    if (msg.cmd.rfind("plugin:", 0) == 0) {
      framework_command(label, generation, id, msg.cmd, msg.args_json);
      return;
    }
    if (!opts.dispatcher) {
      reply(label, generation, id, false, js_string("Command " + msg.cmd + " not found"));
      return;
    }
    // The callback may run later and on another thread, so it captures the label, generation and
    // id by value and holds no reference to the View.
    opts.dispatcher->dispatch(CommandCall{label, std::move(msg.cmd), std::move(msg.args_json)},
                              [this, label, generation, id](bool ok, std::string v) {
                                reply(label, generation, id, ok, v);
                              });
  }

  // Commands of the host itself ("plugin:<module>|<command>"), checked against the permission set.
  void framework_command(const std::string& label, std::uint64_t generation, std::int64_t id, const std::string& cmd,
                         const std::string& args_json) {
    // "plugin:" is 7 characters long. For "plugin:dialog|open" the bar is at 13, so the module is
    // the 6 characters from 7, "dialog", and the name is "open". Without a bar both stay empty and
    // go to the permission check like that.
    auto bar = cmd.find('|');
    std::string module = bar == std::string::npos ? "" : cmd.substr(7, bar - 7);
    std::string name = bar == std::string::npos ? "" : cmd.substr(bar + 1);
    if (!opts.config.allows(label, module, name)) {
      reply(label, generation, id, false, js_string("Command " + cmd + " not allowed by ACL"));
      return;
    }
    // These helpers capture by reference, so they may only be used before this function returns.
    // The file dialog answers later and therefore captures what it needs by value.
    auto ok = [&](std::string json) { reply(label, generation, id, true, json); };
    auto err = [&](std::string e) { reply(label, generation, id, false, js_string(e)); };
    // The arguments through the command's own record; a refusal names the command as the router does.
    auto args_of = [&]<class T>(std::type_identity<T>) -> std::optional<T> {
      // On failure the error reply has already been sent, so a caller that gets nullopt must just
      // return; answering again would settle the same call twice.
      auto r = json::read_text<T>(args_json);
      if (!r) {
        err(json::invalid_args("args", cmd, r.error().text()));
        return std::nullopt;
      }
      return std::move(*r);
    };
    if (module == "app") {
      if (name == "version") return ok(js_string(opts.config.version));
      if (name == "name") return ok(js_string(opts.config.product_name));
      if (name == "identifier") return ok(js_string(opts.config.identifier));
      // An "app" command that passed the permission check but has no case here still succeeds,
      // with null.
      return ok("null");
    }
    if (module == "opener" && name == "open_url") {
      auto args = args_of(std::type_identity<OpenUrlArgs>{});
      if (!args) return;
      auto r = open_url_now(args->url);
      return r ? ok("null") : err(r.error().display());
    }
    if (module == "dialog" && (name == "open" || name == "save")) {
      auto args = args_of(std::type_identity<DialogArgs>{});
      if (!args) return;
      // Tells chosen_files_answer whether several names were asked for. A save counts as one name
      // even if the page sets "multiple", matching the chooser below.
      const bool many = args->options.multiple.value_or(false) && name == "open";
      // Returns at once; the page's promise stays open until the user closes the chooser and the
      // callback replies.
      run_file_dialog(name == "save", args->options,
                      [this, label, generation, id, many](std::optional<std::vector<std::string>> names) {
                        auto [fine, json] = chosen_files_answer(names, many);
                        reply(label, generation, id, fine, json);
                      });
      return;
    }
    if (module == "dialog" && name == "message") {
      auto args = args_of(std::type_identity<MessageArgs>{});
      if (!args) return;
      // The label was found in handle_call in this same main-thread pass, and nothing in between
      // removes a window.
      auto it = views.find(label);
      // The text is passed through "%s" because this parameter is a printf format; a message such
      // as "50% done" would otherwise be read as one.
      GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(it->second.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", args->message.c_str());
      // Any response destroys the box. The page gets its answer as soon as the box is shown and
      // does not wait for the button.
      g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(d);
      return ok("null");
    }
    // Window queries and the badge count have no Linux counterpart worth answering; they succeed.
    return ok("null");
  }

  // Shows a file chooser; `done` gets the chosen names (raw file-system bytes), none on cancel.
  using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
  // Must run on the main thread, and does not block: `done` is called from the response handler.
  // `save` takes precedence over `directory`, so a save request always gets the save action.
  void run_file_dialog(bool save, const DialogOptions& options, DialogDone done) {
    GtkWindow* parent = nullptr;
    // The main window is the parent whichever window asked. Without one the chooser opens with no
    // parent.
    if (auto it = views.find(kMainWindow); it != views.end()) parent = GTK_WINDOW(it->second.window);
    bool directory = options.directory.value_or(false);
    bool multiple = options.multiple.value_or(false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.title.value_or(save ? "Save" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    // GTK does not allow multiple selection together with the save action, hence the second
    // condition.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple && !save);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      // default_path is used for saving only, as the suggested file name; an open dialog ignores
      // it.
      std::string name = options.default_path.value_or("");
      if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    }
    for (const auto& f : options.filters.value_or(std::vector<DialogFilter>{})) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions come without the dot: "png" gives the pattern "*.png". Several extensions in
      // one filter widen it, as a file matching any pattern is listed.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    // The callback is attached to the chooser, which deletes it when the chooser itself is
    // finalised. It therefore lives as long as a response can still arrive.
    auto* cb = new DialogDone(std::move(done));
    g_object_set_data_full(G_OBJECT(chooser), "qb-done", cb, [](gpointer p) { delete static_cast<DialogDone*>(p); });
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                       auto* fn = static_cast<DialogDone*>(g_object_get_data(G_OBJECT(d), "qb-done"));
                       std::optional<std::vector<std::string>> names;
                       // Any other response leaves `names` without a value, which is how a cancel
                       // differs from an accepted dialog.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         names.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* f = files; f; f = f->next) {
                           // The caller owns both the strings and the list from GTK, so each name
                           // is copied and freed here and the list after the loop.
                           names->push_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                       }
                       (*fn)(std::move(names));
                       // Drops the reference from gtk_file_chooser_native_new. It has to come
                       // after the call to `fn`, because releasing the chooser deletes that
                       // function.
                       g_object_unref(d);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // Hands the address to the desktop's default handler. It reports whether the launch succeeded,
  // not whether a page was loaded.
  Status open_url_now(std::string_view url) {
    // Only web addresses: a file: or custom-scheme link from a page must not start programs.
    if (!is_web_url(url)) return fail("only http and https addresses can be opened");
    GError* err = nullptr;
    std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
      std::string m = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail("opening " + u + ": " + m);
    }
    return {};
  }

  // ---- windows
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    // FALSE leaves the decision to WebKit's default handling; TRUE below says it was settled here.
    // Response decisions are not navigation, so they are left alone.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    // Only navigation inside an existing view is let through. A request for a new window is
    // stopped even for an app page, so pages cannot create windows outside the map.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.rfind(std::string(kAppOrigin) + "/", 0) == 0)
      return FALSE;  // the app's own pages
    // Anything else leaves the app window: web links go to the browser, the rest nowhere.
    webkit_policy_decision_ignore(decision);
    if (is_web_url(u)) static_cast<Impl*>(self)->open_url_now(u);
    return TRUE;
  }

  // Builds a hidden window with its bridge, records it under `label` and starts loading the page.
  // The caller connects close handlers and shows it. The returned reference stays valid while the
  // entry exists, because std::map does not move its elements when others are added.
  View& make_window(const std::string& label, const std::string& page, const std::string& title, int w, int h,
                    int min_w, int min_h) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto* target = new MessageTarget{this, label};
    // The target belongs to the signal connection and is deleted with it. The handler is connected
    // before the name is registered, so no message can arrive without a listener.
    g_signal_connect_data(ucm, "script-message-received::quibbet", G_CALLBACK(on_script_message), target,
                          [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(ucm, "quibbet");
    std::string src = bridge_source;
    auto pos = src.find("__QUIBBET_LABEL__");
    // The placeholder is 17 characters long. It is replaced by a complete string literal, so the
    // script must not put quotes around it.
    if (pos != std::string::npos) src.replace(pos, 17, js_string(label));
    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only, so embedded frames do not receive it.
    WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    // The automation flag is fixed at construction. WebKit requires it on the view that the
    // "create-web-view" handler in create() returns.
    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                             "is-controlled-by-automation", opts.automation ? TRUE : FALSE, nullptr));
    // The web view holds its own reference to the manager from here on.
    g_object_unref(ucm);
    g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // Capturing the bare view pointer ties this callback to that view; it must not be called once
    // the view is destroyed.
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

    View& v = views[label];
    // The counter is raised first, so generations start at 1 and a default View's 0 never matches
    // a real window. The entry is in place before loading starts, so a message from the new page
    // finds it.
    v = View{label, win, web, ++next_generation};
    webkit_web_view_load_uri(web, page_url(page).c_str());
    return v;
  }

  static gboolean on_main_delete(GtkWidget* win, GdkEvent*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Closing the main window keeps the app (and its page) alive in the tray.
    if (impl->opts.on_main_close) impl->opts.on_main_close();
    else gtk_widget_hide(win);
    // TRUE stops GTK's default answer to a close request, which is to destroy the window. The
    // entry in the map stays valid and events still reach the page.
    return TRUE;
  }

  static void on_settings_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Without this the map would keep pointers to a destroyed window. With the entry gone,
    // open_settings_window builds a fresh one next time.
    impl->views.erase(std::string(kSettingsWindow));
  }

  // ---- tray
  void rebuild_tray_menu() {
    // Before build_tray there is no indicator; the entries are kept in tray_menu and nothing is
    // drawn.
    if (!indicator) return;
    GtkWidget* menu = gtk_menu_new();
    for (const auto& e : tray_menu) {
      GtkWidget* item;
      // An empty id means a separator: it gets no label and no handler.
      if (e.id.empty()) {
        item = gtk_separator_menu_item_new();
      } else if (e.checkable) {
        item = gtk_check_menu_item_new_with_label(e.label.c_str());
        // Set before connecting: setting the tick emits "activate".
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
      } else {
        item = gtk_menu_item_new_with_label(e.label.c_str());
      }
      if (!e.id.empty()) {
        // The item owns its copy of the id and frees it with g_free. The handler needs that copy
        // because tray_menu may be replaced while an old item still exists.
        g_object_set_data_full(G_OBJECT(item), "qb-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                           auto* impl = static_cast<Impl*>(self);
                           std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "qb-id"));
                           if (impl->opts.on_tray_menu) impl->opts.on_tray_menu(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
  }
};

GtkDesktop::GtkDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkDesktop::~GtkDesktop() {
  Impl* self = impl_.get();
  // Clears the owner only if it is still this desktop. If another has taken over the scheme, the
  // exchange fails and its pointer stays.
  Impl::scheme_owner.compare_exchange_strong(self, nullptr);
  // The context outlives this desktop: a later session must not reach it.
  if (impl_->automation_handler) g_signal_handler_disconnect(impl_->context, impl_->automation_handler);
  // Destroying a window runs its handlers, and the settings window's erases itself from the map:
  // take the map out first so no handler changes it while it is walked.
  auto views = std::move(impl_->views);
  impl_->views.clear();
  for (auto& [label, v] : views)
    if (v.window) gtk_widget_destroy(v.window);
  if (impl_->indicator) g_object_unref(impl_->indicator);
}

// Reads the bridge script before anything global is touched, so that failure leaves no scheme
// owner or signal handler behind.
Result<std::unique_ptr<GtkDesktop>> GtkDesktop::create(GtkDesktopOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  auto script = host_script_bundle().read("/bridge.js");
  if (!script) return fail("the page bridge script is missing from the build");
  impl->bridge_source = *script;
  // A missing X display is not an error here. The app starts without global keys, and the reason
  // appears when a shortcut is registered.
  if (auto x = hotkeys::open_x11_shortcuts()) impl->shortcuts = std::move(*x);
  else impl->shortcuts = std::make_unique<NoShortcuts>(x.error().display());

  impl->context = webkit_web_context_get_default();
  std::string scheme(kAppScheme);
  // The default web context is shared by the whole process, so a second desktop must not register
  // the scheme again; it only replaces scheme_owner.
  static std::once_flag registered;
  std::call_once(registered, [&] {
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), &Impl::serve_scheme, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  });
  // Set before any window is made, since loading a page calls serve_scheme, which needs an owner.
  Impl::scheme_owner = impl.get();

  if (impl->opts.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    impl->automation_handler = g_signal_connect(impl->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, impl->opts.config.product_name.c_str());
                       webkit_application_info_set_version(info, 0, 4, 1);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // An automation session asks for a view to drive. It is given the existing
                       // main window's page, shown first in case it was hidden, instead of a new
                       // one.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self2) -> WebKitWebView* {
                                          auto* impl2 = static_cast<Impl*>(self2);
                                          auto it = impl2->views.find(kMainWindow);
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
    // Only the main window turns closing into hiding; other windows keep GTK's default.
    if (w.label == kMainWindow) g_signal_connect(v.window, "delete-event", G_CALLBACK(&Impl::on_main_delete), impl.get());
    if (w.visible) gtk_widget_show(v.window);
  }
  return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(impl)));
}

int GtkDesktop::run() {
  // An exit requested before the loop starts skips it entirely. One that arrives between this test
  // and gtk_main is caught by the idle callback exit() queued, which runs inside the loop.
  if (!impl_->exit_requested.load()) gtk_main();
  return impl_->exit_code.load();
}

// Touches the indicator directly, so it belongs on the main thread. The menu given here replaces
// entries stored earlier by set_tray_menu.
Status GtkDesktop::build_tray(std::vector<TrayMenuEntry> menu, std::string tooltip) {
  impl_->indicator = app_indicator_new("main", impl_->opts.tray_icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl_->indicator) return fail("the tray icon could not be created");
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_title(impl_->indicator, impl_->opts.config.product_name.c_str());
  impl_->tray_menu = std::move(menu);
  impl_->tray_tooltip = std::move(tooltip);
  impl_->rebuild_tray_menu();
  return {};
}

// Takes the same on_tray_menu path as a click on the entry, without needing a menu item with that
// id.
void GtkDesktop::activate_tray_entry(const std::string& id) {
  on_main_thread([this, id] {
    if (impl_->opts.on_tray_menu) impl_->opts.on_tray_menu(id);
  });
}

ShortcutPlugin& GtkDesktop::shortcuts() { return *impl_->shortcuts; }
LaunchAtLoginPlugin& GtkDesktop::launch_at_login() { return impl_->autostart; }

void GtkDesktop::show_main_window() {
  on_main_thread([this] {
    auto it = impl_->views.find(kMainWindow);
    if (it == impl_->views.end()) return;
    gtk_window_deiconify(GTK_WINDOW(it->second.window));
    gtk_widget_show(it->second.window);
    gtk_window_present(GTK_WINDOW(it->second.window));
  });
}

// The label is copied into the lambda because the caller's string_view may be gone when a queued
// call runs.
void GtkDesktop::hide_window(std::string_view label) {
  on_main_thread([this, label = std::string(label)] {
    if (auto it = impl_->views.find(label); it != impl_->views.end()) gtk_widget_hide(it->second.window);
  });
}

// Works on the window map directly, so call it on the main thread. There is one settings window at
// most: a new one gets the tab through its address, as its page cannot hear events yet, and an
// open one is raised and told by event.
Status GtkDesktop::open_settings_window(std::optional<std::string> tab) {
  auto it = impl_->views.find(kSettingsWindow);
  if (it == impl_->views.end()) {
    View& v = impl_->make_window(std::string(kSettingsWindow), settings_page_url(tab), "Settings", 720, 620, 560, 460);
    gtk_window_set_position(GTK_WINDOW(v.window), GTK_WIN_POS_CENTER);
    g_signal_connect(v.window, "destroy", G_CALLBACK(&Impl::on_settings_destroy), impl_.get());
    gtk_widget_show(v.window);
    return {};
  }
  gtk_window_deiconify(GTK_WINDOW(it->second.window));
  gtk_widget_show(it->second.window);
  gtk_window_present(GTK_WINDOW(it->second.window));
  if (tab) (void)emit_to(kSettingsWindow, "settings:tab", js_string(*tab));
  return {};
}

void GtkDesktop::set_tray_menu(std::vector<TrayMenuEntry> menu) {
  on_main_thread([this, menu = std::move(menu)]() mutable {
    impl_->tray_menu = std::move(menu);
    impl_->rebuild_tray_menu();
  });
}

void GtkDesktop::set_tray_tooltip(std::string text) {
  // The indicator protocol has no tooltip; the title is the nearest thing hosts show.
  on_main_thread([this, text = std::move(text)] {
    impl_->tray_tooltip = text;
    if (impl_->indicator) app_indicator_set_title(impl_->indicator, text.c_str());
  });
}

void GtkDesktop::save_dialog(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  on_main_thread([this, options = std::move(options), done = std::move(done)] {
    DialogOptions o;
    o.default_path = options.default_name;
    if (!options.title.empty()) o.title = options.title;
    // The path goes to the file system as it is, whatever its encoding.
    impl_->run_file_dialog(true, o, [done](std::optional<std::vector<std::string>> names) {
      // A cancel and an accepted dialog without a name both arrive as nullopt.
      done(names && !names->empty() ? std::optional<std::string>(names->front()) : std::nullopt);
    });
  });
}

Status GtkDesktop::open_url(std::string_view url) {
  // Checked here as well as in open_url_now so that the caller learns of a refused address
  // directly. A launch that fails later can only be logged.
  if (!is_web_url(url)) return fail("only http and https addresses can be opened");
  on_main_thread([this, u = std::string(url)] {
    if (auto r = impl_->open_url_now(u); !r) log::warn("", "app_lib: {}", r.error().display());
  });
  return {};
}

void GtkDesktop::exit(int code) {
  // The code is stored before the flag, so a run() that sees the flag also reads the right code.
  impl_->exit_code = code;
  impl_->exit_requested = true;
  // Queued, not run in place: an exit asked for before the loop runs must still end it.
  g_idle_add(
      [](gpointer) -> gboolean {
        // gtk_main_quit is only valid inside a running loop; at level 0 run() relies on the flag
        // instead.
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Sends an event to each open window. `payload` must be JSON text, with empty standing for null.
// Success means the event was handed over: a page whose bridge is not there yet skips it through
// the && guard, and nothing is kept for later.
Result<void> GtkDesktop::emit(std::string_view event, std::string payload) {
  on_main_thread([this, event = std::string(event), payload = std::move(payload)] {
    std::string js = "window.__quibbet&&window.__quibbet.__event(" + js_string(event) + "," +
                     (payload.empty() ? "null" : payload) + ")";
    for (auto& [label, v] : impl_->views)
      webkit_web_view_evaluate_javascript(v.web, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

// Like emit but for one window. If that window is not open the event is dropped and the result is
// still success.
Result<void> GtkDesktop::emit_to(std::string_view window, std::string_view event, std::string payload) {
  on_main_thread([this, window = std::string(window), event = std::string(event), payload = std::move(payload)] {
    auto it = impl_->views.find(window);
    if (it == impl_->views.end()) return;
    std::string js = "window.__quibbet&&window.__quibbet.__event(" + js_string(event) + "," +
                     (payload.empty() ? "null" : payload) + ")";
    webkit_web_view_evaluate_javascript(it->second.web, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

}  // namespace qb::app
