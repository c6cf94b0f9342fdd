/*
 * Turns overlay messages into JSON text and reads the overlay page's JSON replies back into typed
 * values. Outgoing, the serializer visits the message variant and the writers append to one shared
 * string, nested objects included, so each object must be closed before its parent continues.
 * Incoming, a SAX handler collects the top-level members of one object, and the reader then picks
 * the required fields by the value of "type". Bad input comes back as an error result, not as a
 * partly filled reply.
 */
#include "server/protocol.hpp"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "server/json_out.hpp"

namespace qb::server {

namespace {

// Joins several lambdas into one callable by inheriting their call operators, so std::visit picks
// the lambda whose parameter matches the held alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Writes just the value, so the caller must have written its key first. A missing sound becomes
// null, and so does a missing end time within a present sound.
void write_sound(json::Object& o, const std::optional<OverlaySound>& s) {
  if (!s) {
    o.null();
    return;
  }
  // The nested object appends to the same string as its parent, so it has to be closed before the
  // parent writes its next key.
  json::Object so(o.out());
  so.key("url").str(s->url).key("gain").number(s->gain).key("startMs").uint(s->start_ms).key("endMs");
  if (s->end_ms) so.uint(*s->end_ms);
  else so.null();
  so.close();
}

void write_visual(json::Object& o, const std::optional<OverlayVisual>& v) {
  if (!v) {
    o.null();
    return;
  }
  json::Object vo(o.out());
  vo.key("kind").str(v->kind).key("url").opt_str(v->url).key("preset").opt_str(v->preset);
  vo.key("param").opt_str(v->param).key("animation").str(v->animation).key("position").str(v->position);
  vo.key("scale").number(v->scale).key("x").opt_number(v->x).key("y").opt_number(v->y);
  // The chromaKey key goes out before the branch; both branches must therefore write exactly one
  // value.
  vo.key("durationMs").uint(v->duration_ms).key("loopVideo").boolean(v->loop_video).key("chromaKey");
  if (v->chroma_key) {
    json::Object ck(vo.out());
    ck.key("color").str(v->chroma_key->color).key("similarity").number(v->chroma_key->similarity);
    ck.key("smoothness").number(v->chroma_key->smoothness);
    ck.close();
  } else {
    vo.null();
  }
  vo.close();
}

// On failure the string is left half written, so the caller must discard it.
Status write_play(std::string& out, const OverlayPlay& p) {
  json::Object o(out);
  o.key("type").str("play").key("playId").str(p.play_id).key("itemId").str(p.item_id);
  o.key("itemName").str(p.item_name).key("sound");
  write_sound(o, p.sound);
  o.key("visual");
  write_visual(o, p.visual);
  o.key("text");
  if (p.text) {
    json::Object t(out);
    t.key("content").str(p.text->content).key("style").str(p.text->style);
    t.close();
  } else {
    o.null();
  }
  o.key("tts");
  write_sound(o, p.tts);
  // An unset effect or hold time leaves its key out altogether, whereas sound, visual, text and
  // tts appear as null.
  if (p.effect) {
    const auto& e = *p.effect;
    o.key("effect");
    json::Object eo(out);
    eo.key("style").str(e.style).key("text").str(e.text).key("name").str(e.name);
    eo.key("amount").str(e.amount).key("durationMs").uint(e.duration_ms);
    if (e.look_json) {
      // With exceptions turned off, bad JSON yields a discarded value instead of a throw. The
      // parsed value serves only as a check: {"a":1} is then copied in verbatim, while [1] or
      // broken text fails the whole message, since raw text would otherwise corrupt it.
      auto parsed = nlohmann::json::parse(*e.look_json, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object())
        return fail(fmt::format("effect look is not a JSON object: {}", *e.look_json));
      eo.key("look").raw(*e.look_json);
    }
    eo.close();
  }
  if (p.hold_ms) o.key("holdMs").uint(*p.hold_ms);
  o.close();
  return {};
}

void write_stage(std::string& out, const OverlayStage& s) {
  json::Object o(out);
  o.key("type").str("stage").key("safeMargin").number(s.safe_margin).key("avoid");
  // The array is written by hand straight into the string, with a comma before each element but
  // the first. Two areas give [{...},{...}] and no areas give [].
  out.push_back('[');
  for (std::size_t i = 0; i < s.avoid.size(); ++i) {
    if (i) out.push_back(',');
    const auto& r = s.avoid[i];
    json::Object ro(out);
    ro.key("x").number(r.x).key("y").number(r.y).key("w").number(r.w).key("h").number(r.h);
    ro.key("label").str(r.label);
    ro.close();
  }
  out.push_back(']');
  o.key("comboEnabled").boolean(s.combo_enabled).key("tipLinkMode").str(s.tip_link_mode);
  o.key("tipLinkQr").boolean(s.tip_link_qr).key("credit").boolean(s.credit);
  o.close();
}

// The top-level members of one reply object, with repeated keys kept so they can be refused.
struct Member {
  // The order matters: ReplySax::scalar uses these values as indexes into its table of names.
  enum Kind { Null, Bool, Number, String, Object, Array };
  explicit Member(Kind k) : kind(k) {}
  Kind kind;
  std::string text;
  bool flag = false;
};

// Tracks nesting by depth: 0 is outside the document, 1 is inside the top-level object. Members
// are recorded at depth 1 only; deeper content is still checked for syntax but dropped. A callback
// that returns false stops the parse.
class ReplySax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::pair<std::string, Member>> members;
  std::optional<std::string> error;
  std::string top_kind;  // what the document is when it is not an object
  // Set once the top-level object has closed, which lets parse_error tell trailing text from a
  // fault inside the object.
  bool done = false;

