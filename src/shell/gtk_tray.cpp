#include "shell/gtk_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "log/log.hpp"

namespace qb::shell {

namespace {

// The watcher is given only a bus name, and hosts then look for the item at this conventional
// path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both for the menu server and for the item's Menu property; the two must agree or hosts find
// no menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before they reach
// on_call and on_get. A property added here needs a branch in on_get, and its type must match the
// value returned there.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The element type is given because an empty array has no child to take it from. The result is a
// floating reference, which the reply or the enclosing tuple takes over.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct Tray::Impl {
  TrayOptions opts;
  std::vector<state::TrayMenuEntry> menu;
  std::string tooltip;
  int count = 0;

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  // For this and the three ids below, 0 means not set up; emit and the destructor rely on that
  // when start_item stopped early.
  guint registration = 0;
  guint owner = 0;
  guint watch = 0;
  guint host_signal = 0;
  std::string service;
  DbusmenuServer* menu_server = nullptr;
  bool shown_by_host = false;

  GtkStatusIcon* fallback = nullptr;
  GtkWidget* fallback_menu = nullptr;

  // The tooltip's second part: 0 gives an empty string, 1 gives "1 held tip" and 3 gives "3 held
  // tips".
  std::string tooltip_description() const {
    if (count <= 0) return "";
    return count == 1 ? "1 held tip" : std::to_string(count) + " held tips";
  }

  // ---- the StatusNotifierItem
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* inv, gpointer self) {
    auto* me = static_cast<Impl*>(self);
    // Answered first, so the host does not wait for on_activate. None of the declared methods
    // returns anything, so one empty reply suits them all, and those other than Activate need
    // nothing more.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // A left click; the menu opens on the right click by the host's own means.
    if (std::string_view(method) == "Activate" && me->opts.on_activate) me->opts.on_activate();
  }

