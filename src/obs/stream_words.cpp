/*
 * Sorts one text from OBS into the word the stream watcher acts on. The text is parsed once, then
 * tried as an exit event, a final stream event and the answer to the outstanding question, in that
 * order; whatever fits none of them is Unheard.
 */
#include "obs/stream_words.hpp"

#include "json/parse.hpp"
#include "obs/session.hpp"

namespace qb::obs {

std::optional<bool> obs_parse_stream_state(const json::Value& message) {
  if (!is_op(message, OpCode::Event)) return std::nullopt;
  const json::Value* d = message.find("d");
  // A missing eventType compares unequal too, so it also leaves here.
  if (!d || string_member(*d, "eventType") != "StreamStateChanged") return std::nullopt;
  const json::Value* data = d->find("eventData");
  auto state = data ? string_member(*data, "outputState") : std::nullopt;
  if (state == "OBS_WEBSOCKET_OUTPUT_STARTED") return true;
  if (state == "OBS_WEBSOCKET_OUTPUT_STOPPED") return false;
  return std::nullopt;
}

namespace {

bool is_exit_started(const json::Value& message) {
  const json::Value* d = is_op(message, OpCode::Event) ? message.find("d") : nullptr;
  return d && string_member(*d, "eventType") == "ExitStarted";
}

// The responseData of the answer to request `id`; a refusal reads as nothing.
std::optional<json::Value> answer_to(const json::Value& message, const std::optional<std::string>& id) {
  if (!id || !is_op(message, OpCode::RequestResponse)) return std::nullopt;
  const json::Value* d = message.find("d");
  if (!d || string_member(*d, "requestId") != *id) return std::nullopt;
  const json::Value* data = d->find("responseData");
  // An empty object rather than none: a refused question still becomes a StreamReading, without a
  // value, which lets the watcher clear its outstanding id.
  return data ? *data : json::Value::object();
}

}  // namespace

ObsWord read_obs_word(const std::string& text, const std::optional<std::string>& asked) {
  auto value = json::parse(text);
  if (!value) return Unheard{};
  if (is_exit_started(*value)) return ExitStarted{};
  // Tests whether a state was found, not its value, so a stopped stream gives StreamState{false}.
  if (auto on = obs_parse_stream_state(*value)) return StreamState{*on};
  if (auto answer = answer_to(*value, asked)) return StreamReading{bool_member(*answer, "outputActive")};
  return Unheard{};
}

}  // namespace qb::obs
