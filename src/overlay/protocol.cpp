/*
 * Turns overlay messages into compact JSON and page replies back into records, handing on a parse
 * failure as plain text.
 */
#include "overlay/protocol.hpp"

#include "json/json.hpp"
#include "overlay/protocol_json.hpp"

namespace qb::overlay {

std::string serialize_overlay_message(const OverlayMessage& message) { return json::write_compact(message); }

Result<OverlayReply> read_overlay_reply(std::string_view text) {
  auto r = json::read_text<OverlayReply>(text);
  if (!r) return fail(r.error().text());
  return std::move(*r);
}

}  // namespace qb::overlay
