#pragma once
// The command router: the one table of named commands the pages call, each with its argument
// keys and forms, where it runs (on the calling thread, as a task, or as a task whose body
// runs on the blocking pool) and its body. Bodies answer finished JSON text, resolving or
// rejecting the call.

#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "state/desktop.hpp"

namespace qb {
struct AppState;
}

namespace qb::commands {

enum class Runs { caller, task, pool };
enum class Needs { none, state, app };

// The JSON forms an argument may take.
enum class Form {
  text,
  text_or_null,
  text_list,
  text_list_or_null,
  boolean,
  number,  // any JSON number, as a double
  u32,
  u64,
  i64,
  i64_or_null,
  i8_or_null,
  any,     // any JSON value, unchanged
  record,  // read by the spec's reader
  record_or_null,
};

// Reads a record argument; the result is held in a std::any.
using RecordReader = std::function<json::Expected<std::any>(const json::Value&)>;

template <class T>
RecordReader record_reader() {
  return [](const json::Value& v) -> json::Expected<std::any> {
    auto r = json::read_value<T>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  };
}

struct ArgSpec {
  std::string_view key;
  Form form;
  RecordReader reader = {};  // for record forms
};

// The arguments of one call, read in table order.
class Args {
 public:
  const std::string& text(std::size_t i) const { return std::any_cast<const std::string&>(v_.at(i)); }
  std::optional<std::string> opt_text(std::size_t i) const;
  const std::vector<std::string>& texts(std::size_t i) const {
    return std::any_cast<const std::vector<std::string>&>(v_.at(i));
  }
  std::optional<std::vector<std::string>> opt_texts(std::size_t i) const;
  bool boolean(std::size_t i) const { return std::any_cast<bool>(v_.at(i)); }
  double number(std::size_t i) const { return std::any_cast<double>(v_.at(i)); }
  std::uint64_t u64(std::size_t i) const { return std::any_cast<std::uint64_t>(v_.at(i)); }
  std::int64_t i64(std::size_t i) const { return std::any_cast<std::int64_t>(v_.at(i)); }
  std::optional<std::int64_t> opt_i64(std::size_t i) const;
  const json::Value& any(std::size_t i) const { return std::any_cast<const json::Value&>(v_.at(i)); }
  bool present(std::size_t i) const { return v_.at(i).has_value(); }
  template <class T>
  T& record(std::size_t i) {
    return std::any_cast<T&>(v_.at(i));
  }
  template <class T>
  std::optional<T> opt_record(std::size_t i) {
    if (!v_.at(i).has_value()) return std::nullopt;
    return std::any_cast<T&>(v_.at(i));
  }

  std::vector<std::any> v_;
};

// A command's answer: finished JSON text, and whether it resolves (ok) or rejects the call.
// Records answer through their own compact writers, so an answer and an event carrying the
// same record are the same bytes; nothing is parsed again to be written.
struct Answer {
  bool ok = true;
  std::string json = "null";
  explicit operator bool() const { return ok; }
};

// The answer of a body without a result.
inline Answer null_answer() { return {}; }
// JSON text the body has already written.
inline Answer json_answer(std::string json) { return {true, std::move(json)}; }
// A JSON text with these characters (an outcome word, a path, SVG).
Answer answer(std::string_view text);
// Anything the engine writes: records in field order, maps in key order, lists, numbers,
// booleans, parsed values.
template <class T>
requires(!std::is_convertible_v<const T&, std::string_view>) Answer answer(const T& v) {
  return json_answer(json::write_compact(v));
}
// A failure whose value is a JSON text with these characters (every command but the streamer ones).
Answer error_text(std::string_view text);
// A failure whose value is JSON text the body has written (an {code, message} object).
inline Answer error_json(std::string json) { return {false, std::move(json)}; }
template <class T>
Answer error_answer(const T& v) {
  return error_json(json::write_compact(v));
}

struct Call {
  std::shared_ptr<AppState> state;  // set when the command needs it
  state::Desktop* app = nullptr;    // set when the command needs it
  std::string window;
  Args args;
};

// A body that answers before it returns.
using Body = std::function<Answer(Call&)>;
// A body that answers later, from any thread, exactly once through `respond` (a dialog's
// callback, a reply from another service): no worker waits meanwhile.
using Respond = std::function<void(Answer)>;
using LaterBody = std::function<void(Call&, Respond)>;

struct CommandRow {
  std::string_view name;
  Runs runs;
  Needs needs;
  std::vector<ArgSpec> args;
  std::variant<Body, LaterBody> body;
};

// Where the router finds the shared state; nullptr until setup registers it.
using StateSource = std::function<std::shared_ptr<AppState>()>;

class CommandRouter final : public state::CommandDispatcher {
 public:
  CommandRouter(std::vector<CommandRow> table, rt::Runtime& runtime, StateSource state, state::Desktop* app);

  // Answers exactly once; an unknown name answers "Command {} not found".
  void dispatch(state::CommandCall call, state::CommandReply reply) override;
  // True when the name is in the table.
  bool handles(std::string_view name) const;
  // The desktop, once it exists (it needs the router first).
  void set_app(state::Desktop* app) { app_ = app; }
  std::size_t size() const { return table_.size(); }

 private:
  // Runs one row: state, arguments in order, body; answers through reply.
  void run(const CommandRow& row, state::CommandCall call, state::CommandReply reply) const;
  // Reads state and arguments into `c`; false after answering an error.
  bool prepare(const CommandRow& row, const state::CommandCall& call, Call& c, const state::CommandReply& reply) const;

  std::vector<CommandRow> table_;
  rt::Runtime& runtime_;
  StateSource state_;
  state::Desktop* app_;
};

// Reads the arguments of `row` from `args` (a JSON object) in order; the error is the whole
// "invalid args …" text.
std::expected<Args, std::string> read_args(const CommandRow& row, const json::Value& args);

}  // namespace qb::commands
