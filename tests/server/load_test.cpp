// Load: 64 overlay pages connected while one client issues 5 000 plays; every page receives
// every play message, and the process stays within its memory bound.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support.hpp"

namespace qb::server::testing {
namespace {

// Resident memory of the current process in KiB, or 0 when no VmRSS line is found. substr(6) drops
// the label, then stoul skips the padding and stops before the unit, so "VmRSS:   2048 kB" gives
// 2048.
std::size_t rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

TEST(Load, SixtyFourPagesReceiveEveryPlay) {
  constexpr int kPages = 64;
  constexpr int kPlays = 5000;
  ServerOptions options;
  options.max_overlay_clients = kPages;
  Harness h(Harness::default_config(), options);
  h.services->cards = {{"c1", "Air Horn", "", "yellow", {}, true, false}};
  std::uint16_t port = h.start();

  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<WsClient>(port));
    ASSERT_TRUE(pages.back()->ok());
    // Consumed here so that the first message each reader thread sees is a play; left queued, it
    // would be checked against p1 and shift every later comparison by one.
    ASSERT_TRUE(pages.back()->read());  // tipUrl
  }
  // Taken once all pages are connected, so the cost of connecting them is not part of the measured
  // growth.
  std::size_t before = rss_kib();
  std::vector<int> received(kPages, 0);
  std::vector<bool> in_order(kPages, true);
  std::vector<std::thread> readers;
  for (int i = 0; i < kPages; ++i)
    readers.emplace_back([&, i] {
      int expected = 1;
      while (expected <= kPlays) {
        auto m = pages[i]->read(10s);
        // A failed read ends this reader early, which shows up below as a received count short of
        // kPlays.
        if (!m) return;
        // The closing quote makes the match exact: looking for p1 must not accept p10. A mismatch
        // still counts as received, so loss and misordering are reported separately.
        if (m->find(R"("playId":"p)" + std::to_string(expected) + "\"") == std::string::npos) in_order[i] = false;
        ++received[i];
        ++expected;
      }
    });

  // One keep-alive connection, requests one after the other.
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  // Reused for every response, because a read may leave bytes in it that belong to the next one.
  boost::beast::flat_buffer buffer;
  int ok = 0;
  for (int i = 0; i < kPlays; ++i) {
    boost::beast::http::request<boost::beast::http::empty_body> req{boost::beast::http::verb::get, "/api/play/c1", 11};
    req.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    boost::beast::http::write(stream, req);
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(stream, buffer, res);
    if (res.body() == R"({"outcome":"played"})") ++ok;
  }
  // The counters may be read only after the join, and the memory figure then covers the full
  // delivery.
  for (auto& t : readers) t.join();
  std::size_t after = rss_kib();

  EXPECT_EQ(ok, kPlays);
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(received[i], kPlays) << "page " << i;
    EXPECT_TRUE(in_order[i]) << "page " << i;
  }
  // Stated bound: the whole run adds less than 64 MiB.
  EXPECT_LT(after - std::min(after, before), 64u * 1024) << before << " -> " << after << " KiB";
}

}  // namespace
}  // namespace qb::server::testing
