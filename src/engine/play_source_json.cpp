#include "engine/engine.hpp"
#include "engine/overload.hpp"
#include "engine/play_source.hpp"
#include "json/write.hpp"

namespace qb::engine {
namespace {

void opt_string(json::TextWriter& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

void write_source(json::TextWriter& w, const PlaySource& source) {
  w.begin_object();
  w.key("type");
  w.string(source_type(source));
  std::visit(Overload{
                 [&](const TwitchSource& t) {
                   w.key("user");
                   w.string(t.user);
                   w.key("kind");
                   w.string(t.kind);
                   w.key("amount");
                   if (t.amount)
                     w.u64(*t.amount);
                   else
                     w.null();
                   w.key("message");
                   opt_string(w, t.message);
                   if (!t.display_name.empty()) {
                     w.key("displayName");
                     w.string(t.display_name);
                   }
                 },
                 [&](const TipSource& t) {
                   w.key("provider");
                   w.string(t.provider);
                   w.key("user");
                   w.string(t.user);
                   w.key("amount");
                   w.f64(t.amount);  // not finite: null
                   w.key("currency");
                   w.string(t.currency);
                   w.key("message");
                   opt_string(w, t.message);
                 },
                 [&](const TruneSource& t) {
                   w.key("seq");
                   w.u64(t.seq);
                   w.key("user");
                   w.string(t.user);
                   w.key("amount");
                   w.i64(t.amount);
                   w.key("currency");
                   w.string(t.currency);
                   w.key("message");
                   opt_string(w, t.message);
                   w.key("test");
                   w.boolean(t.test);
                 },
                 [](const auto&) {},
             },
             source);
  w.end_object();
}

void write_entry(json::TextWriter& w, const PlayLogEntry& e) {
  w.begin_object();
  w.key("at");
  w.i64(e.at);
  w.key("itemId");
  opt_string(w, e.item_id);
  w.key("itemName");
  w.string(e.item_name);
  w.key("source");
  write_source(w, e.source);
  w.key("outcome");
  w.string(e.outcome);
  w.key("detail");
  w.string(e.detail);
  w.end_object();
}

}  // namespace

const char* source_type(const PlaySource& s) {
  static constexpr const char* kWords[] = {"manual", "hotkey", "remote", "api", "twitch", "tip", "trune"};
  return kWords[s.index()];
}

std::string play_source_to_json(const PlaySource& s) {
  std::string out;
  auto w = json::TextWriter::compact(out);
  write_source(w, s);
  return out;
}

std::string play_log_entry_to_json(const PlayLogEntry& e) {
  std::string out;
  auto w = json::TextWriter::compact(out);
  write_entry(w, e);
  return out;
}

std::string activity_to_json(const std::vector<PlayLogEntry>& entries) {
  std::string out;
  auto w = json::TextWriter::compact(out);
  w.begin_array();
  for (const auto& e : entries) write_entry(w, e);
  w.end_array();
  return out;
}

}  // namespace qb::engine
