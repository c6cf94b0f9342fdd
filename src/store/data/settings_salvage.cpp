// Reading what a damaged settings.json still holds. The file is written with each top-level
// member starting its own line at an indent of two spaces, so a damaged byte or a cut end spoils
// only the member it falls in: every other member is read on its own, and kept when the settings
// reader accepts it beside the ones kept before it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.hpp"
#include "store/data/internal.hpp"
#include "store/data/migrate.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::store {

namespace {

// The text of each top-level member ("key": value), without its separating comma.
std::vector<std::string_view> member_texts(std::string_view text) {
  std::vector<std::string_view> members;
  std::size_t start = std::string_view::npos;
  bool last_complete = false;
  auto close = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    std::string_view m = text.substr(start, end - start);
    // A member ends its line: one followed by its line break, or by its comma, is whole.
    const bool line_ended = m.ends_with('\n');
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.remove_suffix(1);
    const bool comma = m.ends_with(',');
    last_complete = comma || line_ended;
    if (comma) m.remove_suffix(1);
    members.push_back(m);
    start = std::string_view::npos;
  };
  bool closed = false;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t next = text.find('\n', line);
    next = next == std::string_view::npos ? text.size() : next + 1;
    std::string_view l = text.substr(line, next - line);
    if (l.starts_with("  \"")) {
      close(line);
      start = line;
    } else if (l.starts_with("}")) {
      close(line);  // the object's own closing brace
      closed = true;
    }
    line = next;
  }
  close(text.size());
  // A file cut short may end inside its last member, which can still read ("48291" cut to "48").
  if (!closed && !last_complete && !members.empty()) members.pop_back();
  return members;
}

json::Expected<Settings> read_object(const json::Object& members) {
  json::Object copy = members;
  migrate_settings_value(copy);
  return read_settings_owned(json::Value(std::move(copy)));
}

// One member's key and value; when a damaged line start glued the next member's lines onto it,
// the shortest run of its whole lines that reads.
std::optional<json::Value> read_member(std::string_view m) {
  auto one = json::parse("{" + std::string(m) + "}");
  if (one && one->is_object() && one->as_object().size() == 1) return std::move(*one);
  for (std::size_t nl = m.find('\n'); nl != std::string_view::npos; nl = m.find('\n', nl + 1)) {
    std::string_view head = m.substr(0, nl);
    while (!head.empty() && (head.back() == '\r' || head.back() == ' ')) head.remove_suffix(1);
    if (!head.ends_with(',')) continue;
    head.remove_suffix(1);
    auto part = json::parse("{" + std::string(head) + "}");
    if (part && part->is_object() && part->as_object().size() == 1) return std::move(*part);
  }
  return std::nullopt;
}

}  // namespace

SalvagedSettings salvage_settings(std::string_view text) {
  json::Object kept;
  for (std::string_view m : member_texts(text)) {
    auto one = read_member(m);
    if (!one) continue;
    auto& [key, value] = *one->as_object().begin();
    if (kept.contains(key)) continue;
    kept.emplace(key, value);
    if (!read_object(kept)) kept.erase(key);
  }
  SalvagedSettings out;
  auto read = read_object(kept);
  out.settings = read ? std::move(*read) : default_settings();
  if (read) out.members = kept;
  // Every key of the record's own file that did not come back, in the file's order.
  auto defaults = settings_file_text(default_settings());
  if (defaults) {
    for (std::string_view m : member_texts(*defaults)) {
      const std::size_t quote = m.find('"', 3);
      std::string key(m.substr(3, quote - 3));
      if (!read || !kept.contains(key)) out.reset.push_back(std::move(key));
    }
  }
  return out;
}

}  // namespace qb::store
