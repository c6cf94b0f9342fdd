/*
 * Plays the desktop's side of the global shortcuts portal on a test bus. The constructor starts a
 * thread on which run() connects, exports the portal object, takes the bus name and serves calls
 * through State::call until the destructor stops the loop. As in the real portal, a method call
 * returns a request path at once and the outcome follows as a Response signal on that path. The
 * test's thread steers and watches through State, which the mutex guards, and the condition
 * variable wakes its waits when sessions, binds or held answers change.
 */
#include "fakes/dbus/fake_portal.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "testing/time_scale.hpp"

namespace qb::testing {

namespace {

// The order of the interfaces matters: run() exports interfaces[0] as the portal, and
// CreateSession exports interfaces[1] for each session. GDBus also checks incoming calls against
// these signatures before State::call sees them.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Besides being the portal's own object, this is the prefix of the request and session paths.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Turns a unique bus name into a path element, so ":1.42" becomes "1_42". Clients work out the
// same path themselves to subscribe to Response before they call, so the two must agree.
std::string sender_part(const char* sender) {
  std::string out;
  for (const char* c = sender; *c; ++c)
    if (*c != ':') out += *c == '.' ? '_' : *c;
  return out;
}

// Uses the client's token if there is one, otherwise makes up "fake1", "fake2" and so on. "&s"
// only borrows from `options`; the returned string is a copy, so the caller may release `options`
// afterwards.
std::string token_of(GVariant* options, const char* key, int& counter) {
  const gchar* t = nullptr;
  if (g_variant_lookup(options, key, "&s", &t)) return t;
  return "fake" + std::to_string(++counter);
}

}  // namespace

// What the two threads share. run() fills in the GLib pointers before it sets `started`, and the
// members that change later are used under `mu`.
struct FakePortal::State {
  GDBusConnection* conn = nullptr;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  int counter = 0;
  // Counts BindShortcuts calls on a valid session, refused and cancelled ones included; it never
  // goes down.
  int binds = 0;
  bool hold = false;
  bool refuse = false;
  bool cancel = false;
  std::vector<std::string> left_out;
  std::map<std::string, std::string> chosen;              // by id: the trigger the user picked
  std::vector<std::pair<std::string, std::string>> held;  // CreateSession answers not sent yet
  // The owner is the unique bus name that created the session. The registration id is needed to
  // take the session's object off the bus again.
  struct Session {
    std::string owner;
    guint registration = 0;
  };
  std::map<std::string, Session> sessions;  // by path
  // The set from the latest bind. It outlives its session: closing clears bound_session but leaves
  // this as it was.
  std::vector<Bound> bound;
  std::string bound_session;
  std::function<void(const std::vector<Bound>&)> on_bind;

