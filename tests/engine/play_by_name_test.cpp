#include <gtest/gtest.h>

#include "engine/control.hpp"
#include "play_world.hpp"

namespace qb::engine {
namespace {

using namespace testing;

// A play by name finds its card in the store's index of names, which is published with the
// library: right after each save, with nothing run on the pool, and without a walk of the
// library (a walk on the network thread is what slows plays down while saves run).
TEST(PlayByName, FoundInTheIndexPublishedWithTheLibraryWithoutAWalk) {
  PlayWorld p(nullptr, true);
  auto plays = play_control_new(p.w.engine);
  auto named = [](std::string id, std::string name) {
    Item c = sound_card(std::move(id));
    c.name = std::move(name);
    return c;
  };
  Item a = p.save(named("a", "Air Horn"));
  p.save(named("b", "AIR HORN"));
  p.save(named("c", "Ünïcode Ça"));
  p.save(named("d", "b"));
  auto id_of = [&](std::string_view id, std::string_view key) {
    auto card = plays->find_card(id, key);
    return card ? card->id : std::string("none");
  };
  const std::uint64_t walks = p.w.store->library_walks();
  struct Case {
    const char* key;
    const char* id;
  };
  for (auto [key, id] : {Case{"air horn", "a"}, Case{"ünïcode ça", "c"}, Case{"Air Horn", "none"}, Case{"b", "b"},
                         Case{"sound a", "none"}})
    EXPECT_EQ(id_of(key, key), id) << key << " (the first of a name; an id before a name; the key comes lower-cased)";

  a.name = "Foghorn";
  p.save(a);
  EXPECT_EQ(id_of("foghorn", "foghorn"), "a") << "a rename is found at once";
  EXPECT_EQ(id_of("air horn", "air horn"), "b") << "the next card of the old name";
  // The path text and its key differ: the key is the trimmed, lower-cased text.
  EXPECT_EQ(id_of("  FOGHORN ", "foghorn"), "a");
  EXPECT_EQ(p.w.store->library_walks(), walks) << "a play by name walked the library";
  EXPECT_TRUE(p.pool->empty()) << "a publish left work for the pool before names are found";
}

}  // namespace
}  // namespace qb::engine
