/*
 * Runs the updater, its signature check, the descriptor marking before a restart and the
 * minimum-version request against local HTTP servers and real files. Signer creates keys and
 * signatures by calling the minisign program, while Endpoint serves a manifest and the package it
 * points to. A test publishes a version with offer, then hands the result of options to the fetch
 * or install call and checks the outcome. The version literals assume a running build of 0.4.1, so
 * a version bump must change them together.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fstream>
#include <sstream>

#include "json/write.hpp"
#include "log/log.hpp"
#include "netkit/netkit.hpp"
#include "release_policy/policy.hpp"
#include "runtime/runtime.hpp"
#include "status/hub.hpp"
#include "testing/temp.hpp"
#include "updater/minisign.hpp"

namespace qb::updater {
namespace {

namespace fs = std::filesystem;

// Standard base64 with padding: three bytes become four characters, and a tail of one or two bytes
// is filled up with equals signs. For example, the single byte "M" (77) gives the six-bit values
// 19 and 16, hence "TQ==".
std::string base64(const std::string& bytes) {
  static constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size, because size() - 2 would wrap round for input shorter than two bytes.
  // The loop leaves i at the first byte not yet encoded.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended, which would set the higher bits of
    // v and spoil the other characters of the group.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// Gives the shell's exit code, or -1 when the shell did not exit normally. A program that is not
// installed shows up as the shell's 127, so callers comparing with 0 notice it.
int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A minisign key pair made by Debian's minisign, and files signed with it.
struct Signer {
  testing::TempDir dir;
  std::string name;
  // -W creates the key without a password, so neither this call nor a later signing stops at a
  // prompt. EXPECT is used since gtest's ASSERT macros return from the function and cannot be used
  // in a constructor.
  explicit Signer(std::string n) : name(std::move(n)) {
    EXPECT_EQ(run("minisign -G -W -p " + pub().string() + " -s " + (dir / "key.sec").string() + " >/dev/null 2>&1"), 0);
  }
  fs::path pub() const { return dir / "key.pub"; }
  // The configured key is the whole public key file in base64, comment line included, not just the
  // key line inside it.
  std::string config_key() const { return base64(testing::read_file(pub())); }
  // The signature file of `bytes`, pre-hashed unless `legacy`.
  std::string sign(const std::string& bytes, bool legacy = false) {
    // Each call reuses this path, so a second signing replaces the first payload and signature
    // file. The text returned earlier is a copy and stays usable.
    auto file = dir / "payload";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before minisign reads it.
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / "key.sec").string() + " -m " +
                  file.string() + " -t 'quibbet 9.9.9' >/dev/null 2>&1"),
              0);
    return testing::read_file(dir / "payload.minisig");
  }
};

TEST(Minisign, VerifiesBothFormsTheKeyIdAndTheTrustedComment) {
  Signer ours("ours"), other("other");
  std::string data = "#!/bin/sh\necho new\n";
  for (bool legacy : {false, true}) {
    auto sig = ours.sign(data, legacy);
    // The signature goes in here as minisign's own text, whereas the key is base64. In the
    // manifest the signature is base64 as well.
    EXPECT_TRUE(verify_minisign(data, sig, ours.config_key())) << legacy;
    EXPECT_FALSE(verify_minisign(data + "x", sig, ours.config_key()));
    auto with_other = verify_minisign(data, sig, other.config_key());
    // ASSERT rather than EXPECT, because error() is read next and there is none to read on a
    // success.
    ASSERT_FALSE(with_other);
    EXPECT_EQ(with_other.error().message(), "the signature was made with another key");
    auto forged = sig;
    // Both texts are 13 characters long, so nothing but the version digit changes. The signature
    // over the data still matches, and the refusal therefore has to come from the check of the
    // trusted comment.
    forged.replace(forged.find("quibbet 9.9.9"), 13, "quibbet 9.9.8");
    EXPECT_EQ(verify_minisign(data, forged, ours.config_key()).error().message(),
              "trusted comment verification failed");
  }
  EXPECT_FALSE(verify_minisign(data, "garbage", ours.config_key()));
}

struct Endpoint {
  std::mutex mu;
  unsigned status = 204;
  std::string manifest;
  std::string file;
  // The handler uses the members above through this. Being declared last, the server is built
  // after them and destroyed before them, so keep it at the end.
  netkit::HttpServer server{[this](netkit::HttpExchange& ex) {
                              std::lock_guard g(mu);
                              // The status field governs just the manifest answer; the package is
                              // served with 200 whatever status holds.
                              if (ex.request().target == "/files/new") ex.respond(200, file);
                              else ex.respond(status, manifest);
                            },
                            &netkit::test_tls()};
  UpdaterOptions options(std::string key = {}) {
    return {.endpoint = " " + server.url("/api/app/update/{{target}}/{{arch}}/{{current_version}}") + " ",
            .public_key = std::move(key),
            .ca_file = netkit::test_tls().ca_cert.string(),
            .package_peers = {.public_only = true, .exempt = {"127.0.0.1:" + std::to_string(server.port())}}};
  }
  // Publishes a manifest and resets the status to 200. It leaves file alone, so for an install to
  // succeed the signature must be made over what file already holds.
  void offer(const std::string& version, const std::string& signature) {
    std::lock_guard g(mu);
    status = 200;
    manifest = R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + server.url("/files/new") +
               R"(","signature":")" + base64(signature) + R"("}}})";
  }
};

TEST(UpdateCheck, EndpointRulesAndTheRequest) {
  rt::Runtime runtime(1, 2);
  EXPECT_EQ(fetch_update_manifest(runtime, {.endpoint = "  "}).error().display(), "UPDATES_DISABLED");
  EXPECT_TRUE(fetch_update_manifest(runtime, {.endpoint = "not a url"})
                  .error()
                  .display()
                  .starts_with("invalid TRUNE_UPDATE_URL not a url: "));
  netkit::HttpServer plain([](netkit::HttpExchange& ex) { ex.respond(204); });
  EXPECT_FALSE(fetch_update_manifest(runtime, {.endpoint = plain.url("/u/{{target}}")}));
  // No request reached the server, so the plain HTTP endpoint was turned down before anything was
  // sent.
  EXPECT_TRUE(plain.requests().empty());

  Endpoint ep;
  // The result has two layers: the outer one tells whether the check worked, the inner one whether
  // there is an update. The initial 204 answer is a success without an update.
  auto none = fetch_update_manifest(runtime, ep.options());
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none);
  auto req = ep.server.requests().at(0);
  EXPECT_EQ(req.target, "/api/app/update/linux/x86_64/0.4.1");
  EXPECT_EQ(req.header("x-quibbet-version"), "0.4.1");
  EXPECT_EQ(req.header("accept"), "application/json");

  // The same version, an older one, and a pre-release, which semantic versioning orders before its
  // release: 0.4.1-rc.1 is lower than 0.4.1.
  for (const char* v : {"0.4.1", "0.4.0", "0.4.1-rc.1"}) {
    // A dummy signature is enough, as the check reports an update without verifying it.
    ep.offer(v, "sig");
    auto r = fetch_update_manifest(runtime, ep.options());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << v;
  }
  ep.offer("0.5.0", "sig");
  auto found = fetch_update_manifest(runtime, ep.options());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(update_info_json(**found), R"({"version":"0.5.0","notes":""})");

  ep.status = 500;
  EXPECT_TRUE(fetch_update_manifest(runtime, ep.options()).error().display().starts_with("checking for updates: "));
  ep.status = 200;
  // A manifest that lacks its platforms is an error, not the quiet answer that there is no update.
  ep.manifest = R"({"version":"0.5.0"})";
  EXPECT_TRUE(fetch_update_manifest(runtime, ep.options()).error().display().starts_with("checking for updates: "));
}

TEST(UpdateInstall, ReplacesTheExecutableOnlyWithAVerifiedBuild) {
  rt::Runtime runtime(1, 2);
  Signer ours("ours"), other("other");
  testing::TempDir app;
  auto exe = app / "quibbet";
  std::ofstream(exe) << "#!/bin/sh\nexit 0\n";
  fs::permissions(exe, fs::perms::owner_all);
  auto marker = app / "marker";
  // The new build is a script that writes the marker, so the marker's existence tells whether the
  // downloaded file was ever run.
  std::string build = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";

  Endpoint ep;
  {
    std::lock_guard g(ep.mu);
    ep.file = build;
  }
  std::vector<std::string> events;
  InstallHooks hooks;
  hooks.executable = exe;
  hooks.installed = [&](const std::string& from, const std::string& to) { events.push_back(from + ">" + to); };
  // Runs the installed file as a child instead of replacing the test process. run waits for it, so
  // the marker is complete when install_update returns.
  hooks.restart = [](const fs::path& e) -> Status {
    run("'" + e.string() + "'");
    return {};
  };

  // A well-formed signature from the wrong key: the old executable must stay untouched, and
  // neither hook may have run.
  ep.offer("0.5.0", other.sign(build));
  auto refused = install_update(runtime, ep.options(ours.config_key()), hooks);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("installing update: ")) << refused.error().display();
  EXPECT_EQ(testing::read_file(exe), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(events.empty());

  // Correctly signed but not newer than the running 0.4.1, so a valid signature alone does not
  // bring an install.
  ep.offer("0.4.1", ours.sign(build));
  EXPECT_EQ(install_update(runtime, ep.options(ours.config_key()), hooks).error().display(), "no update available");

  // The package's address comes from the manifest: one on this machine is never fetched.
  ep.offer("0.5.0", ours.sign(build));
  auto local = ep.options(ours.config_key());
  local.package_peers.exempt.clear();
  auto kept_local = install_update(runtime, local, hooks);
  ASSERT_FALSE(kept_local);
  EXPECT_NE(kept_local.error().display().find("127.0.0.1 is a local or private network address"), std::string::npos)
      << kept_local.error().display();
  EXPECT_EQ(testing::read_file(exe), "#!/bin/sh\nexit 0\n");

  // A stream holds the install back when a minimum version is demanded; the same stream is still
  // on for the successful install below, where the demand is cleared.
  hooks.min_version_demanded = true;
  hooks.streaming = [] { return true; };
  ep.offer("0.5.0", ours.sign(build));
  EXPECT_EQ(install_update(runtime, ep.options(ours.config_key()), hooks).error().display(),
            "Finish your stream before installing the update");
  hooks.min_version_demanded = false;  // without a demand a stream does not hold it back

  auto ok = install_update(runtime, ep.options(ours.config_key()), hooks);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(testing::read_file(exe), build);
  EXPECT_EQ(testing::read_file(marker), "ran\n");
  // Exactly one entry, so none of the refused attempts above called the installed hook.
  EXPECT_EQ(events, (std::vector<std::string>{"0.4.1>0.5.0"}));
  EXPECT_FALSE(fs::exists(app / "quibbet.update"));

  // A restart that cannot start the new build is logged and reported; this process goes on.
  hooks.restart = [&](const fs::path&) { return restart_process(app / "missing"); };
  log::Capture logs;
  // The file was already replaced, but the version compared is that of the running program, still
  // 0.4.1, so 0.5.0 is offered and installed once more.
  auto stuck = install_update(runtime, ep.options(ours.config_key()), hooks);
  ASSERT_FALSE(stuck);
  const auto why = "restarting " + (app / "missing").string() + ": No such file or directory";
  EXPECT_EQ(stuck.error().display(), "update 0.5.0 installed: " + why);
  auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, log::Level::error);
  EXPECT_EQ(records.back().message, "updater: " + why);
}

// Kernels before 5.11 refuse close_range's CLOEXEC flag: the restart then marks each open
// descriptor itself, from the first one asked on, and none below it.
int close_range_of_an_old_kernel(unsigned, unsigned, int) {
  errno = EINVAL;
  return -1;
}

TEST(RestartDescriptors, MarkedOneByOneWhereCloseRangeRefusesItsFlag) {
  auto close_on_exec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  // A null call selects the real close_range, the other entry forces the fallback. The cast gives
  // both list elements the same type, which the loop's deduction needs.
  for (CloseRangeCall call : {&close_range_of_an_old_kernel, static_cast<CloseRangeCall>(nullptr)}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // inheritable, as a stray one is
    // The order of the two numbers is not relied on. With 7 and 8, marking starts at 8 and must
    // leave 7 inheritable, which catches a start that is one too low.
    const int low = std::min(pair[0], pair[1]), high = std::max(pair[0], pair[1]);
    ASSERT_FALSE(close_on_exec(low));
    ASSERT_FALSE(close_on_exec(high));
    auto marked = mark_close_on_exec_from(static_cast<unsigned>(high), call);
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_TRUE(close_on_exec(high)) << (call ? "fallback" : "close_range");
    EXPECT_FALSE(close_on_exec(low)) << (call ? "fallback" : "close_range");
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

// A descriptor another thread opens while the fallback marks the listed ones is marked too: the
// fallback lists again until a pass finds nothing new.
TEST(RestartDescriptors, OneOpenedDuringTheFallbacksPassIsMarkedToo) {
  auto close_on_exec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  int first[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  int late[2] = {-1, -1};
  int listings = 0;
  auto marked =
      mark_close_on_exec_from(static_cast<unsigned>(std::min(first[0], first[1])), &close_range_of_an_old_kernel, [&] {
        // Opens the late pair during the first listing alone; opening one each time would keep
        // giving the fallback something new to find.
        if (++listings == 1) {
          ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, late), 0);
        }
      });
  ASSERT_TRUE(marked) << marked.error().display();
  for (int fd : {first[0], first[1], late[0], late[1]}) {
    EXPECT_TRUE(close_on_exec(fd)) << fd;
    ::close(fd);
  }
  EXPECT_EQ(listings, 3) << "the first pass, the one that marked the late pair, and a quiet one";
}

TEST(ReleasePolicy, OnlyANewerMinimumFromASuccessfulAnswerCounts) {
  rt::Runtime runtime(1, 2);
  struct Case {
    unsigned status;
    std::string body;
    // No value means no demand, while an empty string means an upgrade is demanded without naming
    // a version, as with a 426 answer that has no min.
    std::optional<std::string> demanded;
  } cases[] = {
      {200, R"({"min_version":"0.5.0"})", "0.5.0"},
      {200, R"({"min_version":"0.4.1"})", std::nullopt},
      {200, R"({"min_version":5})", std::nullopt},
      {200, R"({"min":"0.5.0"})", std::nullopt},
      {503, R"({"min_version":"0.5.0"})", std::nullopt},
      {426, R"({"error":"upgrade_required","min":"0.6.0"})", "0.6.0"},
      {426, R"({"error":"upgrade_required"})", ""},
      {426, R"({"error":"Upgrade_Required","min":"0.6.0"})", std::nullopt},
      {426, "upgrade_required", std::nullopt},
  };
  for (const auto& c : cases) {
    netkit::HttpServer svc([&](netkit::HttpExchange& ex) { ex.respond(c.status, c.body); });
    // A fresh cell and hub for each case, so a demand from one answer cannot carry over into the
    // next.
    status::MinVersionCell cell;
    status::StatusHub hub(std::make_shared<status::CapturingEventSink>(), cell);
    auto client = release_policy::maker_api_client(runtime, std::chrono::seconds(15));
    release_policy::request_once(client, svc.url(""), &hub);
    EXPECT_EQ(cell.value(), c.demanded) << c.status << " " << c.body;
    EXPECT_EQ(hub.snapshot().upgrade_required, c.demanded);
    auto req = svc.requests().at(0);
    EXPECT_EQ(req.target, "/api/app/latest");
    EXPECT_EQ(req.header("x-quibbet-version"), "0.4.1");
    EXPECT_FALSE(req.header("authorization"));
  }
}

}  // namespace
}  // namespace qb::updater
