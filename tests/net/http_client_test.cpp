/*
 * Runs HttpClient against small servers on loopback and compares both ends of each exchange: the
 * response or error text the client hands back, and the requests the server recorded. A server's
 * handler is a lambda that picks its answer from the request target, so a test steers it through
 * the URL. Most tests send through the fixture, which waits for each result; the cancellation
 * cases use another thread because they must act while the request is under way. Error texts are
 * often compared whole, so changing their wording in the client means changing it here too.
 */
#include "net/http_client.hpp"
#include "net/service_config.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "netkit/block_on.hpp"
#include "netkit/netkit.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace qb::net {
namespace {

using namespace std::chrono_literals;
using netkit::HttpExchange;
using netkit::HttpServer;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The runtime belongs to the fixture, so it outlives the clients and servers, which are locals of
// the test bodies.
struct HttpTest : ::testing::Test {
  rt::Runtime runtime{2, 2};
  // Turns the asynchronous send into a plain call: the test thread waits for the response or the
  // error, so requests sent this way follow one another strictly. Callbacks may therefore capture
  // the test's locals by reference.
  Result<HttpResponse> send(const HttpClient& c, HttpRequest r) {
    return netkit::block_on(runtime, c.send(std::move(r)));
  }
};

TEST_F(HttpTest, SendsMethodHeadersAndJsonBody) {
  HttpServer server([](HttpExchange& ex) {
    ex.respond(201, R"({"ok":true})", {{"Content-Type", "application/json"}});
  });
  // The version header is a default of the client. It is checked on the last request, which sets
  // no headers of its own.
  HttpClient client(runtime, {.timeout = 20s, .default_headers = {{"x-quibbet-version", "0.4.1"}}});
  // The order of this list fixes the indexes used below: the four methods are requests 0 to 3 and
  // the plain GET after the loop is request 4.
  for (Method m : {Method::Post, Method::Put, Method::Patch, Method::Delete}) {
    HttpRequest req{.method = m, .url = server.url("/api/streamer?x=1")};
    req.headers.emplace_back("Authorization", "Device a:b");
    // Content-Type is not set by hand anywhere in this test, so the value the server recorded has
    // to come from the client's side.
    req.json(R"({"name":"x"})");
    auto r = send(client, std::move(req));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 201u);
    EXPECT_EQ(r->body, R"({"ok":true})");
    // Looked up in lower case although the server sent "Content-Type": header names must match
    // whatever their case.
    EXPECT_EQ(r->header("content-type"), "application/json");
  }
  // Names no method, no headers and no body; request 4 below shows that this goes out as an empty
  // GET.
  auto get = send(client, {.url = server.url("/plain")});
  ASSERT_TRUE(get);

  auto reqs = server.requests();
  // Stops the test if a request is missing or was sent twice, since the indexes below rely on
  // exactly five entries.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[4].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/streamer?x=1");
  EXPECT_EQ(reqs[0].body, R"({"name":"x"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Device a:b");
  EXPECT_EQ(reqs[4].header("x-quibbet-version"), "0.4.1");
  EXPECT_EQ(reqs[4].body, "");
}

TEST(ServiceConfig, EmptyAddressesDisableTheirService) {
  ServiceConfig cfg;
  EXPECT_FALSE(cfg.updates_enabled());
  EXPECT_FALSE(cfg.tip_service_enabled());
  // These addresses are only set and asked about. No request is made, so nothing has to listen
  // there.
  cfg.update_endpoint = "http://127.0.0.1:1/update";
  cfg.tip_api_base = "http://127.0.0.1:1";
  EXPECT_TRUE(cfg.updates_enabled());
  EXPECT_TRUE(cfg.tip_service_enabled());
  EXPECT_FALSE(built_in_services().chat_url.empty());
}

