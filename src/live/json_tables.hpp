/*
 * Ties the tip service's types to their JSON form at compile time, for the json engine to find by
 * type. Plain records list their keys, enums list their words, and each message adds the word that
 * stands under the key "t" and selects it within its union. HeldState and PlayerInfo carry no such
 * tag, so they have codecs of their own that go by the shape of the value. Some tables are shared:
 * the live and versions messages take their fields from the plain records, so a key changed there
 * changes the message too.
 */
#pragma once
// The key tables of the tip-service records and messages. Include this to read or write them
// with the json engine's generic entry points (json::read_content<Tip>, json::write_compact).

#include <array>
#include <string_view>
#include <tuple>

#include "json/record.hpp"
#include "live/records.hpp"
#include "store/item/json_tables.hpp"

namespace qb::json {

// No key is marked required() here, unlike the seq and tip of the records that wrap a Tip. From
// flags on, a field that holds its default or is empty is left out of the output, which keeps an
// ordinary tip short.
template <>
struct Record<live::Tip> {
  using T = live::Tip;
  static constexpr std::string_view name = "Tip";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("itemId", &T::item_id),
                                            field("amount", &T::amount),
                                            field("currency", &T::currency),
                                            field("name", &T::name),
                                            field("message", &T::message),
                                            field("moderation", &T::moderation),
                                            field("test", &T::test),
                                            field("at", &T::at),
                                            field("flags", &T::flags).omit_default(),
                                            field("kind", &T::kind).omit_default(),
                                            field("style", &T::style).omit_default(),
                                            field("text", &T::text).omit_default(),
                                            field("itemName", &T::item_name).omit_default(),
                                            field("tts", &T::tts).omit_default(),
                                            field("look", &T::look).omit_empty()};
};

template <>
struct Record<live::HeldTip> {
  using T = live::HeldTip;
  static constexpr std::string_view name = "HeldTip";
  static constexpr auto fields =
      std::tuple{field("seq", &T::seq).required(), field("tip", &T::tip).required(), field("at", &T::at),
                 field("flags", &T::flags), field("refundRequired", &T::refund_required).omit_default()};
};

// The reason is also accepted under the key "outcome". It is required, so an entry with neither
// key is refused.
template <>
struct Record<live::FailedTip> {
  using T = live::FailedTip;
  static constexpr std::string_view name = "FailedTip";
  static constexpr auto fields =
      std::tuple{field("seq", &T::seq).required(), field("tip", &T::tip).required(), field("at", &T::at),
                 field("reason", &T::reason).required().also("outcome")};
};

// This table also serves the versions message below. Both numbers are required, so a value with
// just one of them does not read.
template <>
struct Record<live::Versions> {
  using T = live::Versions;
  static constexpr std::string_view name = "Versions";
  static constexpr auto fields =
      std::tuple{field("menu", &T::menu).required(), field("account", &T::account).required()};
};

// The required "you" is what lets PlayerInfo recognise this shape: an object without it fails here
// and the next shape is tried.
template <>
struct Record<live::PlayerIdentity> {
  using T = live::PlayerIdentity;
  static constexpr std::string_view name = "PlayerInfo::Info";
  static constexpr std::string_view word = "Info";  // read as "struct variant PlayerInfo::Info"
  static constexpr auto fields = std::tuple{field("you", &T::you).required(), field("name", &T::name).optional()};
};

template <>
struct Record<live::UpgradeInfo> {
  using T = live::UpgradeInfo;
  static constexpr std::string_view name = "UpgradeInfo";
  static constexpr auto fields = std::tuple{field("min", &T::min), field("url", &T::url)};
};

// Words and enumerators are paired by position alone, so a change to the order or number of
// enumerators in live/records.hpp must be made here in the same step.
template <>
struct Enum<live::PlayerRole> {
  static constexpr std::array<std::string_view, 3> words{"this", "other", "none"};
};

template <>
struct Enum<live::SessionState> {
  static constexpr std::array<std::string_view, 3> words{"live", "reconnecting", "ended"};
};

// Only the state must be present. The last three keys are left out when empty; sessionId,
// startedAt and lastSeenAt have no such mark. The live message reuses this table.
template <>
struct Record<live::LiveSession> {
  using T = live::LiveSession;
  static constexpr std::string_view name = "LiveSession";
  static constexpr auto fields = std::tuple{field("state", &T::state).required(),
                                            field("sessionId", &T::session_id).optional(),
                                            field("startedAt", &T::started_at).optional(),
                                            field("lastSeenAt", &T::last_seen_at).optional(),
                                            field("paused", &T::paused),
                                            field("graceEndsAt", &T::grace_ends_at).optional().omit_empty(),
                                            field("endedAt", &T::ended_at).optional().omit_empty(),
                                            field("endReason", &T::end_reason).optional().omit_empty()};
};

