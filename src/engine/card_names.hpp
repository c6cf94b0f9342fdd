#pragma once
// The library's cards by lower-cased name, for plays by name: rebuilt on the pool each time the
// library is published and trusted only while it is of the library's current version, so a play
// by name on the network thread finds its card with one look-up, not a scan under the store lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/data/store.hpp"

namespace qb::engine {

class CardNames : public std::enable_shared_from_this<CardNames> {
 public:
  using Spawner = std::function<void(std::function<void()>)>;
  // With `blocking`, each publish of the library rebuilds the index there (one build at a time,
  // later publishes merged into one more); without it the index is built by the look-up that
  // finds it out of date.
  static std::shared_ptr<CardNames> start(std::shared_ptr<store::Store> store, Spawner blocking);

  struct Lookup {
    bool current = false;           // false: the index is behind the library, ask the library
    std::optional<std::string> id;  // the first card whose lower-cased name is the key
  };
  Lookup find(std::string_view name_key);

  // Public for make_shared; use start().
  CardNames(std::shared_ptr<store::Store> store, Spawner blocking);

 private:
  struct Index {
    std::uint64_t version = 0;
    std::unordered_map<std::string, std::string> first;  // lower-cased name -> card id
  };
  void rebuild_soon();
  void rebuild();

  std::shared_ptr<store::Store> store_;
  Spawner blocking_;
  store::LibraryReceiver changes_;
  std::mutex index_mu_;  // only for swapping and taking `index_`
  std::shared_ptr<const Index> index_;
  std::mutex build_mu_;  // guards the two flags
  bool building_ = false;
  bool again_ = false;
};

}  // namespace qb::engine
