#pragma once
// Files dropped on an app window: the page sees the drag itself, but its drop event carries no
// file paths, so the host hands them over as the event "drag-drop" {type: "drop", paths}.

#include <functional>
#include <string>
#include <vector>

namespace qb::shell {

// The local paths of a drag's "text/uri-list" entries; other schemes are left out.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

// The event's payload for these paths.
std::string drop_event_payload(const std::vector<std::string>& paths);

// Watches a web view (a GtkWidget*) for file drops and calls `on_drop` once per drop, on the
// main thread. The watch lives as long as the widget.
void watch_file_drops(void* web_view, std::function<void(std::vector<std::string>)> on_drop);

}  // namespace qb::shell
