// Global shortcuts through the XDG desktop portal: a Wayland compositor lets no client grab keys,
// so the whole set goes to the portal's GlobalShortcuts interface in one session, and the portal
// signals Activated and Deactivated per shortcut id, and ShortcutsChanged when the user gives one
// another key in the desktop's settings. Every D-Bus exchange runs on the plugin's
// own thread and main context, so it works the same with or without a GTK loop. Signals count
// only from the portal's own connection: any client of the bus can send one, and the session's
// path is easy to guess.

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hotkeys/keysym_name.hpp"
#include "hotkeys/shortcut.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "text/text.hpp"

namespace qb::hotkeys {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kSessionIface = "org.freedesktop.portal.Session";
// The portal may first have to be started by the bus; a hung one must not hold start-up longer.
constexpr int kCallTimeoutMs = 5000;
// A desktop that closes every session at once gets the set this many times, then the set waits
// for the next pass.
constexpr int kMaxRebinds = 3;

// The shortcut's id with the portal: its normalised text, one per combination.
std::string shortcut_id(const Shortcut& s) {
  std::string id;
  if (s.modifiers & kControl) id += "Control+";
  if (s.modifiers & kShift) id += "Shift+";
  if (s.modifiers & kAlt) id += "Alt+";
  if (s.modifiers & kSuper) id += "Super+";
  return id + s.key_name;
}

std::string error_text(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

class PortalShortcuts final : public ShortcutPlugin {
 public:
  PortalShortcuts(GDBusConnection* conn, std::string portal_owner) : conn_(conn), owner_(std::move(portal_owner)) {
    std::string sender = g_dbus_connection_get_unique_name(conn_);
    for (char c : sender) {
      if (c == ':') continue;
      sender_ += c == '.' ? '_' : c;
    }
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    cancel_ = g_cancellable_new();
    thread_ = std::thread([this] { run_loop(); });
  }

  ~PortalShortcuts() override {
    on_loop([this] {
      close_session();
      g_main_loop_quit(loop_);
    });
    thread_.join();
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  Status unregister_all() override {
    std::lock_guard g(mu_);
    pending_.clear();
    active_.clear();
    on_unbound_ = nullptr;
    reported_.reset();
    ++generation_;
    on_loop([this] { close_session(); });
    return {};
  }

  // The portal takes the set as a whole, in finish_pass; what it refuses is reported then.
  Status register_shortcut(const Shortcut& s, ShortcutHandler handler) override {
    std::lock_guard g(mu_);
    pending_[shortcut_id(s)] = Entry{s, std::move(handler)};
    return {};
  }

  void finish_pass(UnboundShortcuts on_unbound) override {
    std::map<std::string, Entry> set;
    std::uint64_t gen;
    {
      std::lock_guard g(mu_);
      active_ = pending_;
      set = pending_;
      gen = generation_;
      on_unbound_ = std::move(on_unbound);
      reported_.reset();
    }
    on_loop([this, set = std::move(set), gen] {
      rebinds_ = 0;
      bind(set, gen);
    });
  }

 private:
  struct Entry {
    Shortcut shortcut;
    ShortcutHandler handler;
  };
  using Done = std::function<void(guint32 code, GVariant* results)>;
  using Held = std::map<std::string, std::string>;  // by id: the key held instead, or empty
  struct Request {
    guint subscription = 0;
    Done done;
  };

  void run_loop() {
    rt::set_thread_name("quibbet-portal");
    g_main_context_push_thread_default(ctx_);
    guint owner_watch = g_dbus_connection_signal_subscribe(conn_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                           "NameOwnerChanged", "/org/freedesktop/DBus", kPortalName,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed, this, nullptr);
    subscribe_keys();
    g_main_loop_run(loop_);
    g_dbus_connection_signal_unsubscribe(conn_, owner_watch);
    unsubscribe_keys();
    forget_requests();
    unwatch_session();
    // Calls still in flight finish as cancelled; their callbacks see stopping_ and do nothing.
    stopping_ = true;
    g_cancellable_cancel(cancel_);
    while (g_main_context_pending(ctx_)) g_main_context_iteration(ctx_, FALSE);
    g_main_context_pop_thread_default(ctx_);
  }

  static void unsubscribe(GDBusConnection* conn, guint& sub) {
    if (sub) g_dbus_connection_signal_unsubscribe(conn, sub);
    sub = 0;
  }

  void subscribe_keys() {
    unsubscribe_keys();
    if (owner_.empty()) return;
    activated_ = g_dbus_connection_signal_subscribe(conn_, owner_.c_str(), kShortcutsIface, "Activated", kPortalPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_key_signal, this, nullptr);
    deactivated_ =
        g_dbus_connection_signal_subscribe(conn_, owner_.c_str(), kShortcutsIface, "Deactivated", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_key_signal, this, nullptr);
    changed_ =
        g_dbus_connection_signal_subscribe(conn_, owner_.c_str(), kShortcutsIface, "ShortcutsChanged", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_shortcuts_changed, this, nullptr);
  }
  void unsubscribe_keys() {
    unsubscribe(conn_, activated_);
    unsubscribe(conn_, deactivated_);
    unsubscribe(conn_, changed_);
  }
  void forget_requests() {
    for (auto& [path, r] : requests_) g_dbus_connection_signal_unsubscribe(conn_, r.subscription);
    requests_.clear();
  }

  // The desktop may end the session itself (a settings change, a logout of the portal's
  // backend); the set is bound again in a new one.
  void watch_session() {
    unwatch_session();
    closed_ = g_dbus_connection_signal_subscribe(conn_, owner_.c_str(), kSessionIface, "Closed", session_.c_str(),
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_session_closed, this, nullptr);
  }
  void unwatch_session() { unsubscribe(conn_, closed_); }

  static void on_session_closed(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                                GVariant*, gpointer self) {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!sender || me->owner_ != sender || me->session_ != path) return;
    me->unwatch_session();
    me->session_.clear();
    if (++me->rebinds_ > kMaxRebinds) {
      log::warn("hotkeys",
                "hotkeys: the desktop keeps closing the shortcut session; shortcuts are off until the next change");
      me->report_all_unbound();
      return;
    }
    log::warn("hotkeys", "hotkeys: the desktop closed the shortcut session; binding the shortcuts again");
    me->bind_active();
  }

  // A portal that restarts has forgotten every session and request of the old one.
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer self) {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, nullptr, &new_owner);
    if (std::string_view(name) != kPortalName || me->owner_ == new_owner) return;
    me->owner_ = new_owner;
    me->forget_requests();
    me->unwatch_session();
    me->session_.clear();
    ++me->attempts_;  // a CreateSession still in flight belonged to the old portal
    me->subscribe_keys();
    if (me->owner_.empty()) {
      log::warn("hotkeys", "hotkeys: the desktop portal went away; shortcuts wait for it to return");
      me->report_all_unbound();
      return;
    }
    log::warn("hotkeys", "hotkeys: the desktop portal restarted; binding the shortcuts again");
    me->rebinds_ = 0;
    me->bind_active();
  }