  // Values are read from the current fields at each request, which is why a change only has to be
  // signalled, not sent. An unknown name sets the error and returns null, as GDBus expects of a
  // failed read.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
                          gpointer self) {
    auto* me = static_cast<Impl*>(self);
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(me->opts.id.c_str());
    if (p == "Title") return g_variant_new_string(me->opts.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(me->opts.icon_name.c_str());
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "IconPixmap" || p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
    // The four parts are icon name, pixmaps, title and description. The tooltip text fills the
    // title and the held count the description.
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", me->opts.icon_name.c_str(), no_pixmaps(), me->tooltip.c_str(),
                           me->tooltip_description().c_str());
    // Tells the host that a left click should call Activate instead of opening the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  void emit(const char* signal) {
    // NewToolTip carries no value: hosts read the property again, so callers must store the new
    // text or count before emitting. Without a registration there may be no bus at all, hence the
    // check.
    if (registration) g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemIface, signal, nullptr, nullptr);
  }

  void start_item() {
    GError* err = nullptr;
    // Blocks until the session bus is connected or the attempt fails. On failure the members below
    // keep their null and zero values and the tray lives on the status icon alone.
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      log::warn("", "tray: no session bus ({}); using a system tray icon", err->message);
      g_error_free(err);
      show_fallback(true);
      return;
    }
    // The bus going away must not end the app: the tray falls back to the system tray instead.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The null entry is the property setter; the item's properties are all declared read-only.
    static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
    // The object is exported before the name is owned and announced, so a host that hears of the
    // item can read it right away.
    registration = g_dbus_connection_register_object(bus, kItemPath, info->interfaces[0], &vtable, this, nullptr, &err);
    if (!registration) {
      log::warn("", "tray: cannot export the tray item ({}); using a system tray icon", err->message);
      g_error_free(err);
      show_fallback(true);
      return;
    }
    menu_server = dbusmenu_server_new(kMenuPath);
    // The process id keeps names of different processes apart: process 4321 gets
    // "org.kde.StatusNotifierItem-4321-1".
    service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner = g_bus_own_name_on_connection(bus, service.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
    host_signal = g_dbus_connection_signal_subscribe(
        bus, nullptr, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<Impl*>(self)->register_with_watcher();
        },
        this, nullptr);
    watch = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* me = static_cast<Impl*>(self);
          me->shown_by_host = false;
          me->show_fallback(true);
        },
        this, nullptr);
  }

  // Tells the watcher about the item; while it knows no host that shows items, the system-tray
  // icon stands in.
  void register_with_watcher() {
    // Asynchronous, with the default timeout, so a slow watcher does not hold up the interface.
    // The reply's content is not needed, only whether the call succeeded.
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer self) {
          auto* me = static_cast<Impl*>(self);
          GError* err = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (!r) {
            log::warn("", "tray: the StatusNotifier watcher refused the item ({}); using a system tray icon",
                      err->message);
            g_error_free(err);
            me->show_fallback(true);
            return;
          }
          g_variant_unref(r);
          me->check_host();
        },
        this);
  }

  void check_host() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer self) {
          auto* me = static_cast<Impl*>(self);
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          bool host = false;
          if (r) {
            GVariant* v = nullptr;
            g_variant_get(r, "(v)", &v);
            // The property arrives wrapped in a variant of any type; checking for a boolean first
            // keeps g_variant_get_boolean from being called on something else.
            host = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
            g_variant_unref(v);
            g_variant_unref(r);
          }
          me->shown_by_host = host;
          me->show_fallback(!host);
        },
        this);
  }

  void build_dbus_menu() {
    if (!menu_server) return;
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& e : menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      // An entry with an empty id is a separator: it gets no label, no tick and no handler.
      if (e.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.label.c_str());
        if (e.checkable) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          // The tick shows what the entry said when the menu was built. A click only reports the
          // id; a changed tick needs a new set_menu.
          dbusmenu_menuitem_property_set_int(
              item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
              e.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        // The item keeps its own copy of the id, freed with it, because set_menu replaces the
        // entries the original came from.
        g_object_set_data_full(G_OBJECT(item), "qb-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* it, guint, gpointer self) {
                           auto* me = static_cast<Impl*>(self);
                           // Copied before the callback: if the choice leads to set_menu, the item
                           // and its stored id may be freed while on_choose still uses the id.
                           std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "qb-id"));
                           if (me->opts.on_choose) me->opts.on_choose(id);
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(root, item);
      // The parent holds its own reference after the append, so the local one is dropped; the same
      // goes for root once the server has it.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server, root);
    g_object_unref(root);
  }

  // ---- the system-tray icon, for desktops without a StatusNotifier host
  void show_fallback(bool show) {
    // The status icon is made on the first request to show it and kept from then on; later calls
    // only switch its visibility. Hiding before it was ever made does nothing. GTK 3 marks this
    // API as deprecated, hence the guards.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (show && !fallback) {
      fallback = gtk_status_icon_new_from_icon_name(opts.icon_name.c_str());
      gtk_status_icon_set_title(fallback, opts.title.c_str());
      g_signal_connect(fallback, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         auto* me = static_cast<Impl*>(self);
                         if (me->opts.on_activate) me->opts.on_activate();
                       }),
                       this);
      g_signal_connect(fallback, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         auto* me = static_cast<Impl*>(self);
                         // The menu is looked up at the click, not when connecting, because
                         // update_fallback replaces it.
                         if (me->fallback_menu) gtk_menu_popup_at_pointer(GTK_MENU(me->fallback_menu), nullptr);
                       }),
                       this);
      // Fills in the tooltip and menu stored while no status icon existed.
      update_fallback();
      log::info("", "tray: no StatusNotifier host; using a system tray icon");
    }
    if (fallback) gtk_status_icon_set_visible(fallback, show);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void update_fallback() {
    // Nothing is lost by returning: the fields keep the state until show_fallback makes the icon
    // and calls this again.
    if (!fallback) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    std::string text = tooltip;
    // A status icon has one text, so both parts are joined: "Ready" with a count of 2 reads
    // "Ready", then "2 held tips" on the next line.
    if (auto d = tooltip_description(); !d.empty()) text += "\n" + d;
    gtk_status_icon_set_tooltip_text(fallback, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (fallback_menu) gtk_widget_destroy(fallback_menu);
    // Rebuilt on each call, also when just the tooltip or count changed, so pointers to old menu
    // items must not be kept.
    fallback_menu = gtk_menu_new();
    for (const auto& e : menu) {
      GtkWidget* item;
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
        g_object_set_data_full(G_OBJECT(item), "qb-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                           auto* me = static_cast<Impl*>(self);
                           std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "qb-id"));
                           if (me->opts.on_choose) me->opts.on_choose(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(fallback_menu), item);
    }
    // GTK 3 widgets start hidden. For a menu this shows the entries without popping the menu up.
    gtk_widget_show_all(fallback_menu);
  }
};

Tray::Tray(TrayOptions options) : impl_(std::make_unique<Impl>()) {
  // The options must be in place before start_item, which can create the status icon at once from
  // the icon name and title. Until set_tooltip is called, the title serves as the tooltip.
  impl_->opts = std::move(options);
  impl_->tooltip = impl_->opts.title;
  impl_->start_item();
}

Tray::~Tray() {
  Impl& t = *impl_;
  // Each part is released only if it was set up, as start_item can stop early. The bus goes last,
  // because unsubscribing and unregistering still need it.
  if (t.watch) g_bus_unwatch_name(t.watch);
  if (t.owner) g_bus_unown_name(t.owner);
  if (t.host_signal) g_dbus_connection_signal_unsubscribe(t.bus, t.host_signal);
  if (t.registration) g_dbus_connection_unregister_object(t.bus, t.registration);
  if (t.menu_server) g_object_unref(t.menu_server);
  if (t.info) g_dbus_node_info_unref(t.info);
  if (t.fallback_menu) gtk_widget_destroy(t.fallback_menu);
  if (t.fallback) g_object_unref(t.fallback);
  if (t.bus) g_object_unref(t.bus);
}

void Tray::set_menu(std::vector<state::TrayMenuEntry> menu) {
  impl_->menu = std::move(menu);
  impl_->build_dbus_menu();
  impl_->update_fallback();
}

void Tray::set_tooltip(std::string text) {
  impl_->tooltip = std::move(text);
  impl_->emit("NewToolTip");
  impl_->update_fallback();
}

void Tray::set_count(int count) {
  if (count == impl_->count) return;
  impl_->count = count;
  impl_->emit("NewToolTip");
  impl_->update_fallback();
}

}  // namespace qb::shell
