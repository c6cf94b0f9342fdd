// Every file call of the recovery is a kill point and a refusal point: each store operation of
// the recovery (a damaged start, the bring-back, the decline, the settings' recovery and the save
// after it) runs once per file call, killed at the Nth call, and in further passes with the disk
// full from the Nth call on, with hard links refused from the Nth call on (FAT, exFAT), and with
// the exclusive rename missing from the Nth call on. After each, the next start with room (on a
// file system as the pass left it) offers every whole card exactly once, saves, loses no setting
// that was acknowledged, and the bring-back ends the offer. "Add them as memes" and the editor's
// draft are killed and refused the same way.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "files/files.hpp"
#include "fixture.hpp"
#include "json/parse.hpp"
#include "store/data/file_text.hpp"
#include "store/item/item_json.hpp"

namespace qb::store::testing {
namespace {

constexpr std::uint16_t kPort = 44271;

// What a child run acknowledged, one letter each: the save after the recovery, a bring-back, a
// decline.
constexpr char kSaved = 's', kBrought = 'b', kDeclined = 'd', kAdded = 'a', kKept = 'k';

enum class Fault { none, kill, refuse, no_links, no_exclusive_rename };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::kill: return "killed at call ";
    case Fault::refuse: return "full from call ";
    case Fault::no_links: return "no hard links from call ";
    case Fault::no_exclusive_rename: return "no exclusive rename from call ";
    case Fault::none: break;
  }
  return "";
}

// What a file system without hard links or without the exclusive rename answers.
int missing_call(Fault fault, files::Step step) {
  if (fault == Fault::no_links && step == files::Step::link) return EPERM;
  if (fault == Fault::no_exclusive_rename && step == files::Step::exclusive_rename) return EINVAL;
  return 0;
}

struct Operation {
  const char* name;
  // Puts the folder as the operation finds it (the parent, no fault).
  std::function<void()> prepare;
  // Runs in the child; the hook is installed from `armed` on. Reports acknowledgements.
  std::function<void(const std::function<void()>& arm, const std::function<void(char)>& ack)> run;
};

class KillRefusalTest : public StoreTest {
 protected:
  void SetUp() override {
    whole = {card("a", "a.mp3"), card("c", "c.mp3"), card("d", "d.mp3")};
    std::vector<Item> all = {whole[0], card("b", "b.mp3"), whole[1], whole[2]};
    library = write_library_json_pretty(all);
    library[library.find("\"b\"") + 1] = '\x01';
  }

  // Settings with the port the streamer set, the given text after the port (damaged or not).
  void put_settings(const std::string& after_port) {
    put("settings.json", "{\n  \"saveCount\": 3,\n  \"overlayPort\": " + std::to_string(kPort) + ",\n" + after_port);
  }
  void damaged_start() {
    put_settings("  \"remote\": {\n    \"token\": \"abcdefghijklmnopqrstuvwx\"\n  }\n}");
    put("library.json", library);
  }

