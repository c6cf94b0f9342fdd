#include <algorithm>

#include "json/json.hpp"
#include "log/log.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk_host_impl.hpp"
#include "state/host_commands.hpp"

namespace qb::shell {

std::string js_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

WebKitUserContentManager* GtkDesktop::Impl::bridge_content(const std::string& label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* target = new MessageTarget{this, label};
  g_signal_connect_data(
      ucm, "script-message-received::quibbet", G_CALLBACK(on_script_message), target,
      [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(ucm, "quibbet");
  std::string src = bridge_source;
  auto pos = src.find("__QUIBBET_LABEL__");
  if (pos != std::string::npos) src.replace(pos, 17, js_string(label));
  WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  return ucm;
}

void GtkDesktop::Impl::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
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

// WebKit lives on the GTK thread alone; a call from anywhere else is a fault, dropped and logged.
bool GtkDesktop::Impl::webkit_thread_ok(const char* what) {
  if (on_gtk_thread()) return true;
  log::error("", "app_lib: WebKit called off the main thread ({}); dropped", what);
  return false;
}

void GtkDesktop::Impl::reply(const std::string& label, std::uint64_t generation, std::int64_t id, bool ok,
                             const std::string& value) {
  on_main_thread([this, label, generation, id, ok, value] {
    if (!webkit_thread_ok("a call's answer")) return;
    auto it = views.find(label);
    if (it == views.end() || it->second.generation != generation) return;  // the window closed meanwhile
    std::string js = "window.__quibbet.__reply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                     (value.empty() ? "null" : value) + ")";
    webkit_web_view_evaluate_javascript(it->second.web, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkDesktop::Impl::handle_call(const std::string& label, const std::string& text) {
  auto it = views.find(label);
  if (it == views.end()) return;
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
  if (page_uri.rfind(std::string(kAppOrigin) + "/", 0) != 0 || !opts.config.permitted_windows.count(label)) {
    reply(label, generation, id, false, js_string("Command " + msg.cmd + " not allowed by ACL"));
    return;
  }
  if (state::is_host_command(msg.cmd)) {
    host_command(label, generation, id, msg.cmd, msg.args_json);
    return;
  }
  if (!opts.dispatcher) {
    reply(label, generation, id, false, js_string("Command " + msg.cmd + " not found"));
    return;
  }
  opts.dispatcher->dispatch(
      state::CommandCall{label, std::move(msg.cmd), std::move(msg.args_json)},
      [this, label, generation, id](bool ok, std::string v) { reply(label, generation, id, ok, v); });
}

// On the GTK main thread. Each window gets its share of the batch as one script: a script per
// event cost every window an IPC message and a compile of its own, hundreds per frame while plays
// stream, and took cores from the network thread. A hidden window (the main window in the tray,
// as it mostly is during a stream) draws none of it: its status and activity wait, thinned as
// the sink thins them, and go ahead of the next other event it gets or when it shows.
void GtkDesktop::Impl::deliver(const std::vector<status::WindowEvent>& events) {
  if (!webkit_thread_ok("window events")) return;
  std::vector<const status::WindowEvent*> share;
  for (auto& [label, v] : views) {
    share.clear();
    bool flood_only = true;
    for (const auto& e : events) {
      if (e.window && *e.window != label) continue;
      share.push_back(&e);
      flood_only = flood_only && status::is_flood_event(e);
    }
    if (share.empty()) continue;
    if (flood_only && !gtk_widget_get_visible(v.window)) {
      for (const auto* e : share) v.held.add(*e);
      continue;
    }
    send(v, share);
  }
}

void GtkDesktop::Impl::send(View& v, const std::vector<const status::WindowEvent*>& share) {
  const auto held = v.held.take();
  if (held.empty() && share.empty()) return;
  std::string js = "window.__quibbet&&window.__quibbet.__events([";
  bool first = true;
  auto add = [&](const status::WindowEvent& e) {
    if (!first) js += ',';
    first = false;
    js += '[';
    json::append_string(js, e.name);
    js += ',';
    js += e.payload.empty() ? std::string_view("null") : std::string_view(e.payload);
    js += ']';
  };
  for (const auto& e : held) add(e);
  for (const auto* e : share) add(*e);
  js += "])";
  webkit_web_view_evaluate_javascript(v.web, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkDesktop::Impl::on_window_show(GtkWidget* win, gpointer self) {
  for (auto& [label, v] : static_cast<Impl*>(self)->views)
    if (v.window == win) send(v, {});
}

Result<void> GtkDesktop::emit(std::string_view event, std::string payload) {
  return emit_all({status::WindowEvent{std::nullopt, std::string(event), std::move(payload)}});
}

Result<void> GtkDesktop::emit_to(std::string_view window, std::string_view event, std::string payload) {
  return emit_all({status::WindowEvent{std::string(window), std::string(event), std::move(payload)}});
}

void GtkDesktop::Impl::windows_shown_changed() {
  const bool none =
      std::ranges::none_of(views, [](const auto& kv) { return gtk_widget_get_visible(kv.second.window); });
  std::lock_guard g(quiet_mu);
  none_shown = none;
  if (none || quiet.empty()) return;
  // Queued, never delivered here: the batches already on their way to the main loop are older.
  // Queued under the lock, so a batch handed over from another thread once the windows show
  // goes behind it.
  post_to_main_thread([this, waited = quiet.take()] { deliver(waited); });
}

void GtkDesktop::Impl::on_visibility(GtkWidget*, gpointer self) { static_cast<Impl*>(self)->windows_shown_changed(); }

// One hop to the main thread for the whole batch, unless no window would draw it.
Result<void> GtkDesktop::emit_all(std::vector<status::WindowEvent> events) {
  {
    std::lock_guard g(impl_->quiet_mu);
    if (impl_->none_shown && std::ranges::all_of(events, status::is_flood_event)) {
      for (auto& e : events) impl_->quiet.add(std::move(e));
      return {};
    }
    // What waited is older than this batch, and goes ahead of it.
    if (!impl_->quiet.empty()) {
      auto waited = impl_->quiet.take();
      waited.insert(waited.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
      events = std::move(waited);
    }
  }
  on_main_thread([this, events = std::move(events)] { impl_->deliver(events); });
  return {};
}

}  // namespace qb::shell