  void bind_active() {
    std::map<std::string, Entry> set;
    std::uint64_t gen;
    {
      std::lock_guard g(mu_);
      set = active_;
      gen = generation_;
    }
    bind(set, gen);
  }

  static std::vector<std::string> ids_of(const std::map<std::string, Entry>& set) {
    std::vector<std::string> ids;
    for (const auto& [id, e] : set) ids.push_back(id);
    return ids;
  }

  // The shortcuts of pass `gen` the desktop does not hold on their own key now (by id, the key
  // it holds one on instead, empty when none), told once per change; a pass that has begun
  // before the check hears nothing of the old one. Told after the lock is released: the status
  // hub it reaches may call back into this plugin. Only the loop thread reports, so the reports
  // keep their order.
  void report_unbound(std::uint64_t gen, Held held) {
    UnboundShortcuts tell;
    std::vector<Shortcut> unbound;
    {
      std::lock_guard g(mu_);
      if (gen != generation_ || !on_unbound_ || reported_ == held) return;
      for (const auto& [id, key] : held)
        if (auto it = active_.find(id); it != active_.end()) {
          unbound.push_back(it->second.shortcut);
          unbound.back().held_on = key;
        }
      reported_ = std::move(held);
      tell = on_unbound_;
    }
    tell(unbound);
  }
  void report_unbound(std::uint64_t gen, const std::vector<std::string>& ids) {
    Held none;
    for (const auto& id : ids) none[id];
    report_unbound(gen, std::move(none));
  }