// Untagged values: each shape is tried on the buffered value, in order; the shapes' own errors
// are dropped.
template <>
struct Codec<live::HeldState> {
  // A JSON 3 fails as a list and gives the count 3, and [] gives an empty list. A list with one
  // bad entry, say a held tip without its seq, fails as a whole, then fails as a number, and ends
  // in the general error, which does not tell which entry was at fault.
  template <class In>
  static Expected<live::HeldState> read(In in) {
    auto c = in.buffer();
    if (!c) return unexpected(std::move(c.error()));
    if (auto list = read_content<std::vector<live::HeldTip>>(*c)) return live::HeldState{std::move(*list)};
    if (auto count = read_content<std::uint32_t>(*c)) return live::HeldState{*count};
    return unexpected(in.here(custom("data did not match any variant of untagged enum HeldState")));
  }
  // The value is written bare, with nothing to say which alternative it was, so the two shapes
  // must stay distinguishable on reading. The json:: prefix is needed: a plain write would find
  // this struct's own member and not the engine's function. The same goes for to_value below.
  static void write(TextWriter& w, const live::HeldState& v) {
    std::visit([&](const auto& x) { json::write(w, x); }, v.v);
  }
  static Value to_value(const live::HeldState& v) {
    return std::visit([](const auto& x) { return json::to_value(x); }, v.v);
  }
};

template <>
struct Codec<live::PlayerInfo> {
  // An object with "you" becomes a PlayerIdentity, and a bare word such as "other" becomes a
  // PlayerRole. A word outside the role's table, or an object without "you", matches neither and
  // gives the error at the end.
  template <class In>
  static Expected<live::PlayerInfo> read(In in) {
    auto c = in.buffer();
    if (!c) return unexpected(std::move(c.error()));
    if (auto info = read_content<live::PlayerIdentity>(*c)) return live::PlayerInfo{std::move(*info)};
    if (auto role = read_content<live::PlayerRole>(*c)) return live::PlayerInfo{*role};
    return unexpected(in.here(custom("data did not match any variant of untagged enum PlayerInfo")));
  }
  static void write(TextWriter& w, const live::PlayerInfo& v) {
    std::visit([&](const auto& x) { json::write(w, x); }, v.v);
  }
  static Value to_value(const live::PlayerInfo& v) {
    return std::visit([](const auto& x) { return json::to_value(x); }, v.v);
  }
};

// ---- server messages

#define QB_LIVE_MSG(Type, Name, Word)                          \
  static constexpr std::string_view name = "ServerMsg::" Name; \
  static constexpr std::string_view word = Word;               \
  using T = live::incoming::Type

template <>
struct Record<live::incoming::Alert> {
  // The macro also declares T, which the field list uses, so it has to come before that list.
  QB_LIVE_MSG(Alert, "Alert", "alert");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("tip", &T::tip).required()};
};
// The member pointers in the shared table belong to LiveSession, not to this message type, and
// keyed_as names that owner.
template <>
struct Record<live::incoming::Live> {
  QB_LIVE_MSG(Live, "Live", "live");
  using keyed_as = live::LiveSession;
  static constexpr auto fields = Record<live::LiveSession>::fields;
};
// The keys are the same as for an alert, so the word alone tells a tip to be held from one to be
// played.
template <>
struct Record<live::incoming::Held> {
  QB_LIVE_MSG(Held, "Held", "held");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("tip", &T::tip).required()};
};
// queued, held and player must be present. heldSeqs and versions may be missing, so a handler has
// to cope with a state that names neither.
template <>
struct Record<live::incoming::State> {
  QB_LIVE_MSG(State, "State", "state");
  static constexpr auto fields = std::tuple{field("queued", &T::queued).required(),
                                            field("held", &T::held).required(),
                                            field("player", &T::player).required(),
                                            field("heldSeqs", &T::held_seqs).optional(),
                                            field("failed", &T::failed),
                                            field("versions", &T::versions).optional()};
};
// The message is its tag alone, {"t":"menu"}, and brings no data with it. The account message is
// built the same way.
template <>
struct Record<live::incoming::Menu> {
  QB_LIVE_MSG(Menu, "Menu", "menu");
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<live::incoming::Account> {
  QB_LIVE_MSG(Account, "Account", "account");
  static constexpr auto fields = std::tuple{};
};
// These are the keys of UpgradeInfo, but required here, so an upgrade demand without its url does
// not read although an UpgradeInfo has no such condition.
template <>
struct Record<live::incoming::Upgrade> {
  QB_LIVE_MSG(Upgrade, "Upgrade", "upgrade");
  static constexpr auto fields = std::tuple{field("min", &T::min).required(), field("url", &T::url).required()};
};
template <>
struct Record<live::incoming::Dropped> {
  QB_LIVE_MSG(Dropped, "Dropped", "dropped");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("tipId", &T::tip_id)};
};
// The seq may be absent, so a handler must not assume that an error belongs to a particular alert.
template <>
struct Record<live::incoming::Error> {
  QB_LIVE_MSG(Error, "Error", "error");
  static constexpr auto fields = std::tuple{field("error", &T::error).required(), field("seq", &T::seq).optional()};
};
// The id has its counterpart in the client messages that carry one: approve, reject, replay,
// takeover, test, live, pause and resume. Hello, ack, fail, alive and items have no id.
template <>
struct Record<live::incoming::Result> {
  QB_LIVE_MSG(Result, "Result", "result");
  static constexpr auto fields =
      std::tuple{field("id", &T::id).required(), field("ok", &T::ok).required(), field("error", &T::error).optional()};
};
// The type is called VersionsMsg but reports itself as ServerMsg::Versions, which is why the macro
// takes the name apart from the type.
template <>
struct Record<live::incoming::VersionsMsg> {
  QB_LIVE_MSG(VersionsMsg, "Versions", "versions");
  using keyed_as = live::Versions;
  static constexpr auto fields = Record<live::Versions>::fields;
};
#undef QB_LIVE_MSG