  // Code 0 means success, 1 that the user cancelled and 2 that it ended some other way. The signal
  // has no destination, so it reaches whoever subscribed to the request path. "@" takes over a
  // floating `results`, so callers pass a fresh variant and don't release it.
  void respond(const std::string& request, GVariant* results, guint32 code = 0) {
    g_dbus_connection_emit_signal(conn, nullptr, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // An empty set still gives a valid empty array, because the builder is told its type. The result
  // is floating, for the signal's g_variant_new to take over.
  static GVariant* shortcut_list(const std::vector<Bound>& set) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& b : set) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(b.description.c_str()));
      g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(b.trigger.c_str()));
      g_variant_builder_add(&list, "(s@a{sv})", b.id.c_str(), g_variant_builder_end(&props));
    }
    return g_variant_builder_end(&list);
  }

  static GVariant* results_with(const char* key, GVariant* value) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", key, value);
    return g_variant_builder_end(&b);
  }

  // A session of `sender`'s own that is still open, or an error answered.
  bool check_session(GDBusMethodInvocation* inv, const char* sender, const char* session) {
    auto it = sessions.find(session);
    // Another client's session is answered just like an unknown one. On false the call has already
    // been answered, so the caller must not answer it again.
    if (it == sessions.end() || it->second.owner != sender) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.InvalidArgument",
                                                 "Invalid session");
      return false;
    }
    return true;
  }

  // The caller holds `mu`. An unknown path is ignored, so closing twice does no harm.
  void close_session(const std::string& path) {
    auto it = sessions.find(path);
    if (it == sessions.end()) return;
    g_dbus_connection_unregister_object(conn, it->second.registration);
    sessions.erase(it);
    if (bound_session == path) bound_session.clear();
    cv.notify_all();
  }

  // Handles calls on the portal object and on the session objects, told apart by interface name.
  // It runs on the portal's thread and holds `mu` throughout, apart from the on_bind callback at
  // the end of a bind.
  static void call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* s = static_cast<State*>(self);
    std::unique_lock lk(s->mu);
    std::string request_base = std::string(kPath) + "/request/" + sender_part(sender) + "/";
    if (std::string_view(iface) == "org.freedesktop.portal.Session") {
      s->close_session(path);
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    std::string m = method;
    if (m == "CreateSession") {
      GVariant* options = g_variant_get_child_value(params, 0);
      std::string request = request_base + token_of(options, "handle_token", s->counter);
      std::string session = std::string(kPath) + "/session/" + sender_part(sender) + "/" +
                            token_of(options, "session_handle_token", s->counter);
      g_variant_unref(options);
      static const GDBusInterfaceVTable vtable{&State::call, &State::get, nullptr, {}};
      GError* err = nullptr;
      // Fails if the path is already exported, as when a client reuses a session token that is
      // still open; the client then gets the error and no session is recorded.
      guint reg = g_dbus_connection_register_object(s->conn, session.c_str(), s->info->interfaces[1], &vtable, s,
                                                    nullptr, &err);
      if (!reg) {
        g_dbus_method_invocation_return_gerror(inv, err);
        g_error_free(err);
        return;
      }
      s->sessions[session] = Session{sender, reg};
      s->cv.notify_all();
      // The reply goes out before the Response, so a client has the request path by the time the
      // outcome arrives.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
      // While holding, the session is already open and counted; just its Response is put aside for
      // answer_held().
      if (s->hold) {
        s->held.emplace_back(request, session);
        s->cv.notify_all();
        return;
      }
      // The session handle is a string in the Response, as the interface says.
      s->respond(request, results_with("session_handle", g_variant_new_string(session.c_str())));
    } else if (m == "BindShortcuts") {
      const gchar* session = nullptr;
      GVariant* list = nullptr;
      const gchar* parent = nullptr;
      GVariant* options = nullptr;
      // "&" borrows from `params`, while "@" returns new references. Those are released below
      // whether or not the session was valid.
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &list, &parent, &options);
      if (s->check_session(inv, sender, session)) {
        std::string request = request_base + token_of(options, "handle_token", s->counter);
        std::vector<Bound> set;
        GVariantIter it;
        g_variant_iter_init(&it, list);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
          // g_variant_lookup leaves the variable alone when the key is missing, so these defaults
          // stand in for absent entries.
          const gchar* description = "";
          const gchar* trigger = "";
          g_variant_lookup(props, "description", "&s", &description);
          g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
          // The user's pick beats the client's preferred trigger, as it does in a desktop's
          // dialog.
          if (auto c = s->chosen.find(id); c != s->chosen.end()) trigger = c->second.c_str();
          if (std::find(s->left_out.begin(), s->left_out.end(), id) == s->left_out.end())
            set.push_back({id, description, trigger});
          // The strings point into `props`, so it can be released only now that the set holds
          // copies.
          g_variant_unref(props);
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
        // Refusing wins if both switches are on. Either way the set is emptied, so the bind counts
        // and names its session but binds nothing.
        if (s->refuse || s->cancel) {
          set.clear();
          s->respond(request, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), s->refuse ? 2 : 1);
        } else {
          s->respond(request, results_with("shortcuts", shortcut_list(set)));
        }
        // The Response has already gone out, but `mu` is still held. A test that calls press() as
        // soon as its client sees the answer therefore waits here until the session is recorded.
        s->bound = set;
        s->bound_session = session;
        ++s->binds;
        s->cv.notify_all();
        // The callback is copied and run without the lock, because it may call press() or
        // session(), which lock the same non-recursive mutex and would deadlock.
        auto fn = s->on_bind;
        lk.unlock();
        if (fn) fn(set);
      }
      g_variant_unref(list);
      g_variant_unref(options);
    } else if (m == "ListShortcuts") {
      const gchar* session = nullptr;
      GVariant* options = nullptr;
      g_variant_get(params, "(&o@a{sv})", &session, &options);
      if (s->check_session(inv, sender, session)) {
        std::string request = request_base + token_of(options, "handle_token", s->counter);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
        // One set is kept, for the session bound last, so another open session lists nothing.
        s->respond(request, results_with("shortcuts",
                                         shortcut_list(s->bound_session == session ? s->bound : std::vector<Bound>{})));
      }
      g_variant_unref(options);
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** err,
                       gpointer) {
    if (std::string_view(property) == "version") return g_variant_new_uint32(1);
    // GDBus expects the error to be set whenever a property getter returns null.
    g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
};