TEST_F(HttpTest, StatusesAreAnswersWithTheirReasonPhrases) {
  // The target carries the wanted status: "/404" without its first character is "404". A target
  // that is not a number would make stoi throw.
  HttpServer server([](HttpExchange& ex) { ex.respond(std::stoi(ex.request().target.substr(1)), "{}"); });
  HttpClient client(runtime);
  auto r = send(client, {.url = server.url("/404")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404u);
  // An answer with an error status still counts as a successful send; turning it into an error is
  // a separate step that the caller takes.
  auto err = status_error(*r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "HTTP status client error (404 Not Found) for url (" + server.url("/404") + ")");
  // 204 is a success status, so no error comes of it even though send and status_error run just as
  // for 404.
  EXPECT_FALSE(status_error(*send(client, {.url = server.url("/204")})));

  EXPECT_EQ(status_line(403), "403 Forbidden");
  EXPECT_EQ(status_line(426), "426 Upgrade Required");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  // Codes without a registered phrase get a fixed placeholder, in the error range (499) as well as
  // in the success range (299).
  EXPECT_EQ(status_line(499), "499 <unknown status code>");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

// A body without a declared length is cut off at the cap: the sink never sees a byte past it,
// the request fails, and the server stops well before its 120 MB (the socket buffers of a
// loopback connection can take some 10 MB past the cap before the client closes it).
TEST_F(HttpTest, ChunkedBodyOverTheCapFailsAsSoonAsPassed) {
  // Atomic because the server's thread writes it while the test's thread reads it.
  std::atomic<std::uint64_t> server_sent{0};
  // Held by pointer so that the test can destroy the server, and with that wait for its handler,
  // before it reads the count.
  auto server = std::make_unique<HttpServer>(
      [&](HttpExchange& ex) { server_sent = ex.respond_chunked(200, 120 * kMiB, 256 * 1024); });
  HttpClient client(runtime);
  std::uint64_t seen = 0;
  HttpRequest req{.url = server->url("/big"), .max_body_bytes = 50 * kMiB};
  // Counts the bytes and accepts each chunk, so a failure of this request cannot come from the
  // sink.
  req.on_chunk = [&](std::string_view chunk) -> Status {
    seen += chunk.size();
    return {};
  };
  auto r = send(client, std::move(req));
  ASSERT_FALSE(r);
  // The cap is printed in bytes: 50 * 1024 * 1024 = 52428800.
  EXPECT_NE(r.error().display().find("larger than 52428800 bytes"), std::string::npos) << r.error().display();
  // An upper bound only: how much of the permitted 50 MiB reaches the sink before the failure is
  // left open.
  EXPECT_LE(seen, 50 * kMiB);
  server.reset();  // joins the server's thread: server_sent is final
  // The handler stores the count once respond_chunked has returned. Read before the reset above,
  // it could still be 0 and this check would pass without proving anything.
  EXPECT_LT(server_sent.load(), 120 * kMiB);

  // Kept bodies obey the same cap, and nothing partial is returned.
  HttpServer again([](HttpExchange& ex) { ex.respond_chunked(200, 3 * kMiB); });
  // 3 MiB against a cap of 1 MiB, this time without a sink, so the client would have to keep the
  // body itself.
  auto kept = send(client, {.url = again.url("/"), .max_body_bytes = 1 * kMiB});
  ASSERT_FALSE(kept);
}

TEST_F(HttpTest, DeclaredLengthOverTheCapFailsBeforeTheSinkSeesAnything) {
  // One byte over the cap, 52428801 against 52428800, so a comparison that is off by one shows up
  // here.
  HttpServer server([](HttpExchange& ex) { ex.respond_sized(200, 50 * kMiB + 1, 1 * kMiB); });
  HttpClient client(runtime);
  std::uint64_t seen = 0;
  HttpRequest req{.url = server.url("/"), .max_body_bytes = 50 * kMiB};
  req.on_chunk = [&](std::string_view c) -> Status {
    seen += c.size();
    return {};
  };
  auto r = send(client, std::move(req));
  ASSERT_FALSE(r);
  // Zero shows that the declared length alone ended the request; had the client counted bytes as
  // they came, the sink would have seen some first.
  EXPECT_EQ(seen, 0u);
}

// An error returned by either callback must come back as it is, without the "error sending request
// for url" text that failures of the transfer itself carry.
TEST_F(HttpTest, SinkAndHeadErrorsEndTheTransferUnchanged) {
  HttpServer server([](HttpExchange& ex) {
    ex.respond_chunked(200, 4 * kMiB, 64 * 1024, {{"Content-Type", "audio/mpeg"}});
  });
  HttpClient client(runtime);
  std::string seen_type;
  HttpRequest req{.url = server.url("/x.mp3")};
  // Keeps the type for the check at the end, which also shows that the head was delivered although
  // the body was later refused.
  req.on_head = [&](const HttpHead& h) -> Status {
    seen_type = std::string(h.header("Content-Type").value_or(""));
    return {};
  };
  std::uint64_t seen = 0;
  req.on_chunk = [&](std::string_view c) -> Status {
    seen += c.size();
    // Gives up after 1 MiB of the 4 MiB on offer. The text is merely something to recognise again
    // and has no connection with this threshold.
    if (seen > kMiB) return fail("File is larger than 50 MB");
    return {};
  };
  auto r = send(client, std::move(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "File is larger than 50 MB");
  EXPECT_EQ(seen_type, "audio/mpeg");

  HttpRequest refused{.url = server.url("/x.mp3")};
  // Refuses on the head alone. The type goes into the message, so the comparison below also proves
  // that the callback saw the real headers.
  refused.on_head = [](const HttpHead& h) -> Status {
    return fail("Unsupported file type ." + std::string(h.header("content-type").value_or("")));
  };
  auto r2 = send(client, std::move(refused));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().display(), "Unsupported file type .audio/mpeg");
}

TEST_F(HttpTest, RedirectLimit) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  HttpServer server([](HttpExchange& ex) {
    // "/hop/" is five characters long, so "/hop/11" gives 11.
    int n = std::stoi(ex.request().target.substr(5));
    // Odd numbers redirect with 302 and even ones with 301, so a chain passes through both kinds.
    if (n == 0) ex.respond(200, "arrived");
    else ex.redirect(n % 2 ? 302 : 301, "/hop/" + std::to_string(n - 1));
  });
  HttpClient client(runtime);
  auto three = send(client, {.url = server.url("/hop/3")});
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->body, "arrived");
  // The response carries the address that finally answered, not the one that was asked for.
  EXPECT_EQ(three->url, server.url("/hop/0"));

  // Ten redirects, from /hop/10 down to /hop/0, are exactly the limit and still arrive; the next
  // case needs one more and fails.
  auto ten = send(client, {.url = server.url("/hop/10")});
  ASSERT_TRUE(ten) << ten.error().display();

  auto eleven = send(client, {.url = server.url("/hop/11")});
  ASSERT_FALSE(eleven);
  // This client names the address the request started from, not the hop at which it gave up.
  EXPECT_EQ(eleven.error().display(),
            "error sending request for url (" + server.url("/hop/11") + "): too many redirects (more than 10)");
}