  bool null() override { return scalar(Member{Member::Null}); }
  bool boolean(bool v) override {
    Member m{Member::Bool};
    m.flag = v;
    return scalar(std::move(m));
  }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  // Keeps the number as written in the input, so an error message quotes 1.50 and not a
  // reformatted value.
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& v) override {
    Member m{Member::String};
    m.text = v;
    return scalar(std::move(m));
  }
  bool binary(binary_t&) override { return scalar(Member{Member::Null}); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    // A nested object is recorded by its kind alone, enough to report a wrong type. The depth must
    // rise afterwards, or its own keys would be taken for top-level ones.
    if (depth_ == 1) open(Member{Member::Object});
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Keys arrive before their values, so the name is held here until open() stores it with the
    // member.
    if (depth_ == 1) pending_key_ = k;
    return true;
  }
  bool end_object() override {
    if (--depth_ == 0) done = true;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      // Stopping this way does not call parse_error, so the reader learns of the refusal through
      // top_kind, not error.
      top_kind = "sequence";
      return false;
    }
    if (depth_ == 1) open(Member{Member::Array});
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = done ? std::string("unexpected trailing characters; the end of input was expected") : ex.what();
    return false;
  }

 private:
  bool number(std::string s) {
    Member m{Member::Number};
    m.text = std::move(s);
    return scalar(std::move(m));
  }
  bool scalar(Member m) {
    if (depth_ == 0) {
      static const char* kNames[] = {"null", "boolean", "number", "string", "map", "sequence"};
      top_kind = kNames[m.kind];
      return false;
    }
    if (depth_ == 1) open(std::move(m));
    return true;
  }
  void open(Member m) { members.emplace_back(pending_key_, std::move(m)); }

  int depth_ = 0;
  std::string pending_key_;
};

std::string kind_name(const Member& m) {
  switch (m.kind) {
    case Member::Null: return "null";
    case Member::Bool: return fmt::format("boolean `{}`", m.flag);
    case Member::Number: return fmt::format("number `{}`", m.text);
    case Member::String: return fmt::format("string \"{}\"", m.text);
    case Member::Object: return "map";
    case Member::Array: return "sequence";
  }
  return "value";
}

