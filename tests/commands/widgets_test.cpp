// The phone remote's link as the remote_qr command hands it out.
#include <gtest/gtest.h>

#include "commands/widgets.hpp"
#include "server/remote.hpp"
#include "state/app_state.hpp"
#include "status/event_sink.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::commands {
namespace {

using server::running_server_port;

// Accepts and drops what the hub emits, since the test reads the status through snapshots instead.
class NullSink final : public status::EventSink {
 public:
  Result<void> emit(std::string_view, std::string) override { return {}; }
  Result<void> emit_to(std::string_view, std::string_view, std::string) override { return {}; }
};

TEST(RemoteQr, NoLinkToADeadServer) {
  qb::testing::TempDir dir;
  auto store = store::store_open(dir.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store::modify_settings(**store, [](Settings& s) { s.remote.enabled = false; }));
  AppState state;
  state.store = *store;
  state.status = status::status_hub_new(std::make_shared<NullSink>());

  // Before the first bind: no link, no failure.
  auto before = remote_qr_body(state);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, std::nullopt);

  // Status and settings now disagree: the server reports a remote link while the remote is
  // switched off in the store.
  status::status_set_server_started(*state.status, "http://127.0.0.1:7840/overlay",
                                    "http://10.0.0.5:7840/remote?token=t", 7840);
  // The port appears only inside the URL of this status, so it has to be parsed from there.
  EXPECT_EQ(running_server_port({"", "http://127.0.0.1:7840", std::nullopt, std::nullopt}).value(), 7840);
  // The remote is off: the stale link goes from the status.
  EXPECT_EQ(remote_qr_body(state).value(), std::nullopt);
  EXPECT_EQ(status::status_snapshot(*state.status).remote_url, std::nullopt);

  // The call above cleared the link, so it is put back; otherwise the last check would pass
  // without the failing path clearing anything.
  status::status_set_remote_url(*state.status, "http://10.0.0.5:7840/remote?token=t");
  status::status_set_server_error(*state.status, "cannot bind 127.0.0.1:7840: in use");
  auto dead = remote_qr_body(state);
  // The remote is still off, yet a recorded server error gives a failure and not the empty answer
  // seen before.
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().display(), "err.overlayNotReady");
  EXPECT_EQ(status::status_snapshot(*state.status).remote_url, std::nullopt);
}

}  // namespace
}  // namespace qb::commands