TEST_F(HttpTest, SilentServerHitsTheTimeLimit) {
  HttpServer server([](HttpExchange& ex) { ex.hold(); });
  // Short enough to run out in real time; the message shows it in seconds, 300 ms as 0.3 s.
  HttpClient client(runtime, {.timeout = 300ms});
  auto r = send(client, {.url = server.url("/slow")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "error sending request for url (" + server.url("/slow") + "): timed out after 0.3 s");

  // A per-request limit overrides the client's.
  auto r2 = send(client, {.url = server.url("/slow"), .timeout = 200ms});
  ASSERT_FALSE(r2);
  // The first cause is the reason alone, without the leading text that holds the address.
  EXPECT_EQ(r2.error().causes().at(0), "timed out after 0.2 s");
}

// A request that must stay public follows its redirects one by one under one limit for the
// whole request, timed on the client's clock (moved here by the peer as it answers): hops that
// each take a third of the limit end at the limit, and a hop that starts with a second left and
// is slower than that ends with the limit, not a whole limit after it started.
TEST_F(HttpTest, RedirectHopsShareTheWholeRequestLimit) {
  // Declared before the server, whose handler moves it by reference, so that it is still there
  // while the server shuts down.
  rt::ManualClock clock;
  constexpr rt::Duration kLimit = 1h;  // never reached in real time
  HttpServer server([&](HttpExchange& ex) {
    const std::string& target = ex.request().target;
    if (target.starts_with("/third/")) {
      const int n = std::stoi(target.substr(7));
      // Each hop costs 20 minutes of the hour. From /third/0 the clock stands at 20, 40 and 60
      // minutes after three answers, so the limit is used up before /third/3 can answer.
      clock.advance(kLimit / 3);
      if (n == 3) ex.respond(200, "arrived");
      else ex.redirect(302, "/third/" + std::to_string(n + 1));
    } else if (target == "/late") {
      // Leaves one second of the hour. The next hop, /stalls, moves the clock by two and then says
      // nothing, which puts it one second past the limit.
      clock.advance(kLimit - 1s);
      ex.redirect(302, "/stalls");
    } else {
      clock.advance(2s);
      ex.hold();  // until the client gives up
    }
  });
  // The server is on loopback, which a client restricted to public peers refuses, so its address
  // and port are exempted by name.
  const std::string peer = "127.0.0.1:" + std::to_string(server.port());
  HttpClient client(
      runtime,
      {.timeout = kLimit, .peers = {.public_only = true, .exempt = {peer}, .own_addresses = {}}, .clock = &clock});
  auto thirds = send(client, {.url = server.url("/third/0")});
  ASSERT_FALSE(thirds) << "four hops of a third of the limit each arrived within it";
  // Named by the hop under way when the limit ran out.
  EXPECT_TRUE(thirds.error().display().starts_with("error sending request for url (" + server.url("/third/0") +
                                                   "): redirected to " + server.url("/third/")))
      << thirds.error().display();
  EXPECT_TRUE(thirds.error().display().ends_with(": timed out after 3600 s")) << thirds.error().display();
  // Requests 0, 1 and 2 reached the server. A fourth would mean that the limit had started afresh
  // at some hop.
  EXPECT_EQ(server.requests().size(), 3u);

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Sent from another thread so that this one can bound the wait in real time; the client's own
  // clock moves only when the handler moves it.
  auto late = std::async(std::launch::async,
                         [&] { return client.send_blocking({.url = server.url("/late"), .cancel = cancel}); });
  const bool ended = late.wait_for(20s) == std::future_status::ready;
  cancel->store(true);  // lets a request that hangs end with the test
  // The cancel flag has to be set before this check: leaving the test destroys the future, and one
  // made by std::async waits in its destructor for the call to finish.
  ASSERT_TRUE(ended) << "the slow hop was given a whole limit of its own";
  auto r = late.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "error sending request for url (" + server.url("/late") + "): redirected to " +
                                     server.url("/stalls") + ": timed out after 3600 s");
  EXPECT_EQ(server.requests().back().target, "/stalls");

  // With room for every hop the same chain arrives, its address the last one.
  auto ok = send(client, {.url = server.url("/third/2")});
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->url, server.url("/third/3"));
}