// Returns only once run() has reported, so ok() is final and the connection is set up before a
// test can call press() or another method.
FakePortal::FakePortal(std::string address) : address_(std::move(address)), state_(new State) {
  state_->thread = std::thread([this] { run(); });
  std::unique_lock lk(state_->mu);
  state_->cv.wait(lk, [&] { return state_->started; });
}

void FakePortal::run() {
  State& s = *state_;
  s.ctx = g_main_context_new();
  // GDBus delivers calls in the context that is the thread's default when an object is registered.
  // This must therefore come before the registrations, or State::call would not run on this loop.
  g_main_context_push_thread_default(s.ctx);
  s.loop = g_main_loop_new(s.ctx, FALSE);
  s.info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  s.conn = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  bool owned = false;
  if (s.conn) {
    static const GDBusInterfaceVTable vtable{&State::call, &State::get, nullptr, {}};
    // Exported before the name is requested, so a client that sees the name appear can call right
    // away.
    g_dbus_connection_register_object(s.conn, kPath, s.info->interfaces[0], &vtable, &s, nullptr, nullptr);
    // Flag 4 asks not to be queued for the name. If it already has an owner the reply is not 1,
    // the code for primary owner, and ok() stays false.
    GVariant* r =
        g_dbus_connection_call_sync(s.conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      owned = code == 1;
      g_variant_unref(r);
    }
  }
  {
    // ok_ is written under the lock before `started`, so the constructor's wait can't end without
    // seeing it.
    std::lock_guard g(s.mu);
    ok_ = owned;
    s.started = true;
  }
  s.cv.notify_all();
  // Runs even when connecting failed, so the destructor can stop the thread the same way in both
  // cases.
  g_main_loop_run(s.loop);
  if (s.conn) {
    g_dbus_connection_close_sync(s.conn, nullptr, nullptr);
    g_object_unref(s.conn);
  }
  g_main_context_pop_thread_default(s.ctx);
}

FakePortal::~FakePortal() {
  // The quit is run by the loop itself. Called directly from here it could come before
  // g_main_loop_run, which would then start anyway and leave the join waiting forever.
  g_main_context_invoke(
      state_->ctx,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  // run() uses the context, loop and connection until it returns, so nothing is released before
  // the join.
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->ctx);
  g_dbus_node_info_unref(state_->info);
  delete state_;
}

// On a timeout the set is returned as it stands, so the caller still has to check it. `pred` runs
// with `mu` held and must not call back into the portal.
std::vector<FakePortal::Bound> FakePortal::wait_bound(const std::function<bool(const std::vector<Bound>&)>& pred) {
  std::unique_lock lk(state_->mu);
  state_->cv.wait_for(lk, scaled(std::chrono::seconds(10)), [&] { return pred(state_->bound); });
  return state_->bound;
}