  // Runs `op` in a child with `fault` at file call `n` (0: none); the calls counted and the
  // acknowledgements.
  std::pair<int, std::string> run_child(const Operation& op, Fault fault, int n) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int calls = 0;
      std::unique_ptr<files::StepHookGuard> guard;
      const auto arm = [&] {
        guard = std::make_unique<files::StepHookGuard>([&](files::Step step, const fs::path&, const fs::path&) {
          ++calls;
          if (fault == Fault::kill && calls == n) _exit(9);
          const bool needs_room = step == files::Step::create || step == files::Step::write ||
                                  step == files::Step::link || step == files::Step::flush;
          if (fault == Fault::refuse && calls >= n && needs_room) return ENOSPC;
          return calls >= n ? missing_call(fault, step) : 0;
        });
      };
      const auto ack = [&](char c) {
        if (::write(fds[1], &c, 1) != 1) _exit(5);
      };
      op.run(arm, ack);
      guard.reset();
      const std::string counted = "#" + std::to_string(calls);
      if (::write(fds[1], counted.data(), counted.size()) != static_cast<ssize_t>(counted.size())) _exit(5);
      _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[64];
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(r));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool killed = WIFEXITED(status) && WEXITSTATUS(status) == 9;
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || killed)) << "child ended with " << status;
    int calls = -1;
    if (auto at = got.find('#'); at != std::string::npos) {
      calls = std::atoi(got.c_str() + at + 1);
      got.resize(at);
    }
    return {calls, got};
  }

  // Runs `op` once without a fault, then once per file call with each of `faults` from that call
  // on, checking each run with `check` (its acknowledgements, the fault); the calls counted.
  int each_call_failed(const Operation& op, std::initializer_list<Fault> faults,
                       const std::function<void(const std::string&, Fault)>& check) {
    SCOPED_TRACE(op.name);
    fs::remove_all(data());
    op.prepare();
    const auto [calls, acks] = run_child(op, Fault::none, 0);
    EXPECT_GT(calls, 0) << "the operation made no file call";
    check(acks, Fault::none);
    for (const Fault fault : faults)
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(fault_name(fault) + std::to_string(n));
        fs::remove_all(data());
        op.prepare();
        check(run_child(op, fault, n).second, fault);
        if (::testing::Test::HasFailure()) return calls;
      }
    return calls;
  }

  std::vector<Item> whole;
  std::string library;

  // The next start with room: every whole card once (brought back when offered), the port kept,
  // and what was acknowledged; a file system without links or the exclusive rename stays so.
  void holds_after(const std::string& acks, Fault fault = Fault::none) {
    files::StepHookGuard same_folder(
        [fault](files::Step step, const fs::path&, const fs::path&) { return missing_call(fault, step); });
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store_get_settings(*store).overlay_port, kPort);
    if (acks.find(kSaved) != std::string::npos) {
      EXPECT_EQ(store_get_settings(*store).max_queue, 58u);
    }
    const SetAsideFile* entry = nullptr;
    for (const auto& m : store->opened().set_aside)
      if (m.file.filename() == "library.json" && m.whole_cards) entry = &m;
    if (acks.find(kDeclined) != std::string::npos) {
      EXPECT_EQ(entry, nullptr) << "a declined offer came back";
      EXPECT_TRUE(store_get_items(*store).empty());
      return;
    }
    if (acks.find(kBrought) != std::string::npos) {
      EXPECT_EQ(entry, nullptr) << "cards brought back offered again";
    }
    if (entry) {
      auto back = store_bring_back_kept_cards(*store);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(back->items.size(), entry->whole_cards);
      if (fault != Fault::none) {
        // Saves go through on that file system, and the decision holds over a restart.
        auto saved = store_save_item(*store, card("saved"));
        ASSERT_TRUE(saved) << saved.error().display();
        store.reset();
        store = open();
        ASSERT_TRUE(store);
        for (const auto& m : store->opened().set_aside)
          EXPECT_FALSE(m.file.filename() == "library.json" && m.whole_cards) << "the bring-back did not end the offer";
        auto want = ids_of(whole);
        want.push_back("saved");
        EXPECT_EQ(ids_of(store_get_items(*store)), want);
        return;
      }
    }
    const auto board = store_get_items(*store);
    // Left alone after a kill before the decline was answered: all offered, or none and declined.
    if (board.empty() && !entry && declined_file_holds_all()) return;
    EXPECT_EQ(ids_of(board), ids_of(whole));
  }

  bool declined_file_holds_all() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data(), ec))
      if (e.path().filename().string().starts_with("library.json.declined-") &&
          ids_of(whole_cards_of(qb::testing::read_file(e.path())).cards) == ids_of(whole))
        return true;
    return false;
  }

  std::vector<Operation> operations(bool full) {
    const auto open_here = [this] {
      auto s = store_open(data(), clock);
      if (!s) _exit(2);
      return *s;
    };
    std::vector<Operation> ops = {
        {"damaged start", [this] { damaged_start(); },
         [=, this](auto arm, auto) {
           arm();
           (void)open_here();
         }},
        {"bring-back",
         [this] {
           damaged_start();
           ASSERT_TRUE(open());
         },
         [=, this](auto arm, auto ack) {
           auto s = open_here();
           arm();
           if (auto b = store_bring_back_kept_cards(*s); b && b->items.size() == whole.size()) ack(kBrought);
         }},
        {"decline",
         [this] {
           damaged_start();
           ASSERT_TRUE(open());
         },
         [=, this](auto arm, auto ack) {
           auto s = open_here();
           arm();
           if (store_decline_kept_cards(*s)) ack(kDeclined);
         }},
        {"settings recovery and save",
         [this] {
           // A member damaged past the port, no copy.
           put_settings("  \"remote\": {\n    \"token\": \"abcdefghijklmnopqrstuvwx\"\n  },\n  \"maxQueue\": 5\x01\n}");
           put("library.json", library);
         },
         [=, this](auto arm, auto ack) {
           arm();
           auto s = open_here();
           if (modify_settings(*s, [](Settings& x) { x.max_queue = 58; })) ack(kSaved);
         }},
    };
    if (full) {
      ops.push_back({"settings missing, its copy damaged",
                     [this] {
                       put("settings.json.bak", "{\n  \"saveCount\": 3,\n  \"overlayPort\": " + std::to_string(kPort) +
                                                    ",\n  \"maxQueue\": 5\x01\n}");
                       put("library.json", library);
                     },
                     [=, this](auto arm, auto ack) {
                       arm();
                       auto s = open_here();
                       if (modify_settings(*s, [](Settings& x) { x.max_queue = 58; })) ack(kSaved);
                     }});
      ops.push_back({"a second damage beside a declined one in the same second",
                     [this] {
                       damaged_start();
                       ASSERT_TRUE(store_decline_kept_cards(*open()));
                       put("library.json", library);
                     },
                     [=, this](auto arm, auto) {
                       arm();
                       (void)open_here();
                     }});
    }
    return ops;
  }
};

