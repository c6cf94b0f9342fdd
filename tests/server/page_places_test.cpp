// The overlay pages' places at the limit against local programs that chase them: the page that
// just loaded keeps its place, sockets that come back at once join at the bottom, churn is
// refused, and a page that plays outranks sockets that only hold on. Time moves by hand.

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support.hpp"

namespace qb::server::testing {
namespace {

using namespace std::chrono_literals;

// The play message a page reads next, skipping the rest; none when the socket ends first.
std::optional<std::string> next_play(WsClient& page) {
  while (auto m = page.read())
    if (m->rfind(R"({"type":"play")", 0) == 0) return m;
  return std::nullopt;
}

std::string play_id_of(const std::string& play) {
  const std::string field = R"("playId":")";
  const auto at = play.find(field);
  if (at == std::string::npos) return {};
  const auto from = at + field.size();
  return play.substr(from, play.find('"', from) - from);
}

class PagePlaces : public ::testing::Test {
 protected:
  explicit PagePlaces(std::size_t churn_limit = PageStanding{}.churn_limit)
      : h(Harness::default_config(), options_with(clock, churn_limit)) {
    h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
    port = h.start();
  }
  static ServerOptions options_with(rt::ManualClock& clock, std::size_t churn_limit) {
    ServerOptions options;
    options.max_overlay_clients = 3;
    options.page_standing.churn_limit = churn_limit;
    options.clock = &clock;
    return options;
  }
  bool clients_are(std::size_t n) {
    return h.services->wait_status([n](const FakeServices::Status& s) { return s.clients == n; });
  }
  // A socket let in and running (its tip link read); one that says hello has had its stage back,
  // so the server has heard it.
  std::unique_ptr<WsClient> join(bool hello) {
    auto page = std::make_unique<WsClient>(port);
    EXPECT_TRUE(page->ok()) << page->refused_status << " " << page->refused_body;
    EXPECT_TRUE(page->read());
    if (hello) {
      page->send(R"({"type":"hello"})");
      auto stage = page->read();
      EXPECT_TRUE(stage && stage->find(R"("type":"stage")") != std::string::npos);
    }
    return page;
  }
  // Whether the server has cut `page`: reading on finds the socket ended (a live page would wait).
  static bool cut(WsClient& page) {
    while (page.read(5s)) {
    }
    return page.last_error != boost::asio::error::timed_out;
  }
  void play() { ASSERT_EQ(get(port, "/api/play/c1").status, 200u); }