  // What a list of bound shortcuts the desktop sent (a(sa{sv})) leaves of the set `asked` (id to
  // the trigger asked for): the shortcuts it left out, and those the user moved to another key,
  // which do not hold the key the settings show.
  static Held held_elsewhere(GVariant* list, const std::map<std::string, std::string>& asked) {
    Held held;
    for (const auto& [id, trigger] : asked) held[id];
    if (!list) return held;
    GVariantIter it;
    g_variant_iter_init(&it, list);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
      const gchar* described = nullptr;
      auto mine = asked.find(id);
      if (mine != asked.end()) {
        if (g_variant_lookup(props, "trigger_description", "&s", &described) &&
            same_portal_trigger(mine->second, described) == false) {
          log::warn("hotkeys", "hotkeys: the desktop bound {} to {}, not {}", id, described, mine->second);
          held[id] = described;
        } else {
          held.erase(id);
        }
      }
      g_variant_unref(props);
    }
    return held;
  }

  // The user gave a shortcut another key (or none) in the desktop's settings: the list is the
  // session's whole set as the desktop holds it now.
  static void on_shortcuts_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                   GVariant* params, gpointer self) {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!sender || me->owner_ != sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* session = nullptr;
    GVariant* list = nullptr;
    g_variant_get(params, "(&o@a(sa{sv}))", &session, &list);
    if (!me->session_.empty() && me->session_ == session) {
      std::map<std::string, std::string> asked;
      std::uint64_t gen;
      {
        std::lock_guard g(me->mu_);
        gen = me->generation_;
        for (const auto& [id, e] : me->active_) asked[id] = portal_trigger(e.shortcut);
      }
      me->report_unbound(gen, held_elsewhere(list, asked));
    }
    g_variant_unref(list);
  }
  // Nothing of the current pass is bound any more.
  void report_all_unbound() {
    std::uint64_t gen;
    std::vector<std::string> ids;
    {
      std::lock_guard g(mu_);
      gen = generation_;
      ids = ids_of(active_);
    }
    report_unbound(gen, std::move(ids));
  }

  void on_loop(std::function<void()> fn) {
    auto* p = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }

  static void on_key_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                            GVariant* params, gpointer self) {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!sender || me->owner_ != sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // Only our own session's shortcuts: another client's signals reach us too.
    if (me->session_.empty() || me->session_ != session) return;
    me->rebinds_ = 0;  // the session works: a later close is bound again too
    ShortcutHandler h;
    Shortcut s;
    {
      std::lock_guard g(me->mu_);
      auto it = me->active_.find(id);
      if (it == me->active_.end()) return;
      h = it->second.handler;
      s = it->second.shortcut;
    }
    if (h) h(s, std::string_view(signal) == "Activated" ? KeyState::pressed : KeyState::released);
  }

  // Waits for the Response of the request `token` names; subscribed before the call is made so the
  // answer cannot come first.
  std::string expect_response(const std::string& token, Done done) {
    std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
    watch_request(path, std::move(done));
    return path;
  }

  void watch_request(const std::string& path, Done done) {
    guint sub = g_dbus_connection_signal_subscribe(conn_, owner_.empty() ? kPortalName : owner_.c_str(), kRequestIface,
                                                   "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &on_response, this, nullptr);
    requests_[path] = Request{sub, std::move(done)};
  }

  static void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                          GVariant* params, gpointer self) {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!sender || me->owner_ != sender) return;
    auto it = me->requests_.find(path);
    if (it == me->requests_.end() || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    Request r = std::move(it->second);
    me->requests_.erase(it);
    g_dbus_connection_signal_unsubscribe(me->conn_, r.subscription);
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    r.done(code, results);
    g_variant_unref(results);
  }

  struct CallData {
    PortalShortcuts* self;
    std::string method;
    std::string expected_path;
    std::uint64_t gen;
    std::vector<std::string> ids;  // the set the call is for: unbound when it is refused
  };

  // Calls a portal method that answers with a request handle; a failed call drops its request.
  void call(const char* method, GVariant* args, std::string expected_path, std::uint64_t gen,
            std::vector<std::string> ids) {
    auto* data = new CallData{this, method, std::move(expected_path), gen, std::move(ids)};
    g_dbus_connection_call(
        conn_, kPortalName, kPortalPath, kShortcutsIface, method, args, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, cancel_,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          std::unique_ptr<CallData> data(static_cast<CallData*>(d));
          GError* err = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          PortalShortcuts* me = data->self;
          if (me->stopping_) {
            if (reply) g_variant_unref(reply);
            if (err) g_error_free(err);
            return;
          }
          auto it = me->requests_.find(data->expected_path);
          if (!reply) {
            log::warn("hotkeys", "hotkeys: the desktop portal refused {}: {}", data->method, error_text(err));
            if (it != me->requests_.end()) {
              g_dbus_connection_signal_unsubscribe(me->conn_, it->second.subscription);
              me->requests_.erase(it);
            }
            me->report_unbound(data->gen, std::move(data->ids));
            return;
          }
          const gchar* path = nullptr;
          g_variant_get(reply, "(&o)", &path);
          // An older portal picks its own request path: follow it.
          if (it != me->requests_.end() && data->expected_path != path) {
            Done done = std::move(it->second.done);
            g_dbus_connection_signal_unsubscribe(me->conn_, it->second.subscription);
            me->requests_.erase(it);
            me->watch_request(path, std::move(done));
          }
          g_variant_unref(reply);
        },
        data);
  }

  std::string next_token() { return "quibbet" + std::to_string(++tokens_); }

  void close_path(const std::string& path) {
    g_dbus_connection_call(conn_, kPortalName, path.c_str(), kSessionIface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  void close_session() {
    if (session_.empty()) return;
    unwatch_session();
    close_path(session_);
    session_.clear();
  }

  bool current(std::uint64_t gen) {
    std::lock_guard g(mu_);
    return gen == generation_;
  }

  // A new session for the set, then BindShortcuts with each shortcut's preferred trigger.
  void bind(const std::map<std::string, Entry>& set, std::uint64_t gen) {
    if (set.empty() || !current(gen)) return;
    close_session();
    std::string token = next_token();
    std::string session_token = next_token();
    std::uint64_t attempt = ++attempts_;
    std::string path = expect_response(token, [this, set, gen, attempt](guint32 code, GVariant* results) {
      const gchar* handle = nullptr;
      if (code != 0 || !(g_variant_lookup(results, "session_handle", "&s", &handle) ||
                         g_variant_lookup(results, "session_handle", "&o", &handle))) {
        log::warn("hotkeys", "hotkeys: the desktop portal opened no shortcut session (response {})", code);
        if (attempt == attempts_) report_unbound(gen, ids_of(set));
        return;
      }
      // A newer pass or session came meanwhile: this one is not needed, and the current one stays.
      if (attempt != attempts_ || !current(gen)) return close_path(handle);
      session_ = handle;
      watch_session();
      send_bind(set, gen);
    });
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    call("CreateSession", g_variant_new("(a{sv})", &opts), path, gen, ids_of(set));
  }

  void send_bind(const std::map<std::string, Entry>& set, std::uint64_t gen) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, e] : set) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      std::string description = e.shortcut.description.empty() ? id : e.shortcut.description;
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
      g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                            g_variant_new_string(portal_trigger(e.shortcut).c_str()));
      g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&props));
    }
    std::string token = next_token();
    std::vector<std::string> wanted = ids_of(set);
    std::map<std::string, std::string> asked;
    for (const auto& [id, e] : set) asked[id] = portal_trigger(e.shortcut);
    std::string path = expect_response(token, [this, wanted, asked, gen](guint32 code, GVariant* results) {
      if (code != 0) {
        log::warn("hotkeys", "hotkeys: the desktop did not bind the shortcuts ({})",
                  code == 1 ? "cancelled" : "refused");
        report_unbound(gen, wanted);
        return;
      }
      GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
      Held held = held_elsewhere(list, asked);
      if (list) g_variant_unref(list);
      report_unbound(gen, std::move(held));
    });
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call("BindShortcuts",
         g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), g_variant_builder_end(&list), "", &opts), path, gen,
         wanted);
  }

  GDBusConnection* conn_;
  std::string owner_;  // the portal's unique name; loop thread only, like everything up to mu_
  std::string sender_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::thread thread_;
  bool stopping_ = false;  // loop thread only, like everything below up to mu_
  std::map<std::string, Request> requests_;
  std::string session_;
  std::uint64_t tokens_ = 0;
  std::uint64_t attempts_ = 0;  // CreateSession calls; only the latest one's answer is kept
  int rebinds_ = 0;             // sessions the desktop closed since the last pass or press
  guint activated_ = 0, deactivated_ = 0, changed_ = 0, closed_ = 0;

  std::mutex mu_;
  std::map<std::string, Entry> pending_;  // the pass being registered
  std::map<std::string, Entry> active_;   // what Activated looks up
  std::uint64_t generation_ = 0;
  UnboundShortcuts on_unbound_;   // the current pass's
  std::optional<Held> reported_;  // what it was last told
};

}  // namespace

