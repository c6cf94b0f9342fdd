// The places of one kind of long answer, alone: the LAN's share and one owner's share hold
// however the LAN spreads over its addresses, and this machine keeps the rest.

#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "server/places.hpp"

namespace qb::server::testing {
namespace {

class Holder final : public PlaceHolder {
 public:
  std::optional<double> rate_past_grace(rt::Instant) override { return std::nullopt; }
  void cut() override {}
};

TEST(Places, SeveralLanAddressesFillTheLansShareAndThisMachineStillGetsItsPlaces) {
  rt::ManualClock clock;
  Places places({.places = 8, .per_peer = 2, .lan = 4, .waiting = 8, .per_peer_waiting = 2}, clock);
  std::vector<Holder> held(8);
  std::size_t next = 0;
  const std::vector<PlaceOwner> lan{{"10.0.0.2", true, true}, {"10.0.0.3", true, true}, {"10.0.0.4", true, true}};
  const PlaceOwner local;
  // Two addresses take the LAN's four places, each its two.
  for (const auto& owner : {lan[0], lan[0], lan[1], lan[1]}) {
    ASSERT_TRUE(places.can_place(owner)) << owner.id;
    places.place(owner, held[next++]);
  }
  EXPECT_FALSE(places.can_place(lan[0]));  // its own share
  EXPECT_FALSE(places.can_place(lan[2]));  // a third address: the LAN's share is full
  EXPECT_TRUE(places.admits(lan[2]));      // it may wait for one
  // This machine takes every place the LAN left.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(places.can_place(local)) << i;
    places.place(local, held[next++]);
  }
  EXPECT_FALSE(places.can_place(local));
  EXPECT_EQ(places.taken(), 8u);
  // A LAN place freed goes to the LAN again, not past the share.
  places.release(lan[1], held[3]);
  EXPECT_TRUE(places.can_place(lan[2]));
  EXPECT_TRUE(places.can_place(local));
}

}  // namespace
}  // namespace qb::server::testing
