/*
 * Finds a named command in a table, turns its JSON arguments into typed values and answers with
 * JSON text through a reply callback. dispatch picks the row and the thread; run then has prepare
 * fill a Call and hands it to run_now or run_later, by the kind of body the row holds. The form of
 * an argument decides the type read_one stores, and the Args accessors must ask for that same
 * type. Unknown names, unreadable arguments and exceptions thrown by a body become rejected
 * answers.
 */
#include "commands/router.hpp"

#include <atomic>

#include "error/overload.hpp"
#include "log/log.hpp"

namespace qb::commands {

// An empty std::any stands for null or left out, so it is tested before text(), whose cast would
// throw on it. An index beyond the row's arguments throws from at().
std::optional<std::string> Args::opt_text(std::size_t i) const {
  if (!v_.at(i).has_value()) return std::nullopt;
  return text(i);
}
std::optional<std::vector<std::string>> Args::opt_texts(std::size_t i) const {
  if (!v_.at(i).has_value()) return std::nullopt;
  return texts(i);
}
std::optional<std::int64_t> Args::opt_i64(std::size_t i) const {
  if (!v_.at(i).has_value()) return std::nullopt;
  return i64(i);
}

namespace {

// Every nullable form has to be listed here. One left out would have its missing key rejected and
// its null sent to the value reader.
bool nullable(Form f) {
  return f == Form::text_or_null || f == Form::text_list_or_null || f == Form::i64_or_null || f == Form::i8_or_null ||
         f == Form::record_or_null;
}

template <class T>
json::Expected<std::any> as_any(json::Expected<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

// The nullable forms share a case with their plain ones because read_args has already dealt with
// null.
json::Expected<std::any> read_one(const ArgSpec& spec, const json::Value& v) {
  switch (spec.form) {
    case Form::text:
    case Form::text_or_null: return as_any(json::read_value<std::string>(v));
    case Form::text_list:
    case Form::text_list_or_null: return as_any(json::read_value<std::vector<std::string>>(v));
    case Form::boolean: return as_any(json::read_value<bool>(v));
    case Form::number: return as_any(json::read_value<double>(v));
    case Form::u32: {
      auto r = json::read_value<std::uint32_t>(v);
      if (!r) return std::unexpected(std::move(r.error()));
      // Widened because Args has no 32-bit accessor: the body reads it with u64().
      return std::any(static_cast<std::uint64_t>(*r));
    }
    case Form::u64: return as_any(json::read_value<std::uint64_t>(v));
    case Form::i64:
    case Form::i64_or_null: return as_any(json::read_value<std::int64_t>(v));
    case Form::i8_or_null: {
      auto r = json::read_value<std::int64_t>(v);
      if (!r) return std::unexpected(std::move(r.error()));
      // 200 reads well as a 64-bit number and is refused here; -128 and 127 pass. The value stays
      // 64-bit, so opt_i64 can read it.
      if (*r < -128 || *r > 127) return std::unexpected(json::invalid_value(json::Found::of(v), "i8"));
      return std::any(*r);
    }
    case Form::any: return std::any(v);
    case Form::record:
    // A record form needs a reader in its spec, since calling an empty std::function throws.
    case Form::record_or_null: return spec.reader(v);
  }
  return std::unexpected(json::custom("unknown argument form"));
}

}  // namespace

// Stops at the first bad argument in table order. Keys the row does not name are ignored, and
// arguments that are no JSON object count as having every key missing.
std::expected<Args, std::string> read_args(const CommandRow& row, const json::Value& args) {
  Args out;
  out.v_.reserve(row.args.size());
  for (const auto& spec : row.args) {
    const json::Value* v = args.is_object() ? args.find(spec.key) : nullptr;
    // A null for a form that is not nullable goes on to read_one, where Form::any accepts it as a
    // value and the others read it by their type.
    if (!v || (v->is_null() && nullable(spec.form))) {
      if (nullable(spec.form)) {
        // The empty value holds the place, so later arguments keep their index even when earlier
        // ones are left out.
        out.v_.emplace_back();
        continue;
      }
      return std::unexpected(json::invalid_args(
          spec.key, row.name, "command " + std::string(row.name) + " missing required key " + std::string(spec.key)));
    }
    auto r = read_one(spec, *v);
    if (!r) return std::unexpected(json::invalid_args(spec.key, row.name, r.error().text()));
    out.v_.push_back(std::move(*r));
  }
  return out;
}

Answer answer(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return json_answer(std::move(out));
}

Answer error_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return error_json(std::move(out));
}

// The runtime is kept by reference, so it must outlive the router.
CommandRouter::CommandRouter(std::vector<CommandRow> table, rt::Runtime& runtime, StateSource state,
                             state::Desktop* app)
    : table_(std::move(table)), runtime_(runtime), state_(std::move(state)), app_(app) {}

bool CommandRouter::handles(std::string_view name) const {
  for (const auto& r : table_)
    if (r.name == name) return true;
  return false;
}

void CommandRouter::dispatch(state::CommandCall call, state::CommandReply reply) {
  // Points into table_, which does not change after construction, so the row stays valid in work
  // that runs later. That work also captures `this`, so the router must outlive it.
  const CommandRow* row = nullptr;
  for (const auto& r : table_)
    if (r.name == call.command) {
      row = &r;
      break;
    }
  if (!row) {
    auto e = error_text("Command " + call.command + " not found");
    reply(false, std::move(e.json));
    return;
  }
  switch (row->runs) {
    case Runs::caller: run(*row, std::move(call), std::move(reply)); return;
    case Runs::task:
      runtime_.post([this, row, call = std::move(call), reply = std::move(reply)]() mutable {
        run(*row, std::move(call), std::move(reply));
      });
      return;
    case Runs::pool:
      // Reading the arguments is cheap next to the body, so the whole call goes to the pool at
      // once: one hop, and no async worker waits for the body.
      runtime_.spawn_blocking([this, row, call = std::move(call), reply = std::move(reply)]() mutable {
        run(*row, std::move(call), std::move(reply));
      });
      return;
  }
}

bool CommandRouter::prepare(const CommandRow& row, const state::CommandCall& call, Call& c,
                            const state::CommandReply& reply) const {
  auto answer_error = [&](std::string text) { reply(false, error_text(text).json); };
  c.window = call.window;
  if (row.needs == Needs::state) {
    // Asked for on each call, so a state registered late is found by later calls. The shared
    // pointer keeps it alive while the Call exists.
    c.state = state_ ? state_() : nullptr;
    if (!c.state) {
      answer_error("state not managed for field `state` on command `" + std::string(row.name) +
                   "`. You must call `.manage()` before using this command");
      return false;
    }
  } else if (row.needs == Needs::app) {
    c.app = app_;
  }
  // Empty argument text is not valid JSON, so it is read as an empty object and commands without
  // arguments still work.
  auto parsed = json::parse(call.args_json.empty() ? std::string_view("{}") : std::string_view(call.args_json));
  if (!parsed) {
    answer_error(json::invalid_args("args", row.name, parsed.error().text()));
    return false;
  }
  auto args = read_args(row, *parsed);
  if (!args) {
    answer_error(std::move(args.error()));
    return false;
  }
  c.args = std::move(*args);
  return true;
}

namespace {

// Answers a later body's call once; a body that drops its responder unused still answers.
class Once {
 public:
  explicit Once(state::CommandReply reply, std::string_view name) : reply_(std::move(reply)), name_(name) {}
  ~Once() {
    // The exchange lets exactly one caller through, even from several threads. This answer is sent
    // only if the last copy of the responder went away without being used.
    if (!done_.exchange(true))
      reply_(false, error_text("command " + std::string(name_) + " ended without an answer").json);
  }
  void answer(Answer a) {
    if (!done_.exchange(true)) reply_(a.ok, std::move(a.json));
  }