// Credentials stay with the scheme, host and port they were given for, as libcurl keeps them.
TEST_F(HttpTest, RedirectsKeepCredentialsOnlyWithinTheirOrigin) {
  HttpServer tls_landing([](HttpExchange& ex) { ex.respond(200, "secure"); }, &netkit::test_tls());
  HttpServer landing([](HttpExchange& ex) { ex.respond(200, "landed"); });
  // Its handler uses both landing servers by reference, so it is declared after them and destroyed
  // before them.
  HttpServer start([&](HttpExchange& ex) {
    const auto& t = ex.request().target;
    if (t == "/same") ex.redirect(302, "/here");
    else if (t == "/port") ex.redirect(302, landing.url("/there"));
    else if (t == "/scheme") ex.redirect(302, "https://127.0.0.1:" + std::to_string(tls_landing.port()) + "/there");
    else ex.respond(200, "here");
  });
  auto peer = [](const HttpServer& s) { return "127.0.0.1:" + std::to_string(s.port()); };
  HttpClient client(
      runtime,
      {.timeout = 20s,
       .ca_file = netkit::test_tls().ca_cert.string(),
       .peers = {.public_only = true, .exempt = {peer(start), peer(landing), peer(tls_landing)}, .own_addresses = {}}});
  auto with_credentials = [&](const std::string& target) {
    HttpRequest req{.url = start.url(target)};
    // X-Other is the control: it must survive every redirect, which shows that only the
    // credentials are dropped and not all headers.
    req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Other", "kept"}};
    auto r = send(client, std::move(req));
    EXPECT_TRUE(r) << target << ": " << r.error().display();
  };
  with_credentials("/same");
  with_credentials("/port");
  with_credentials("/scheme");
  // The start server records /same, /here, /port and /scheme in that order, so index 1 is the hop
  // that stayed within its origin. Each landing server is asked just once.
  const struct {
    std::vector<netkit::RecordedRequest> seen;
    bool credentials;
  } cases[] = {{{start.requests().at(1)}, true}, {landing.requests(), false}, {tls_landing.requests(), false}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.seen.size(), 1u);
    const auto& got = c.seen[0];
    EXPECT_EQ(got.header("Authorization").has_value(), c.credentials) << got.target;
    EXPECT_EQ(got.header("Cookie").has_value(), c.credentials) << got.target;
    EXPECT_EQ(got.header("X-Other"), "kept") << got.target;
  }
}

