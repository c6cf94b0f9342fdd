#include "shell/file_drops.hpp"

#include <gtk/gtk.h>

#include "json/json.hpp"
#include "log/log.hpp"

namespace qb::shell {
namespace {

struct DropEvent {
  std::string type;
  std::vector<std::string> paths;
};

// The web view asks for the dragged data while the pointer moves over it and usually not again on
// the drop, so the last list seen is kept; data that only arrives after the drop is sent then.
struct DropWatch {
  std::function<void(std::vector<std::string>)> on_drop;
  GdkDragContext* context = nullptr;  // the drag the kept list belongs to; compared, never used
  std::vector<std::string> paths{};
  bool dropped = false;
};

void handle_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  auto* w = static_cast<DropWatch*>(p);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> list;
  for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  w->context = context;
  w->paths = paths_from_uris(list);
  if (w->dropped) {
    w->dropped = false;
    if (!w->paths.empty()) w->on_drop(std::move(w->paths));
    w->paths.clear();
  }
}

gboolean handle_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer p) {
  auto* w = static_cast<DropWatch*>(p);
  if (w->context == context && !w->paths.empty()) {
    w->on_drop(std::move(w->paths));
    w->paths.clear();
    w->context = nullptr;
  } else {
    w->dropped = true;
  }
  return FALSE;  // the web view finishes the drop for the page as usual
}

}  // namespace

}  // namespace qb::shell

namespace qb::json {
template <>
struct Record<shell::DropEvent> {
  static constexpr std::string_view name = "DropEvent";
  static constexpr auto fields =
      std::tuple{field("type", &shell::DropEvent::type), field("paths", &shell::DropEvent::paths)};
};
}  // namespace qb::json

namespace qb::shell {

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    // JSON text carries only UTF-8: a name in another encoding is left out of the drop, and said.
    if (g_utf8_validate(path, -1, nullptr)) {
      out.emplace_back(path);
    } else {
      gchar* shown = g_filename_display_name(path);
      log::warn("", "app_lib: a dropped file name is not valid UTF-8 and was left out: {}", shown);
      g_free(shown);
    }
    g_free(path);
  }
  return out;
}

std::string drop_event_payload(const std::vector<std::string>& paths) {
  return json::write_compact(DropEvent{"drop", paths});
}

void watch_file_drops(void* web_view, std::function<void(std::vector<std::string>)> on_drop) {
  auto* watch = new DropWatch{std::move(on_drop)};
  auto* widget = static_cast<GtkWidget*>(web_view);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(handle_data), watch);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(handle_drop), watch);
  g_object_set_data_full(G_OBJECT(widget), "qb-drop-watch", watch,
                         [](gpointer p) { delete static_cast<DropWatch*>(p); });
}

}  // namespace qb::shell
