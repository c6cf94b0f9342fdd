/*
 * Turns the text a page posts into a call the host can route, and a file dialog's result into the
 * answer sent back. The reader walks the top-level object once, filling the message as members
 * arrive and stopping at the first fault. Both results carry failures as values: the message in
 * its error field, the dialog answer as false with a JSON string.
 */
#include "shell/bridge_message.hpp"

#include <glib.h>

#include "json/json.hpp"

namespace qb::shell {

namespace {

std::string call_error(const json::Error& e) { return "invalid window call: " + e.text(); }

}  // namespace

BridgeMessage read_bridge_message(std::string_view text) {
  BridgeMessage m;
  json::TextReader r(text);
  auto fault = [&](const json::Error& e) {
    // Whatever was read before the fault stays in the message: {"id":7,"cmd":5} yields this error
    // with id 7 still set, so the caller can reject that call.
    m.error = call_error(e);
    return m;
  };
  auto first = r.token();
  if (!first) return fault(first.error());
  if (first->kind != json::Token::Kind::object_start)
    return fault(r.at(first->start, json::invalid_type(first->found(), "a window call")));
  if (auto e = r.enter(); !e) return fault(e.error());
  for (bool at_first = true;; at_first = false) {
    std::string_view key;
    auto more = r.next_key(at_first, key);
    if (!more) return fault(more.error());
    if (!*more) break;
    if (key == "id") {
      auto t = r.token();
      if (!t) return fault(t.error());
      // An id must fit a signed 64-bit integer: 9223372036854775808 fails this test and ends in
      // the fault below.
      if (t->kind == json::Token::Kind::u64 && t->u <= static_cast<std::uint64_t>(INT64_MAX))
        m.id = static_cast<std::int64_t>(t->u);
      else if (t->kind == json::Token::Kind::i64) m.id = t->i;
      else return fault(r.at(t->start, json::invalid_type(t->found(), "an integer call id")));
    } else if (key == "cmd") {
      auto s = r.string("a string");
      if (!s) return fault(s.error());
      m.cmd = std::string(*s);
    } else if (key == "args") {
      r.peek();
      std::size_t start = r.offset();
      if (auto e = r.skip_value(); !e) {
        // The text names the command only if "cmd" stood before "args"; otherwise the name is
        // still empty here.
        m.error = json::invalid_args("args", m.cmd, e.error().text());
        return m;
      }
      m.args_json = std::string(text.substr(start, r.offset() - start));
    } else if (auto e = r.skip_value(); !e) {
      return fault(e.error());
    }
  }
  if (auto e = r.finish(); !e) return fault(e.error());
  if (!m.id) m.error = "invalid window call: missing field `id`";
  return m;
}

std::pair<bool, std::string> chosen_files_answer(const std::optional<std::vector<std::string>>& names, bool many) {
  auto text = [](std::string_view s) {
    std::string out;
    json::append_string(out, s);
    return out;
  };
  if (!names) return {true, "null"};
  // One undecodable name refuses the whole choice, even when only the first would be returned.
  for (const auto& n : *names) {
    if (g_utf8_validate(n.data(), static_cast<gssize>(n.size()), nullptr)) continue;
    gchar* shown = g_filename_display_name(n.c_str());
    std::string why = std::string("the chosen file name is not valid UTF-8: ") + shown;
    g_free(shown);
    return {false, text(why)};
  }
  // An empty list answers null for a single choice, like a cancelled dialog.
  if (!many) return {true, names->empty() ? "null" : text(names->front())};
  return {true, json::write_compact(*names)};
}

}  // namespace qb::shell
