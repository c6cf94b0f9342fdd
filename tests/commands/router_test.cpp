/*
 * Runs commands through a CommandRouter built on small hand-written tables and compares the exact
 * JSON text that comes back. A blocking helper turns the router's callback into a returned value,
 * so a row may answer from the caller's thread, a task, the pool or a detached thread and the
 * tests read the same. The fixture's table serves the argument, lookup and state checks; the last
 * test builds its own router for bodies that throw, answer twice or drop their responder.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/router.hpp"
#include "state/app_state.hpp"

namespace qb::commands {
namespace {

struct Answered {
  bool ok;
  std::string value;
};

// Calls the router as the page would and waits for the one answer.
Answered call(CommandRouter& r, std::string cmd, std::string args) {
  // The promise and the counter are shared with the callback because a row can answer again after
  // this function has returned, when its locals are gone.
  auto p = std::make_shared<std::promise<Answered>>();
  auto f = p->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  r.dispatch(state::CommandCall{"main", std::move(cmd), std::move(args)}, [p, count](bool ok, std::string v) {
    // Only the first answer is kept. A second set_value on the same promise would throw
    // std::future_error in whichever thread gave the late answer.
    if (++*count == 1) p->set_value({ok, std::move(v)});
  });
  return f.get();
}

struct RecordArg {
  std::uint32_t n = 0;
};

}  // namespace
}  // namespace qb::commands

// A specialization has to stand in a namespace that encloses its template, so the blocks above are
// closed and reopened around it. It must also come before the table uses
// record_reader<RecordArg>().
template <>
struct qb::json::Record<qb::commands::RecordArg> {
  static constexpr std::string_view name = "RecordArg";
  static constexpr auto fields = std::tuple{field("n", &qb::commands::RecordArg::n)};
};

namespace qb::commands {

class Router : public ::testing::Test {
 protected:
  // The lambdas read arguments by position, not by name: id is 0, tab is 1 and rec is 8. Inserting
  // or moving an entry means renumbering the reads.
  std::vector<CommandRow> table() {
    return {
        {"echo_args",
         Runs::caller,
         Needs::none,
         {{"id", Form::text},
          {"tab", Form::text_or_null},
          {"ids", Form::text_list_or_null},
          {"seq", Form::u64},
          {"since", Form::i64},
          {"rating", Form::i8_or_null},
          {"paused", Form::boolean},
          {"any", Form::any},
          {"rec", Form::record, record_reader<RecordArg>()}},
         [](Call& c) -> Answer {
           json::Value out = json::Value::object();
           out["id"] = c.args.text(0);
           out["tab"] = c.args.opt_text(1) ? json::Value(*c.args.opt_text(1)) : json::Value();
           out["ids"] = c.args.opt_texts(2) ? json::Value(static_cast<std::uint64_t>(c.args.opt_texts(2)->size()))
                                            : json::Value();
           out["seq"] = c.args.u64(3);
           out["since"] = c.args.i64(4);
           out["rating"] = c.args.opt_i64(5) ? json::Value(*c.args.opt_i64(5)) : json::Value();
           out["paused"] = c.args.boolean(6);
           out["any"] = c.args.any(7);
           out["n"] = c.args.record<RecordArg>(8).n;
           return answer(out);
         }},
        {"needs_state",
         Runs::caller,
         Needs::state,
         {{"id", Form::text}},
         [](Call&) -> Answer { return null_answer(); }},
        {"task_cmd", Runs::task, Needs::none, {}, [](Call&) -> Answer { return error_text("err.obsOff"); }},
        {"pool_cmd",
         Runs::pool,
         Needs::none,
         {{"boom", Form::boolean}},
         [](Call& c) -> Answer {
           if (c.args.boolean(0)) throw std::runtime_error("disk vanished");
           return answer("done");
         }},
    };
  }
  // Declared before router, which is built from it; members are destroyed in reverse, so the
  // router goes before the runtime.
  rt::Runtime rt{2, 2};
  std::shared_ptr<AppState> state;
  // The state is fetched through a lambda, so a test can assign it after the router is built.
  CommandRouter router{table(), rt, [this] { return state; }, nullptr};
};

TEST_F(Router, ReadsEveryArgumentFormInOrder) {
  // The seq value is 2^64 - 1, the largest u64, which a signed or double conversion would not
  // preserve. The absent tab, ids and rating come back as null, and the unknown key extra causes
  // no refusal.
  auto a = call(
      router, "echo_args",
      R"({"id":"c1","seq":18446744073709551615,"since":-5,"paused":false,"any":{"x":[1]},"rec":{"n":3},"extra":1})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(
      a.value,
      R"({"any":{"x":[1]},"id":"c1","ids":null,"n":3,"paused":false,"rating":null,"seq":18446744073709551615,"since":-5,"tab":null})");
}

TEST_F(Router, RefusesBadArgumentsWithTheFrameworkTexts) {
  // Holds every required argument in valid form, so an appended ids or rating is the only bad one.
  // The shorter cases rely on reading stopping at the first bad argument in table order: {"id":5}
  // also lacks seq, yet the answer names id.
  const std::string base = R"("id":"c1","seq":1,"since":0,"paused":true,"any":null,"rec":{})";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "invalid args `id` for command `echo_args`: command echo_args missing required key id"},
      {R"({"id":5})", "invalid args `id` for command `echo_args`: invalid type: integer `5`, expected a string"},
      {"{" + base + R"(,"ids":"x"})",
       "invalid args `ids` for command `echo_args`: invalid type: string \"x\", expected a sequence"},
      {R"({"id":"c1","seq":-1})",
       "invalid args `seq` for command `echo_args`: invalid value: integer `-1`, expected u64"},
      {R"({"id":"c1","seq":1.5})",
       "invalid args `seq` for command `echo_args`: invalid type: floating point `1.5`, expected u64"},
      {"{" + base + R"(,"rating":200})",
       "invalid args `rating` for command `echo_args`: invalid value: integer `200`, expected i8"},
      {R"({"id":"c1","seq":1,"since":0,"paused":"true"})",
       "invalid args `paused` for command `echo_args`: invalid type: string \"true\", expected a boolean"},
      {R"({"id":"c1","seq":1,"since":0,"paused":1})",
       "invalid args `paused` for command `echo_args`: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [args, text] : cases) {
    auto a = call(router, "echo_args", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.value, json::to_compact(json::Value(text))) << args;
  }
}

TEST_F(Router, NamesAreExactAndStateMustBeRegistered) {
  // One wrong capital or a trailing space makes the name unknown: nothing is folded or trimmed.
  for (const char* name : {"Echo_args", "echo_args ", "nope"}) {
    auto a = call(router, name, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, json::to_compact(json::Value(std::string("Command ") + name + " not found")));
  }
  auto a = call(router, "needs_state", "{}");  // state is checked before the arguments
  EXPECT_EQ(a.value,
            "\"state not managed for field `state` on command `needs_state`. You must call `.manage()` before using "
            "this command\"");
  state = std::make_shared<AppState>();
  EXPECT_TRUE(call(router, "needs_state", R"({"id":"x"})").ok);
}

TEST_F(Router, TasksAndPoolBodiesAnswerOnce) {
  auto t = call(router, "task_cmd", "{}");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.value, "\"err.obsOff\"");
  EXPECT_EQ(call(router, "pool_cmd", R"({"boom":false})").value, "\"done\"");
  auto p = call(router, "pool_cmd", R"({"boom":true})");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.value, "\"blocking task failed: disk vanished\"");
}

}  // namespace qb::commands

namespace qb::commands {

// Later bodies answer from elsewhere; a thrown body or a dropped responder still answers once.
TEST(RouterAnswers, EveryCallIsAnsweredOnceWhateverTheBodyDoes) {
  rt::Runtime rt{1, 1};
  std::function<void(Answer)> kept;
  std::vector<CommandRow> rows;
  rows.push_back(
      {"throws_now", Runs::caller, Needs::none, {}, [](Call&) -> Answer { throw std::runtime_error("bad"); }});
  // n is read while the capture list is built, before the body returns, so the thread never
  // touches c. The second done call offers an error after the success, and the expected answer
  // stays 7.
  rows.push_back({"answers_later", Runs::caller, Needs::none, {{"n", Form::u64}}, [&](Call& c, Respond done) {
                    std::thread([done = std::move(done), n = c.args.u64(0)] {
                      done(answer(n));
                      done(error_text("twice"));
                    }).detach();
                  }});
  // The unnamed Respond is destroyed when the body returns, and that alone has to produce the
  // error answer.
  rows.push_back({"drops_it", Runs::task, Needs::none, {}, [](Call&, Respond) {}});
  CommandRouter router{std::move(rows), rt, {}, nullptr};
  const std::pair<std::string, Answered> cases[] = {
      {"throws_now", {false, R"("command throws_now failed: bad")"}},
      {"answers_later", {true, "7"}},
      {"drops_it", {false, R"("command drops_it ended without an answer")"}},
  };
  for (const auto& [name, want] : cases) {
    auto got = call(router, name, R"({"n":7})");
    EXPECT_EQ(got.ok, want.ok) << name;
    EXPECT_EQ(got.value, want.value) << name;
  }
}

}  // namespace qb::commands