  rt::ManualClock clock;
  Harness h;
  std::uint16_t port = 0;
};

// Two cuts of pages that were no comeback within a second reach the limit.
class ChurningPlaces : public PagePlaces {
 protected:
  ChurningPlaces() : PagePlaces(2) {}
};

// A program holding the other places and opening a socket every 0.3 s (each one that pushed a
// page out makes the next a comeback) never cuts the page that just loaded and said hello, not
// within its grace and not after it: its newcomers eat their own.
TEST_F(PagePlaces, APageThatJustLoadedOutlastsAProgramChasingThePlaces) {
  auto held1 = join(false), held2 = join(false);
  clock.advance(10s);
  auto real = join(true);
  ASSERT_TRUE(clients_are(3));

  std::vector<std::unique_ptr<WsClient>> chasers;
  for (int i = 0; i < 12; ++i) {
    chasers.push_back(join(false));
    clock.advance(300ms);
  }
  EXPECT_TRUE(cut(*held1) && cut(*held2));
  clock.advance(10s);  // past every grace: the real page has still never played
  for (int i = 0; i < 4; ++i) {
    chasers.push_back(join(false));
    clock.advance(300ms);
  }
  ASSERT_TRUE(clients_are(3));
  play();
  EXPECT_TRUE(next_play(*real)) << "the real page was cut";
}

// Sockets that reopen the moment they are cut, as fast as they can, eat their own places: each
// comeback pushes out the one before, which counts toward no churn, so no newcomer is refused and
// the pages that were there before them keep theirs.
TEST_F(PagePlaces, SocketsThatComeBackAtOnceEatTheirOwnPlaces) {
  auto real = join(true);
  std::vector<std::unique_ptr<WsClient>> held;
  for (int i = 0; i < 2; ++i) held.push_back(join(false));
  clock.advance(10s);
  std::vector<std::unique_ptr<WsClient>> newcomers;
  for (int i = 0; i < 12; ++i) {
    newcomers.push_back(std::make_unique<WsClient>(port));
    EXPECT_TRUE(newcomers.back()->ok()) << i << ": " << newcomers.back()->refused_status;
    EXPECT_TRUE(newcomers.back()->read());
  }
  ASSERT_TRUE(clients_are(3));
  play();
  EXPECT_TRUE(next_play(*real)) << "the page that was there was cut";
  EXPECT_TRUE(next_play(*newcomers.front())) << "the first newcomer, within its grace, was cut";
  EXPECT_TRUE(next_play(*newcomers.back()));
}

// Comebacks that say hello, each within its grace, would push out the pages that were there, one
// after another: at the churn limit a comeback gives way instead, and the newcomer is let in.
TEST_F(ChurningPlaces, AtTheChurnLimitAComebackGivesWayNotAPageNorTheNewcomer) {
  auto first = join(true), second = join(true), real = join(true);
  clock.advance(10s);
  auto a = join(true);  // pushes out `first`: the first cut of the second
  auto b = join(true);  // back at once, within its grace: pushes out `second`, the limit
  EXPECT_TRUE(cut(*first) && cut(*second));
  auto c = std::make_unique<WsClient>(port);
  ASSERT_TRUE(c->ok()) << "the newcomer was refused: " << c->refused_status;
  EXPECT_TRUE(c->read());
  EXPECT_TRUE(cut(*b)) << "a comeback did not give way";
  play();
  EXPECT_TRUE(next_play(*real)) << "the page that was there was cut";
  EXPECT_TRUE(next_play(*a));
  EXPECT_TRUE(next_play(*c));
}

// A page that answered the play it was sent outranks sockets that said hello and answer pings
// but never play, and one that answers a play it was never sent earns nothing by it; among those
// that never played the one with the oldest sign of life goes first.
TEST_F(PagePlaces, APageThatPlaysOutranksSocketsThatOnlyHoldOn) {
  auto holder = join(true), quiet = join(true), real = join(true);
  play();
  auto sent = next_play(*real);
  ASSERT_TRUE(sent);
  real->send(R"({"type":"played","playId":")" + play_id_of(*sent) + R"(","audio":"ok","obs":true})");
  holder->send(R"({"type":"played","playId":"p7","audio":"ok","obs":true})");  // a play it was never sent
  ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->waiter_answers().size() == 2; }));
  clock.advance(10s);

  auto first = join(false);
  EXPECT_TRUE(cut(*holder));
  clock.advance(2s);  // past the comeback window and the newcomer's own grace
  auto second = join(false);
  EXPECT_TRUE(cut(*first)) << "a socket that never spoke goes before one that did";
  clock.advance(2s);
  auto third = join(false);
  EXPECT_TRUE(cut(*second));
  play();
  for (auto* page : {quiet.get(), real.get(), third.get()}) EXPECT_TRUE(next_play(*page));
}

// An answer renews a page's standing once per play: a socket that answered first and then repeats
// "played" and "ended" for that play still holds the oldest sign of life, and goes first.
TEST_F(PagePlaces, RepeatingAnAnswerRenewsAPagesStandingOnce) {
  auto repeater = join(true), other = join(true), real = join(true);
  play();
  std::vector<std::string> ids;
  for (auto* page : {repeater.get(), other.get(), real.get()}) {
    auto sent = next_play(*page);
    ASSERT_TRUE(sent);
    ids.push_back(play_id_of(*sent));
  }
  auto played = [](WsClient& page, const std::string& id) {
    page.send(R"({"type":"played","playId":")" + id + R"(","audio":"ok","obs":true})");
  };
  std::size_t answers = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    played(i == 0 ? *repeater : i == 1 ? *other : *real, ids[i]);
    ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->waiter_answers().size() == answers + 1; }));
    ++answers;
  }
  for (int i = 0; i < 3; ++i) {
    repeater->send(R"({"type":"ended","playId":")" + ids[0] + R"("})");
    played(*repeater, ids[0]);
  }
  ASSERT_TRUE(h.plays->wait_for([&] { return h.plays->waiter_answers().size() == answers + 3; }));
  clock.advance(10s);
  auto newcomer = join(false);
  EXPECT_TRUE(cut(*repeater)) << "repeated answers kept renewing its standing";
}

}  // namespace
}  // namespace qb::server::testing
