/*
 * Ties each JSON key to the struct member it is written from, so the writer can walk a status
 * record without code for each type. The Status table is the root: its members lead to the
 * service, update, device and moved-aside tables, directly or through optionals and lists. The
 * keys are spelled out apart from the member names, so renaming a member leaves the windows' JSON
 * as it was, while changing a key text breaks whoever reads it. Rows stand in the order in which
 * the keys are written.
 */
#pragma once
// The key tables of the status record, as the windows read it.

#include "json/record.hpp"
#include "status/status.hpp"

namespace qb::json {
// Shared by the five connections in Status, so a key changed here changes under all of them. A
// default entry is written as {"state":"off","detail":""}.
template <>
struct Record<status::ServiceStatus> {
  static constexpr std::string_view name = "ServiceStatus";
  static constexpr auto fields =
      std::tuple{field("state", &status::ServiceStatus::state), field("detail", &status::ServiceStatus::detail)};
};
// Reached through an optional in Status, so these keys appear only while an update is on offer;
// the "update" key itself stays.
template <>
struct Record<status::UpdateInfo> {
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto fields =
      std::tuple{field("version", &status::UpdateInfo::version), field("notes", &status::UpdateInfo::notes)};
};
template <>
struct Record<AudioDevice> {
  static constexpr std::string_view name = "AudioDevice";
  static constexpr auto fields =
      std::tuple{field("name", &AudioDevice::name), field("isDefault", &AudioDevice::is_default),
                 field("isVirtual", &AudioDevice::is_virtual)};
};
// The keys nest under "audio" in the status record.
template <>
struct Record<DeviceList> {
  static constexpr std::string_view name = "DeviceList";
  static constexpr auto fields =
      std::tuple{field("outputs", &DeviceList::outputs), field("inputs", &DeviceList::inputs),
                 field("missing", &DeviceList::missing), field("serverAway", &DeviceList::server_away)};
};
// One object for each moved file, in the list's order. Counts at zero and empty lists are written
// too, so a reader sees the same keys whichever file was moved.
template <>
struct Record<status::MovedAside> {
  static constexpr std::string_view name = "MovedAside";
  static constexpr auto fields = std::tuple{field("file", &status::MovedAside::file),
                                            field("kept", &status::MovedAside::kept),
                                            field("recovered", &status::MovedAside::recovered),
                                            field("reset", &status::MovedAside::reset),
                                            field("fromCopy", &status::MovedAside::from_copy),
                                            field("cards", &status::MovedAside::cards),
                                            field("beside", &status::MovedAside::beside),
                                            field("unreadable", &status::MovedAside::unreadable),
                                            field("earlier", &status::MovedAside::earlier),
                                            field("decided", &status::MovedAside::decided),
                                            field("broughtBack", &status::MovedAside::brought_back),
                                            field("orphans", &status::MovedAside::orphans),
                                            field("orphansAdded", &status::MovedAside::orphans_added)};
};
// A member added to Status needs a row here as well. Without one the code still compiles, and the
// defaulted comparison still counts a change to that member as a changed record, but the event
// that follows carries no trace of it.
template <>
struct Record<status::Status> {
  using S = status::Status;
  static constexpr std::string_view name = "Status";
  // Each row pairs a key with a member pointer: with `overlay_clients` at 2, the first row yields
  // "overlayClients":2. The types differ from row to row, which is why the table is a tuple and
  // not an array.
  static constexpr auto fields = std::tuple{field("overlayClients", &S::overlay_clients),
                                            field("overlayUrl", &S::overlay_url),
                                            field("serverBase", &S::server_base),
                                            field("remoteUrl", &S::remote_url),
                                            field("remoteError", &S::remote_error),
                                            field("twitch", &S::twitch),
                                            field("obs", &S::obs),
                                            field("streamelements", &S::streamelements),
                                            field("streamlabs", &S::streamlabs),
                                            field("voiceChat", &S::voice_chat),
                                            field("update", &S::update),
                                            field("upgradeRequired", &S::upgrade_required),
                                            field("obsStreaming", &S::obs_streaming),
                                            field("queueLen", &S::queue_len),
                                            field("playing", &S::playing),
                                            field("bindingRedemptionFor", &S::binding_redemption_for),
                                            field("hotkeyErrors", &S::hotkey_errors),  // a std::map: byte order
                                            field("serverError", &S::server_error),
                                            field("overlayAudio", &S::overlay_audio),
                                            field("audio", &S::audio),
                                            field("paused", &S::paused),
                                            field("movedAside", &S::moved_aside),
                                            field("launchAtLoginError", &S::launch_at_login_error)};
};
}  // namespace qb::json