// A listener whose accept queue is full: further connection attempts get no answer at all.
struct UnansweredPort {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  UnansweredPort() {
    // Port 0 lets the kernel choose a free one. getsockname then writes the choice back into the
    // same structure, which the connect below uses as its destination.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    // With a backlog of 0 Linux still queues one finished connection. Nothing here calls accept,
    // so once the filler is in that place it stays there.
    EXPECT_EQ(::listen(listener, 0), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), len), 0);  // takes the one place
  }
  // Both sockets stay open as long as the object lives: without the listener an attempt would be
  // refused at once instead of going unanswered.
  ~UnansweredPort() {
    ::close(filler);
    ::close(listener);
  }
};

TEST_F(HttpTest, ConnectTimeLimitIsNamedAsSuch) {
  UnansweredPort silent;
  // The connect limit is far below the whole one, so the text shows which of the two ended the
  // request.
  HttpClient client(runtime, {.timeout = 60s, .connect_timeout = 300ms});
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port) + "/";
  auto r = send(client, {.url = url});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "error sending request for url (" + url + "): connect timed out after 0.3 s");
}

TEST_F(HttpTest, AbandonedRequestEndsAtOnce) {
  HttpServer server([](HttpExchange& ex) { ex.hold(); });
  HttpClient client(runtime);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  HttpRequest req{.url = server.url("/"), .cancel = cancel};
  auto pending = std::async(std::launch::async, [&] { return client.send_blocking(req); });
  // Waits until the server has the request, so the flag is set on one that is under way and not on
  // one yet to start.
  ASSERT_TRUE(server.wait_for_requests(1));
  cancel->store(true);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().causes().at(0), "request abandoned");
}

TEST_F(HttpTest, HttpsVerifiesThePeer) {
  HttpServer server([](HttpExchange& ex) { ex.respond(200, "secure"); }, &netkit::test_tls());
  // The test certificate is signed by an authority that this client is told about; the client
  // further down is not given the file and must fail on the same server.
  HttpClient trusted(runtime, {.ca_file = netkit::test_tls().ca_cert.string()});
  auto ok = send(trusted, {.url = server.url("/")});
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->body, "secure");

  HttpClient system_roots(runtime);
  auto bad = send(system_roots, {.url = server.url("/")});
  ASSERT_FALSE(bad);
  // Only the start is compared, as the reason that follows is left open.
  EXPECT_TRUE(bad.error().display().starts_with("error sending request for url (")) << bad.error().display();

  // Plain http to a port where nobody listens: a failed connection is an error too, not a response
  // with some status.
  auto refused = send(system_roots, {.url = "http://127.0.0.1:" + std::to_string(netkit::closed_port()) + "/"});
  ASSERT_FALSE(refused);
}

}  // namespace
}  // namespace qb::net
