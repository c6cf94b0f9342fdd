// The web import and search commands through the router.
#include <gtest/gtest.h>

#include "commands/command_world.hpp"
#include "net/service_config.hpp"
#include "netkit/netkit.hpp"
#include "store/data/store.hpp"

namespace qb::commands {
namespace {

// Drives the online commands as the window does, with JSON text in and JSON text out, while a
// loopback server plays both the search service and the hosts of linked files. The world and the
// command state share one ServiceConfig, so a test can change base addresses, keys and exemptions
// after construction and the next call sees them.
struct OnlineWorld : testing::CommandWorld {
  std::shared_ptr<net::ServiceConfig> services = std::make_shared<net::ServiceConfig>();
  OnlineWorld() {
    state->runtime = &runtime;
    state->services = services;
  }
};

TEST(OnlineCommands, SearchImportAndKeys) {
  OnlineWorld w;
  netkit::HttpServer server([](netkit::HttpExchange& ex) {
    if (ex.request().target.starts_with("/v1/"))
      ex.respond(
          200,
          R"({"data":[{"id":"a","title":"Cat","url":"https://g/a","images":{"original":{"url":"https://g/a.gif"}}}],)"
          R"("pagination":{"offset":0,"count":1,"total_count":5}})");
    else if (ex.request().target == "/gone.mp3") ex.respond(404, "nope");
    else ex.respond(200, "p", {{"Content-Type", "image/png"}});
  });
  // The /v1 base sends searches to the handler's first branch; other paths are answered as files.
  w.services->giphy_base = server.url("/v1");
  // Without this exact host and port, the links to this server below would be refused as private
  // addresses instead of reaching it.
  w.services->exempt_local_peers = {"127.0.0.1:" + std::to_string(server.port())};
  EXPECT_EQ(w.call("builtin_keys").value, R"({"freesound":false,"giphy":false})");
  EXPECT_EQ(w.call("search_online", R"({"provider":"giphy","query":"cat","page":1,"anyLicense":false})").value,
            R"("Add your GIPHY API key in Settings")");
  w.services->giphy_key = "k";
  EXPECT_EQ(w.call("builtin_keys").value, R"({"freesound":false,"giphy":true})");
  auto found = w.call("search_online", R"({"provider":"giphy","query":"cat","page":1,"anyLicense":false})");
  ASSERT_TRUE(found.ok) << found.value;
  // hasMore is true because offset 0 plus count 1 is below the total of 5. The hit has no username
  // and no small picture, so the author reads GIPHY and the original serves as preview too.
  EXPECT_EQ(found.value, R"({"results":[{"provider":"giphy","id":"a","title":"Cat","author":"GIPHY","license":"GIPHY",)"
                         R"("pageUrl":"https://g/a","previewUrl":"https://g/a.gif","downloadUrl":"https://g/a.gif",)"
                         R"("kind":"image","durationMs":null}],"hasMore":true})");

  auto added = w.call(
      "import_online",
      R"({"result":{"provider":"giphy","id":"a","title":"Cat","author":"GIPHY",)"
      R"("license":"GIPHY","pageUrl":"https://g/a","previewUrl":"p","downloadUrl":"https://g/a.gif","kind":"image"}})");
  ASSERT_TRUE(added.ok) << added.value;
  // previewUrl, downloadUrl and kind are absent as well, but the error names just pageUrl.
  auto bad = w.call("import_online",
                    R"({"result":{"provider":"giphy","id":"a","title":"Cat","author":"GIPHY","license":"GIPHY"}})");
  EXPECT_EQ(bad.value, R"("invalid args `result` for command `import_online`: missing field `pageUrl`")");

  // Its failures answer the keyed text the window translates.
  EXPECT_EQ(w.call("import_url", R"({"url":"ftp://h/a.mp3"})").value, R"("err.url.scheme")");
  // The keyed text holds JSON of its own and is answered as a JSON string, hence the escaped
  // quotes.
  EXPECT_EQ(w.call("import_url", R"({"url":")" + server.url("/gone.mp3") + R"("})").value,
            R"("err.url.notFound{\"host\":\"127.0.0.1\"}")");
  auto linked = w.call("import_url", R"({"url":")" + server.url("/p.png") + R"("})");
  ASSERT_TRUE(linked.ok) << linked.value;
  // Two signals for two successes: the refused calls in between sent none.
  EXPECT_EQ(w.signals->signals(),
            (std::vector<std::string>{R"(card.added {"from":"giphy"})", R"(card.added {"from":"import"})"}));
}

// An online import's own refusals keep their classes instead of reading as a failed download.
TEST(OnlineCommands, ImportRefusalsKeepTheirClasses) {
  OnlineWorld w;
  netkit::HttpServer server([](netkit::HttpExchange& ex) { ex.respond(200, "p", {{"Content-Type", "image/png"}}); });
  w.services->exempt_local_peers = {"127.0.0.1:" + std::to_string(server.port())};
  auto hit = [&](const std::string& provider) {
    return R"({"result":{"provider":")" + provider +
           R"(","id":"1","title":"Boom","author":"a","license":"CC0",)"
           R"("pageUrl":"https://freesound.org/s/1","previewUrl":"p","downloadUrl":")" +
           server.url("/1.mp3") + R"(","kind":"audio"}})";
  };
  // The address ends in .mp3 but the server sends image/png, and a freesound hit must be a sound.
  EXPECT_EQ(w.call("import_online", hit("freesound")).value, R"("err.url.notSound{\"host\":\"127.0.0.1\"}")");
  // Provider names are matched by exact case.
  EXPECT_EQ(w.call("import_online", hit("Giphy")).value, R"("err.unknownProvider")");
  EXPECT_TRUE(std::filesystem::is_empty(w.store->media_dir()));
  EXPECT_TRUE(store::store_get_items(*w.store).empty());
}

}  // namespace
}  // namespace qb::commands
