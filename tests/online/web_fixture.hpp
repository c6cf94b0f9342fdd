#pragma once
// A store and a runtime for the web imports, with the service addresses pointed at loopback
// peers that the test runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "net/service_config.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "store/data/fixture.hpp"

namespace qb::online::testing {

namespace fs = std::filesystem;

class WebTest : public store::testing::StoreTest {
 protected:
  rt::Runtime runtime{1, 4};
  std::shared_ptr<store::Store> store;
  net::ServiceConfig services;

  void SetUp() override {
    store = open();
    services.clip_site_domain = "twitch.tv";
    services.clip_client_id = "testclientid0123456789abcdefgh";
  }
  void TearDown() override { runtime.shutdown(); }

  // Lets downloads reach this loopback server of the test, which they refuse by default.
  void exempt(const netkit::HttpServer& server) {
    services.exempt_local_peers.push_back("127.0.0.1:" + std::to_string(server.port()));
  }

  // The media folder's files, and those waiting in the staging folder as ".importing/<name>".
  std::set<std::string> media_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(media())) out.insert(e.path().filename().string());
    if (fs::exists(staging()))
      for (const auto& e : fs::directory_iterator(staging())) out.insert(".importing/" + e.path().filename().string());
    return out;
  }
  fs::path staging() const { return data() / ".importing"; }
};

// The body of a tone WAV file that the analysis can read.
std::string tone_wav(std::uint32_t ms);

}  // namespace qb::online::testing
