// A StatusNotifierWatcher with a host registered, on a test's own session bus, as a program for the
// tests that drive the whole app. It prints "ready", then "registered <service>" for each item.
// Lines on its input act as a host would on the last item and print the answer:
//   get <property>   "<property> <value in GVariant text form>"
//   activate         a left click; "activated"
//   menu             "menu <label>|<label>|…", "-" for a separator, "[x] " before a ticked entry
//   click <label>    chooses that menu entry; "clicked"
// It ends when its input closes.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// GDBus checks each incoming call against this XML before on_call or on_get runs, so an argument
// of the wrong type never reaches them. main registers the first interface found in it.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Set once by main before the loop runs. This and the two strings below are used on the loop's
// thread, by D-Bus callbacks and by commands handed over to it, so they need no lock.
GDBusConnection* g_conn = nullptr;
std::string g_service;  // bus name of the last item
std::string g_path = "/StatusNotifierItem";

// The flush matters because output to a pipe is buffered: without it a waiting test would not see
// the line in time.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Keeps the last registered item as the target for later commands; an earlier one is simply
// replaced. Registering a host is acknowledged and has no other effect.
void on_call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* s = nullptr;
    // "&s" borrows the text from params, so it is copied into the globals before the reply gives
    // the invocation away.
    g_variant_get(params, "(&s)", &s);
    // An item names its bus name, or only its object path on the sender's connection.
    if (s[0] == '/') {
      // With sender ":1.7" and argument "/my/item", the item is reached at ":1.7" under
      // "/my/item".
      g_service = sender;
      g_path = s;
    } else {
      g_service = s;
      // Set again each time, since an earlier item may have left its own path here.
      g_path = "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", g_service.c_str()), nullptr);
    // Comes after the globals are set, so a test that has read this line can send commands for the
    // new item.
    say("registered " + g_service);
    return;
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
                 gpointer) {
  std::string_view p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  if (p == "RegisteredStatusNotifierItems") {
    // Before the first registration the length passed is 0, which gives an empty list and not a
    // list with one empty name.
    const gchar* items[] = {g_service.c_str(), nullptr};
    return g_variant_new_strv(items, g_service.empty() ? 0 : 1);
  }
  // GDBus needs the error set whenever a getter returns null.
  g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Calls the last item and waits up to 10 seconds; the loop's thread is blocked meanwhile, so the
// watcher serves no calls. A floating `args` is consumed by the call. The caller must unref a
// non-null result; on null, `error` holds the message, and on success it is left as it was.
GVariant* item_call(const char* iface, const char* path, const char* method, GVariant* args, std::string& error) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(g_conn, g_service.c_str(), path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!r) {
    error = err->message;
    g_error_free(err);
  }
  return r;
}

std::string menu_path() {
  std::string error;
  GVariant* r = item_call("org.freedesktop.DBus.Properties", g_path.c_str(), "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), error);
  if (!r) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // g_variant_get_string takes object paths as well as strings. The copy is made before the
  // variant that owns the text is released.
  std::string path = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  return path;
}

// The top-level entries of the item's menu: (id, shown text).
std::vector<std::pair<int, std::string>> menu_entries(std::string& error) {
  std::vector<std::pair<int, std::string>> out;
  const gchar* none[] = {nullptr};
  // Asks from the root entry 0, with no depth limit (-1) and an empty list of property names,
  // which means all properties.
  GVariant* r = item_call("com.canonical.dbusmenu", menu_path().c_str(), "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, none), error);
  if (!r) return out;
  // The reply is a revision followed by the layout, and the layout is (id, properties, children);
  // hence index 1 here and index 2 below.
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child comes wrapped in a variant and has to be unwrapped before its tuple can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    // The null in the last place skips the child's own children, so entries of submenus are not
    // listed.
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
    const gchar* type = nullptr;
    const gchar* label = "";
    gint32 state = 0;
    std::string text;
    if (g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator") {
      text = "-";
    } else {
      g_variant_lookup(props, "label", "&s", &label);
      // An entry "Mute" with toggle-state 1 becomes "[x] Mute"; any other state, or none, leaves
      // the bare label.
      if (g_variant_lookup(props, "toggle-state", "i", &state) && state == 1) text = "[x] ";
      text += label;
    }
    out.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

// Runs one input line on the loop's thread. A line that matches no command is ignored without an
// answer.
void command(const std::string& line) {
  std::string error;
  if (line.rfind("get ", 0) == 0) {
    std::string prop = line.substr(4);
    GVariant* r = item_call("org.freedesktop.DBus.Properties", g_path.c_str(), "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop.c_str()), error);
    if (!r) return say("error " + error);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    // FALSE leaves out type annotations; a string still prints in quotes, as in "Status 'Active'".
    gchar* text = g_variant_print(v, FALSE);
    say(prop + " " + text);
    g_free(text);
    g_variant_unref(v);
    g_variant_unref(r);
  } else if (line == "activate") {
    GVariant* r =
        item_call("org.kde.StatusNotifierItem", g_path.c_str(), "Activate", g_variant_new("(ii)", 0, 0), error);
    if (!r) return say("error " + error);
    g_variant_unref(r);
    say("activated");
  } else if (line == "menu") {
    auto entries = menu_entries(error);
    if (!error.empty()) return say("error " + error);
    std::string text;
    // Entries "Show", a separator and a ticked "Mute" print as "menu Show|-|[x] Mute".
    for (const auto& [id, label] : entries) text += (text.empty() ? "" : "|") + label;
    say("menu " + text);
  } else if (line.rfind("click ", 0) == 0) {
    std::string want = line.substr(6);
    // The layout is read afresh for each click, so the id sent is a current one. The first
    // matching entry wins, ticked or not: "click Mute" also finds "[x] Mute".
    for (const auto& [id, label] : menu_entries(error)) {
      if (label != want && label != "[x] " + want) continue;
      GVariant* r = item_call("com.canonical.dbusmenu", menu_path().c_str(), "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), error);
      if (!r) return say("error " + error);
      g_variant_unref(r);
      return say("clicked");
    }
    say("error no entry " + want);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bus address>\n", argv[0]);
    return 2;
  }
  GMainContext* ctx = g_main_context_new();
  // Must come before the object is registered: GDBus delivers calls to the context that is the
  // thread's default at that moment, and the loop below runs only this one.
  g_main_context_push_thread_default(ctx);
  g_conn = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!g_conn) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{&on_call, &on_get, nullptr, {}};
  // Registered before the name is requested, so whoever sees the name appear finds the object
  // already there.
  g_dbus_connection_register_object(g_conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GVariant* r =
      g_dbus_connection_call_sync(g_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 code = 0;
  if (r) g_variant_get(r, "(u)", &code);
  // Reply 1 means this connection now owns the name. A failed call leaves code at 0, so it ends
  // the program too.
  if (code != 1) return 1;
  // Calls arrive on this thread's context; the input is read on another and handed over.
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Each line gets its own copy because the next getline overwrites `line` while the command
      // may still be queued; the callback's unique_ptr frees it.
      auto* copy = new std::string(line);
      g_main_context_invoke(
          ctx,
          [](gpointer d) -> gboolean {
            std::unique_ptr<std::string> l(static_cast<std::string*>(d));
            command(*l);
            return G_SOURCE_REMOVE;
          },
          copy);
    }
    // Quitting goes through the same queue, so commands read before the input closed run first. A
    // direct quit could also come before the loop starts and be lost.
    g_main_context_invoke(
        ctx,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  // Nothing queued on ctx runs before the loop does, so this is the first line printed.
  say("ready");
  g_main_loop_run(loop);
  reader.join();
  return 0;
}