TEST_F(KillRefusalTest, EveryFileCallOfTheRecoveryKilledAndRefused) {
  const bool full = std::getenv("QUIBBET_DURABILITY_FULL") != nullptr;
  int steps = 0, kills = 0, refusals = 0;
  const auto ops = operations(full);
  for (const auto& op : ops)
    steps += each_call_failed(op, {Fault::kill, Fault::refuse, Fault::no_links, Fault::no_exclusive_rename},
                              [&](const std::string& acks, Fault fault) {
                                if (fault != Fault::none) (fault == Fault::kill ? kills : refusals) += 1;
                                holds_after(acks, fault == Fault::kill || fault == Fault::refuse ? Fault::none : fault);
                              });
  std::printf("operations: %zu, file calls: %d, kills: %d, refusals: %d\n", ops.size(), steps, kills, refusals);
}

// "Add them as memes" and the editor's draft, each killed and refused at every file call: the
// next start has each sound no card named on the board once or still offered, never twice nor
// lost; and the draft the window sent, or the one before it, never none.
TEST_F(KillRefusalTest, AddingTheSoundsAndKeepingTheDraftKilledAndRefused) {
  const std::vector<std::string> sounds = {"x-0a1b2c3d.mp3", "y-0a1b2c3d.mp3"};
  const auto open_here = [this] {
    auto s = store_open(data(), clock);
    if (!s) _exit(2);
    return *s;
  };
  const auto draft = [](std::string_view name, int t) {
    return *json::parse(R"({"t":)" + std::to_string(t) + R"(,"id":"a","draft":{"id":"a","name":")" + std::string(name) +
                        R"("}})");
  };
  const std::vector<Operation> ops = {
      {"add them as memes",
       [&] {
         damaged_start();
         for (const auto& f : sounds) put("media/" + f, "sound");
         ASSERT_TRUE(open());
       },
       [&](auto arm, auto ack) {
         auto s = open_here();
         arm();
         if (auto added = store_add_orphan_sounds(*s); added && added->size() == sounds.size()) ack(kAdded);
       }},
      {"keep the draft", [&] { ASSERT_TRUE(open()->keep_editor_draft(draft("old", 1))); },
       [&](auto arm, auto ack) {
         auto s = open_here();
         arm();
         if (s->keep_editor_draft(draft("new", 2))) ack(kKept);
       }},
  };
  const auto holds = [&](const Operation& op, const std::string& acks) {
    auto store = open();
    ASSERT_TRUE(store);
    if (op.name == std::string("keep the draft")) {
      auto kept = store->editor_draft();
      ASSERT_TRUE(kept) << "the draft was lost";
      const std::string name = json::parse(*kept)->find("draft")->find("name")->as_string();
      if (acks.find(kKept) != std::string::npos) {
        EXPECT_EQ(name, "new");
      } else {
        EXPECT_TRUE(name == "old" || name == "new") << name;
      }
      return;
    }
    std::size_t offered = 0;
    for (const auto& m : store->opened().set_aside)
      if (m.file.filename() == "library.json") offered = m.orphan_cards;
    if (acks.find(kAdded) != std::string::npos) {
      EXPECT_EQ(offered, 0u) << "added sounds offered again";
    }
    auto more = store_add_orphan_sounds(*store);
    ASSERT_TRUE(more) << more.error().display();
    EXPECT_EQ(more->size(), offered);
    std::vector<std::string> on_board;
    for (const auto& c : store_get_items(*store))
      if (c.sound && std::find(sounds.begin(), sounds.end(), c.sound->file) != sounds.end())
        on_board.push_back(c.sound->file);
    std::sort(on_board.begin(), on_board.end());
    EXPECT_EQ(on_board, sounds) << "each sound on the board once";
  };
  for (const auto& op : ops)
    each_call_failed(op, {Fault::kill, Fault::refuse}, [&](const std::string& acks, Fault) { holds(op, acks); });
}

}  // namespace
}  // namespace qb::store::testing