// Affects later binds; an empty function turns the callback off.
void FakePortal::on_bind(std::function<void(const std::vector<Bound>&)> fn) {
  std::lock_guard g(state_->mu);
  state_->on_bind = std::move(fn);
}

void FakePortal::press(const std::string& id) {
  std::string session;
  {
    std::lock_guard g(state_->mu);
    session = state_->bound_session;
  }
  // With nothing bound, or once that session is closed, a key press has no effect.
  if (session.empty()) return;
  // The arguments are built anew for each signal because emitting takes over the floating variant.
  // The id is not checked against the bound set.
  for (const char* signal : {"Activated", "Deactivated"})
    g_dbus_connection_emit_signal(state_->conn, nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts", signal,
                                  g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{0},
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
}

// Waits for exactly `n`, so it also serves to wait for sessions to go away, for example with 0.
bool FakePortal::wait_sessions(int n) {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, scaled(std::chrono::seconds(10)),
                             [&] { return static_cast<int>(state_->sessions.size()) == n; });
}

int FakePortal::open_sessions() {
  std::lock_guard g(state_->mu);
  return static_cast<int>(state_->sessions.size());
}

std::string FakePortal::session() {
  std::lock_guard g(state_->mu);
  return state_->bound_session;
}

void FakePortal::close_session_as_desktop() {
  std::lock_guard g(state_->mu);
  // A copy is needed: close_session() clears bound_session, and the signal below still has to name
  // the path.
  std::string path = state_->bound_session;
  if (path.empty()) return;
  state_->close_session(path);
  g_dbus_connection_emit_signal(state_->conn, nullptr, path.c_str(), "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
}

// `n` counts from the portal's start, not from this call, so a second bind is awaited with 2.
bool FakePortal::wait_binds(int n) {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, scaled(std::chrono::seconds(10)), [&] { return state_->binds >= n; });
}

// Turning this off does not send the answers already held; they still wait for answer_held().
void FakePortal::hold_session_answers(bool on) {
  std::lock_guard g(state_->mu);
  state_->hold = on;
}

bool FakePortal::wait_held(std::size_t n) {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, scaled(std::chrono::seconds(10)), [&] { return state_->held.size() >= n; });
}

// Takes effect from the next bind and stays for the portal's lifetime.
void FakePortal::leave_out(const std::string& id) {
  std::lock_guard g(state_->mu);
  state_->left_out.push_back(id);
}

void FakePortal::cancel_binds(bool on) {
  std::lock_guard lk(state_->mu);
  state_->cancel = on;
}

void FakePortal::choose(const std::string& id, const std::string& trigger) {
  std::lock_guard lk(state_->mu);
  state_->chosen[id] = trigger;
}

void FakePortal::rebind_as_desktop(const std::string& id, const std::string& trigger) {
  std::lock_guard lk(state_->mu);
  if (state_->bound_session.empty()) return;
  // Remembered as the user's pick too, so a later BindShortcuts answers with the new key rather
  // than the client's preferred one.
  state_->chosen[id] = trigger;
  for (auto& b : state_->bound)
    if (b.id == id) b.trigger = trigger;
  g_dbus_connection_emit_signal(
      state_->conn, nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
      g_variant_new("(o@a(sa{sv}))", state_->bound_session.c_str(), State::shortcut_list(state_->bound)), nullptr);
}

void FakePortal::refuse_binds(bool on) {
  std::lock_guard g(state_->mu);
  state_->refuse = on;
}

void FakePortal::answer_held(std::size_t i) {
  std::lock_guard g(state_->mu);
  // An answered entry stays in the list, so indexes don't shift: with two held, 1 and then 0
  // answers them in reverse. An index past the end throws, so call wait_held() first.
  const auto& [request, session] = state_->held.at(i);
  state_->respond(request, State::results_with("session_handle", g_variant_new_string(session.c_str())));
}

}  // namespace qb::testing