 private:
  state::CommandReply reply_;
  // A view, not a copy: it points at the row's name, which must outlive the answer.
  std::string_view name_;
  std::atomic<bool> done_{false};
};

// What a body that threw answers: the pool's failure text, so a fault never ends the process.
Answer thrown(const CommandRow& row, std::string_view what) {
  if (row.runs == Runs::pool) return error_text("blocking task failed: " + std::string(what));
  return error_text("command " + std::string(row.name) + " failed: " + std::string(what));
}

// The responder shares ownership of `once`, so the call stays open as long as the body keeps a
// copy of it. `c` belongs to run and is gone soon after the body returns, so a later body must
// copy what it needs from it first.
void run_later(const CommandRow& row, const LaterBody& later, Call& c, state::CommandReply reply) {
  auto once = std::make_shared<Once>(std::move(reply), row.name);
  try {
    later(c, [once](Answer a) { once->answer(std::move(a)); });
  } catch (const std::exception& e) {
    // If the body had answered before it threw, this second answer is dropped.
    once->answer(thrown(row, e.what()));
  } catch (...) {
    once->answer(thrown(row, "unknown error"));
  }
}

void run_now(const CommandRow& row, const Body& body, Call& c, const state::CommandReply& reply) {
  Answer a;
  try {
    a = body(c);
  } catch (const std::exception& e) {
    a = thrown(row, e.what());
  } catch (...) {
    a = thrown(row, "unknown error");
  }
  // Stands outside the try, so an exception from the reply itself is not turned into a second
  // answer.
  reply(a.ok, std::move(a.json));
}

}  // namespace

void CommandRouter::run(const CommandRow& row, state::CommandCall call, state::CommandReply reply) const {
  Call c;
  // prepare has already answered the error when it returns false, so replying here would answer
  // twice.
  if (!prepare(row, call, c, reply)) return;
  std::visit(Overload{[&](const LaterBody& later) { run_later(row, later, c, std::move(reply)); },
                      [&](const Body& body) { run_now(row, body, c, reply); }},
             row.body);
}

}  // namespace qb::commands