namespace {

// The modifiers and the key of a trigger as desktops write them, or none for another notation.
struct ReadTrigger {
  std::uint8_t modifiers = 0;
  std::string key;
};
std::optional<ReadTrigger> read_trigger(std::string_view text) {
  ReadTrigger t;
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    std::size_t plus = text.find('+', at + 1);  // a key of its own may be "+"
    std::string part = text::to_lower(text::trim(text.substr(at, plus == std::string_view::npos ? plus : plus - at)));
    parts.push_back(std::move(part));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  t.key = parts.back();
  parts.pop_back();
  static const std::map<std::string_view, std::uint8_t> names = {
      {"ctrl", kControl}, {"control", kControl}, {"primary", kControl}, {"shift", kShift},
      {"alt", kAlt},      {"logo", kSuper},      {"super", kSuper},     {"meta", kSuper}};
  for (const auto& p : parts) {
    auto it = names.find(p);
    if (it == names.end()) return std::nullopt;
    t.modifiers |= it->second;
  }
  return t;
}

}  // namespace

std::optional<bool> same_portal_trigger(std::string_view asked, std::string_view described) {
  auto a = read_trigger(asked), d = read_trigger(described);
  if (!a || !d) return std::nullopt;
  if (a->modifiers != d->modifiers) return false;
  if (a->key == d->key) return true;
  // A sign may be written as itself ("." for "period"): those are not told apart here.
  auto sign = [](const std::string& k) { return k.size() == 1 && !std::isalnum(static_cast<unsigned char>(k[0])); };
  if (sign(a->key) || sign(d->key)) return std::nullopt;
  return false;
}