// The value under "t" selects the record by its word: {"t":"error","error":"x"} is read with the
// table of Error and leaves its seq empty. Two messages of this union must therefore not share a
// word.
template <>
struct Union<live::ServerMsg> {
  static constexpr std::string_view name = "ServerMsg";
  static constexpr std::string_view tag = "t";
};

// ---- client messages

#define QB_LIVE_CMSG(Type, Word)                                        \
  static constexpr std::string_view name = "LiveClientMessage::" #Type; \
  static constexpr std::string_view word = Word;                        \
  using T = live::client::Type

// items is left out when there are none to send and takeover when it holds its default; the other
// five keys carry no such mark.
template <>
struct Record<live::client::Hello> {
  QB_LIVE_CMSG(Hello, "hello");
  static constexpr auto fields = std::tuple{field("v", &T::v),
                                            field("lastSeq", &T::last_seq),
                                            field("player", &T::player),
                                            field("app", &T::app),
                                            field("caps", &T::caps),
                                            field("items", &T::items).optional().omit_empty(),
                                            field("takeover", &T::takeover).omit_default()};
};
// An alert without a recorded voice is acknowledged without the key, as {"t":"ack","seq":7}.
template <>
struct Record<live::client::Ack> {
  QB_LIVE_CMSG(Ack, "ack");
  static constexpr auto fields =
      std::tuple{field("seq", &T::seq).required(), field("voice", &T::voice).optional().omit_empty()};
};
// Unlike in FailedTip, the reason has just one key here, with no second spelling.
template <>
struct Record<live::client::Fail> {
  QB_LIVE_CMSG(Fail, "fail");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("reason", &T::reason).required()};
};
template <>
struct Record<live::client::Alive> {
  QB_LIVE_CMSG(Alive, "alive");
  static constexpr auto fields = std::tuple{};
};
// Approve, reject and replay have the same fields and differ in nothing but the word.
template <>
struct Record<live::client::Approve> {
  QB_LIVE_CMSG(Approve, "approve");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("id", &T::id).required()};
};
template <>
struct Record<live::client::Reject> {
  QB_LIVE_CMSG(Reject, "reject");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("id", &T::id).required()};
};
template <>
struct Record<live::client::Replay> {
  QB_LIVE_CMSG(Replay, "replay");
  static constexpr auto fields = std::tuple{field("seq", &T::seq).required(), field("id", &T::id).required()};
};
template <>
struct Record<live::client::Takeover> {
  QB_LIVE_CMSG(Takeover, "takeover");
  static constexpr auto fields = std::tuple{field("id", &T::id).required()};
};
template <>
struct Record<live::client::Items> {
  QB_LIVE_CMSG(Items, "items");
  static constexpr auto fields = std::tuple{field("items", &T::items).required()};
};
template <>
struct Record<live::client::Test> {
  QB_LIVE_CMSG(Test, "test");
  static constexpr auto fields = std::tuple{field("id", &T::id).required()};
};
// Switching on and off is one message, with the direction in "on". The setup is left out when
// empty, so it need not be given when switching off.
template <>
struct Record<live::client::Live> {
  QB_LIVE_CMSG(Live, "live");
  static constexpr auto fields =
      std::tuple{field("on", &T::on).required(), field("source", &T::source).required(), field("id", &T::id).required(),
                 field("setup", &T::setup).optional().omit_empty()};
};
template <>
struct Record<live::client::Pause> {
  QB_LIVE_CMSG(Pause, "pause");
  static constexpr auto fields = std::tuple{field("id", &T::id).required()};
};
template <>
struct Record<live::client::Resume> {
  QB_LIVE_CMSG(Resume, "resume");
  static constexpr auto fields = std::tuple{field("id", &T::id).required()};
};
#undef QB_LIVE_CMSG

// This union uses the same tag key as ServerMsg but has its own set of words. "live" occurs in
// both with different fields, so a message can be read correctly only when its direction is known.
template <>
struct Union<live::LiveClientMessage> {
  static constexpr std::string_view name = "LiveClientMessage";
  static constexpr std::string_view tag = "t";
};

}  // namespace qb::json
