#pragma once
// A shortcut plugin that registers nothing with the desktop: tests press its shortcuts by text.

#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "hotkeys/accelerator.hpp"
#include "hotkeys/shortcut.hpp"

namespace qb::hotkeys {

class FakeShortcutPlugin final : public ShortcutPlugin {
 public:
  Status unregister_all() override {
    std::lock_guard g(mu_);
    ++unregister_calls_;
    if (fail_unregister_) return fail("unregister refused");
    handlers_.clear();
    return {};
  }
  Status register_shortcut(const Shortcut& s, ShortcutHandler h) override {
    std::lock_guard g(mu_);
    if (taken_.count(s.id())) return fail("already used by another program");
    handlers_[s.id()] = {s, std::move(h)};
    return {};
  }

  // Marks a combination as held by another program.
  void take(std::string_view accelerator) {
    std::lock_guard g(mu_);
    taken_.insert(parse_shortcut(normalize_accelerator(accelerator))->id());
  }
  void fail_next_unregister(bool v) { fail_unregister_ = v; }
  void finish_pass(UnboundShortcuts on_unbound) override {
    std::lock_guard g(mu_);
    on_unbound_ = std::move(on_unbound);
  }
  // The desktop lets go of these registered combinations after the pass, as a portal may.
  void drop_later(const std::vector<std::string_view>& accelerators) {
    std::vector<Shortcut> dropped;
    UnboundShortcuts tell;
    {
      std::lock_guard g(mu_);
      for (auto a : accelerators) {
        auto it = handlers_.find(parse_shortcut(normalize_accelerator(a))->id());
        if (it != handlers_.end()) dropped.push_back(it->second.first);
      }
      tell = on_unbound_;
    }
    if (tell) tell(dropped);
  }
  // Simulates a key event; returns false when nothing is registered for it.
  bool press(std::string_view accelerator, KeyState state = KeyState::pressed) {
    ShortcutHandler h;
    Shortcut s;
    {
      std::lock_guard g(mu_);
      auto p = parse_shortcut(normalize_accelerator(accelerator));
      if (!p) return false;
      auto it = handlers_.find(p->id());
      if (it == handlers_.end()) return false;
      s = it->second.first;
      h = it->second.second;
    }
    h(s, state);
    return true;
  }
  std::size_t registered() const {
    std::lock_guard g(mu_);
    return handlers_.size();
  }
  int unregister_calls() const { return unregister_calls_; }

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::pair<Shortcut, ShortcutHandler>> handlers_;
  std::set<std::uint32_t> taken_;
  bool fail_unregister_ = false;
  UnboundShortcuts on_unbound_;
  int unregister_calls_ = 0;
};

}  // namespace qb::hotkeys
