#include "commands/router.hpp"

#include <future>

#include "log/log.hpp"

namespace qb::commands {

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

bool nullable(Form f) {
  return f == Form::text_or_null || f == Form::text_list_or_null || f == Form::i64_or_null ||
         f == Form::i8_or_null || f == Form::record_or_null;
}

template <class T>
json::Expected<std::any> as_any(json::Expected<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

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
      return std::any(static_cast<std::uint64_t>(*r));
    }
    case Form::u64: return as_any(json::read_value<std::uint64_t>(v));
    case Form::i64:
    case Form::i64_or_null: return as_any(json::read_value<std::int64_t>(v));
    case Form::i8_or_null: {
      auto r = json::read_value<std::int64_t>(v);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r < -128 || *r > 127) return std::unexpected(json::invalid_value(json::Found::of(v), "i8"));
      return std::any(*r);
    }
    case Form::any: return std::any(v);
    case Form::record:
    case Form::record_or_null: return spec.reader(v);
  }
  return std::unexpected(json::custom("unknown argument form"));
}

}  // namespace

std::expected<Args, std::string> read_args(const CommandRow& row, const json::Value& args) {
  Args out;
  out.v_.reserve(row.args.size());
  for (const auto& spec : row.args) {
    const json::Value* v = args.is_object() ? args.find(spec.key) : nullptr;
    if (!v || (v->is_null() && nullable(spec.form))) {
      if (nullable(spec.form)) {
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

CommandRouter::CommandRouter(std::vector<CommandRow> table, rt::Runtime& runtime, StateSource state, app::Desktop* app)
    : table_(std::move(table)), runtime_(runtime), state_(std::move(state)), app_(app) {}

bool CommandRouter::handles(std::string_view name) const {
  for (const auto& r : table_)
    if (r.name == name) return true;
  return false;
}

void CommandRouter::dispatch(app::CommandCall call, app::CommandReply reply) {
  const CommandRow* row = nullptr;
  for (const auto& r : table_)
    if (r.name == call.command) {
      row = &r;
      break;
    }
  if (!row) {
    reply(false, json::to_compact(json::Value("Command " + call.command + " not found")));
    return;
  }
  if (row->runs == Runs::caller) {
    run(*row, std::move(call), std::move(reply));
    return;
  }
  runtime_.post([this, row, call = std::move(call), reply = std::move(reply)]() mutable {
    run(*row, std::move(call), std::move(reply));
  });
}

void CommandRouter::run(const CommandRow& row, app::CommandCall call, app::CommandReply reply) const {
  auto answer_error = [&](json::Value v) { reply(false, json::to_compact(v)); };
  Call c;
  c.window = call.window;
  if (row.needs == Needs::state) {
    c.state = state_ ? state_() : nullptr;
    if (!c.state) {
      answer_error(json::Value("state not managed for field `state` on command `" + std::string(row.name) +
                               "`. You must call `.manage()` before using this command"));
      return;
    }
  } else if (row.needs == Needs::app) {
    c.app = app_;
  }
  auto parsed = json::parse(call.args_json.empty() ? std::string_view("{}") : std::string_view(call.args_json));
  if (!parsed) {
    answer_error(json::Value(json::invalid_args("args", row.name, parsed.error().text())));
    return;
  }
  auto args = read_args(row, *parsed);
  if (!args) {
    answer_error(json::Value(args.error()));
    return;
  }
  c.args = std::move(*args);

  Answer a;
  if (row.runs == Runs::pool) {
    // The task waits while the pool does the file-heavy body.
    auto body = row.body;
    auto f = runtime_.run_blocking<json::Value>([body, &c]() -> Result<json::Value> {
      Answer inner = body(c);
      if (inner) return std::move(*inner);
      return fail(json::to_compact(inner.error()));
    });
    auto r = f.get();
    if (r) a = std::move(*r);
    else {
      // A body error travels as its JSON text; a pool failure as a plain text.
      auto v = json::parse(r.error().display());
      a = std::unexpected(v ? std::move(*v) : json::Value(r.error().display()));
    }
  } else {
    a = row.body(c);
  }
  if (a)
    reply(true, json::to_compact(*a));
  else
    answer_error(std::move(a.error()));
}

}  // namespace qb::commands
