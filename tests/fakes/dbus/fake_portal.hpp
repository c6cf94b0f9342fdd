#pragma once
// A desktop portal that offers org.freedesktop.portal.GlobalShortcuts exactly as the portal
// specifies it (sessions, requests answered by Response signals, Activated and Deactivated, ShortcutsChanged),
// on a bus of the test's own. It runs on its own thread; press() plays the user's key.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace qb::testing {

class FakePortal {
 public:
  struct Bound {
    std::string id, description, trigger;
  };
  // Owns org.freedesktop.portal.Desktop on the bus at `address`; check ok().
  explicit FakePortal(std::string address);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;
  bool ok() const { return ok_; }

  // Waits (bounded) until the latest bound set satisfies `pred`; returns that set.
  std::vector<Bound> wait_bound(const std::function<bool(const std::vector<Bound>&)>& pred);
  // Called on the portal's thread after every BindShortcuts, with the set just bound.
  void on_bind(std::function<void(const std::vector<Bound>&)> fn);
  // Activated, then Deactivated, for `id` in the session that bound it last.
  void press(const std::string& id);
  int open_sessions();
  // The session the latest BindShortcuts named (empty once it is closed).
  std::string session();
  // The desktop ends that session itself: it goes, and Closed is signalled on it.
  void close_session_as_desktop();
  // Waits (bounded) until BindShortcuts has been called `n` times in all.
  bool wait_binds(int n);
  // While on, CreateSession answers wait until answer_held() sends them, in the order it is told.
  void hold_session_answers(bool on);
  bool wait_held(std::size_t n);
  void answer_held(std::size_t i);
  // Waits (bounded) until `n` sessions are open.
  bool wait_sessions(int n);
  // The desktop declines to bind `id` (another program has its trigger): BindShortcuts answers
  // without it.
  void leave_out(const std::string& id);
  // The user turns the whole set down: BindShortcuts answers with response code 2.
  void refuse_binds(bool on);
  // The user closes the desktop's dialog: BindShortcuts answers with response code 1.
  void cancel_binds(bool on);
  // The user picks another key for `id` in the desktop's dialog: BindShortcuts binds `id` to
  // `trigger` and answers with that trigger's description.
  void choose(const std::string& id, const std::string& trigger);
  // Later, the user gives the bound `id` another key in the desktop's settings: the desktop
  // signals ShortcutsChanged on the session with the whole set as it now holds it.
  void rebind_as_desktop(const std::string& id, const std::string& trigger);

  struct State;

 private:
  void run();
  std::string address_;
  bool ok_ = false;
  State* state_;
};

}  // namespace qb::testing