// Finds `name` among the members: none when absent, an error when repeated or of the wrong type.
Result<const Member*> field(const ReplySax& sax, std::string_view name, Member::Kind kind, const char* expected) {
  const Member* found = nullptr;
  for (const auto& [k, m] : sax.members) {
    if (k != name) continue;
    // The scan goes on after a match to catch a repeat. Only names that are asked for are checked,
    // so a repeated unknown key passes.
    if (found) return fail(fmt::format("duplicate field `{}`", name));
    found = &m;
  }
  // An explicit null counts as present and of the wrong type, so it fails here instead of being
  // treated as absent.
  if (found && found->kind != kind)
    return fail(fmt::format("invalid type: {}, expected {}", kind_name(*found), expected));
  // Points into sax.members, so it is valid only while the handler lives and its members stay
  // unchanged.
  return found;
}

// Two layers are unwrapped: the result fails on a duplicate or wrong type, and a null pointer
// inside a good result means the field is absent, which is an error here.
Result<std::string> required_string(const ReplySax& sax, std::string_view name) {
  auto f = field(sax, name, Member::String, "a string");
  if (!f) return std::unexpected(f.error());
  if (!*f) return fail(fmt::format("missing field `{}`", name));
  return (*f)->text;
}

}  // namespace

Result<std::string> serialize_overlay_message(const OverlayMessage& message) {
  std::string out;
  // All visitors must return the same type, so those that cannot fail return an empty Status, some
  // through the comma operator after filling the string.
  Status st = std::visit(Overload{
                             [&](const OverlayPlay& p) { return write_play(out, p); },
                             [&](const OverlayStop&) -> Status { return out = R"({"type":"stop"})", Status{}; },
                             [&](const OverlayStopPlay& s) -> Status {
                               json::Object o(out);
                               o.key("type").str("stopPlay").key("playId").str(s.play_id);
                               o.close();
                               return {};
                             },
                             [&](const OverlayTest&) -> Status { return out = R"({"type":"test"})", Status{}; },
                             [&](const OverlayStage& s) -> Status { return write_stage(out, s), Status{}; },
                             [&](const OverlayTipUrl& t) -> Status {
                               json::Object o(out);
                               o.key("type").str("tipUrl").key("url").str(t.url);
                               o.close();
                               return {};
                             },
                         },
                         message);
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<OverlayReply> read_overlay_reply(std::string_view text) {
  ReplySax sax;
  // The returned flag is not needed, because the handler keeps the reason for a stop in top_kind
  // or error. The final true demands the end of input after the value.
  nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  if (!sax.top_kind.empty())
    return fail(fmt::format("invalid type: {}, expected internally tagged enum OverlayReply", sax.top_kind));
  if (sax.error) return fail(*sax.error);

  auto type = required_string(sax, "type");
  if (!type) return std::unexpected(type.error());
  if (*type == "hello") return ReplyHello{};
  if (*type == "ended") {
    auto id = required_string(sax, "playId");
    if (!id) return std::unexpected(id.error());
    return ReplyEnded{*id};
  }
  if (*type == "played") {
    auto id = required_string(sax, "playId");
    if (!id) return std::unexpected(id.error());
    auto audio = required_string(sax, "audio");
    if (!audio) return std::unexpected(audio.error());
    // The one optional field: absent means false, but a value that is not a boolean is refused. So
    // {"type":"played","playId":"p1","audio":"ok"} gives a reply whose last value is false.
    auto obs = field(sax, "obs", Member::Bool, "a boolean");
    if (!obs) return std::unexpected(obs.error());
    return ReplyPlayed{*id, *audio, *obs ? (*obs)->flag : false};
  }
  if (*type == "audioState") {
    auto state = required_string(sax, "state");
    if (!state) return std::unexpected(state.error());
    return ReplyAudioState{*state};
  }
  return fail(fmt::format("unknown variant `{}`, expected one of `hello`, `ended`, `played`, `audioState`", *type));
}

}  // namespace qb::server