std::string portal_trigger(const Shortcut& s) {
  std::string t;
  if (s.modifiers & kControl) t += "CTRL+";
  if (s.modifiers & kAlt) t += "ALT+";
  if (s.modifiers & kShift) t += "SHIFT+";
  if (s.modifiers & kSuper) t += "LOGO+";
  const char* name = keysym_name(s.keysym);
  return t + (name ? name : s.key_name);
}

Result<std::unique_ptr<ShortcutPlugin>> open_portal_shortcuts(const std::string& bus_address) {
  GError* err = nullptr;
  std::string address = bus_address;
  if (address.empty()) {
    gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!a) return fail("no session bus: " + error_text(err));
    address = a;
    g_free(a);
  }
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn) return fail("cannot reach the session bus: " + error_text(err));
  GVariant* version =
      g_dbus_connection_call_sync(conn, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kShortcutsIface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (!version) {
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return fail("the desktop portal offers no global shortcuts: " + error_text(err));
  }
  g_variant_unref(version);
  GVariant* owner = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (!owner) {
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return fail("the desktop portal went away: " + error_text(err));
  }
  const gchar* unique = nullptr;
  g_variant_get(owner, "(&s)", &unique);
  std::string portal_owner = unique;
  g_variant_unref(owner);
  return std::unique_ptr<ShortcutPlugin>(new PortalShortcuts(conn, std::move(portal_owner)));
}

}  // namespace qb::hotkeys
