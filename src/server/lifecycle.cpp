// The server task: binds on the configured port, publishes the addresses, serves one instance
// and binds again when the port or the phone-remote switch changes.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>

#include "ids/ids.hpp"
#include "log/log.hpp"
#include "runtime/asio.hpp"
#include "runtime/sockets.hpp"
#include "server/http_serve.hpp"
#include "server/netinfo.hpp"

namespace qb::server {

using asio::ip::tcp;

std::string overlay_url(bool portrait, std::uint16_t port) {
  return portrait ? fmt::format("http://127.0.0.1:{}/overlay?w=1080&h=1920", port)
                  : fmt::format("http://127.0.0.1:{}/overlay", port);
}

namespace {
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> phone_remote_url(const ServerConfig& settings, std::uint16_t port) {
  if (!settings.remote_enabled) return std::nullopt;
  auto lan = lan_address();
  // Asked at every settings save and start: the warning is logged once per change of its cause.
  static std::mutex told_mu;
  static std::string told;
  {
    std::lock_guard g(told_mu);
    std::string cause = lan ? std::string() : lan.error().display();
    if (cause != told && !cause.empty()) log::warn("server", "no LAN address for phone remote: {}", cause);
    told = std::move(cause);
  }
  if (!lan) return std::nullopt;
  // Escaped so a hand-edited token with "+", "%" or "&" still matches after form decoding.
  return fmt::format("http://{}:{}/remote?token={}", *lan, port, percent_encode(settings.remote_token));
}

std::optional<std::string> phone_remote_problem(const ServerConfig& settings, const std::optional<std::string>& link) {
  if (!settings.remote_enabled || link) return std::nullopt;
  return "err.remote.noNetwork";
}

Result<std::string> ready_server_base(const ServerStatusView& status) {
  if (status.server_error || status.server_base.empty()) return fail("err.overlayNotReady");
  return status.server_base;
}

struct OverlayServer::Impl : std::enable_shared_from_this<OverlayServer::Impl> {
  Impl(rt::Runtime& rt, ServerDeps d, ServerOptions o)
      : runtime(rt), deps(std::move(d)), options(o), strand(asio::make_strand(rt::network_context(rt))) {}

  rt::Runtime& runtime;
  ServerDeps deps;
  ServerOptions options;
  asio::strand<asio::io_context::executor_type> strand;
  std::shared_ptr<Signal> wake;
  bool quit = false;  // on the strand
  std::promise<void> finished;
  bool started = false;
  std::shared_ptr<ApiUseFlags> api_use = std::make_shared<ApiUseFlags>();  // once per run, not per bind

  // What one bind serves with: the serve task and its outcome once it has ended.
  struct Serving {
    std::shared_ptr<HttpServe> serve;
    std::shared_ptr<std::optional<Status>> done;
  };

  asio::awaitable<void> run();
  // Binds; a rebind tries again a while first. Ends early on a quit or a settings change.
  asio::awaitable<boost::system::error_code> bind_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                                                           bool rebinding, const std::string& bind_text,
                                                           SettingsView& settings);
  // One step of the settings watch: true when the port or the remote switch changed.
  bool watch_step(SettingsView& settings, std::uint16_t port0, bool remote0, bool listening, std::uint16_t bound);
  // The steps of one bind, in the order run takes them.
  asio::awaitable<void> wait_after_failed_bind(SettingsView& settings, std::uint16_t port0, bool remote0);
  void publish_started(SettingsView& settings, std::uint16_t bound);
  Serving start_serving(tcp::acceptor acceptor, rt::WatchSender<bool>& stop_tx, std::uint16_t bound);
  asio::awaitable<bool> watch_while_serving(SettingsView& settings, std::uint16_t port0, bool remote0,
                                            std::uint16_t bound, const Serving& serving);
  asio::awaitable<void> wait_after_stop(SettingsView& settings, std::uint16_t port0, bool remote0, std::uint16_t bound,
                                        const Status& outcome);
  asio::awaitable<void> stop_serving(const Serving& serving, rt::WatchSender<bool>& stop_tx);
};

bool OverlayServer::Impl::watch_step(SettingsView& settings, std::uint16_t port0, bool remote0, bool listening,
                                     std::uint16_t bound) {
  while (settings.has_changed()) {
    ServerConfig cfg = settings.take();
    if (cfg.overlay_port != port0 || cfg.remote_enabled != remote0) return true;
    if (!listening) continue;
    auto remote = phone_remote_url(cfg, bound);
    std::string overlay = overlay_url(cfg.portrait, bound);
    auto snap = deps.services->status_snapshot();
    if (remote != snap.remote_url) deps.services->status_set_remote_url(remote);
    deps.services->status_set_remote_error(phone_remote_problem(cfg, remote));  // stored only on change
    if (overlay != snap.overlay_url) deps.services->status_set_overlay_url(overlay);
  }
  return false;
}

namespace {
// Opens, binds and listens: the first refusal, or none.
boost::system::error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  rt::open_cloexec(acceptor, endpoint.protocol(), ec);
  // Address reuse lets a rebind take the same port while old connections linger; never
  // port sharing, so a port in use still fails.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}
}  // namespace

asio::awaitable<void> OverlayServer::Impl::run() {
  auto self = shared_from_this();
  wake = std::make_shared<Signal>(co_await asio::this_coro::executor);
  auto settings = deps.settings->subscribe();
  settings->set_waker(wake->waker());

  bool bound_once = false;
  while (!quit) {
    ServerConfig cfg = settings->take();
    std::uint16_t port0 = cfg.overlay_port;
    bool remote0 = cfg.remote_enabled;
    auto address = remote0 ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback();
    std::string bind_text = fmt::format("{}:{}", address.to_string(), port0);

    tcp::acceptor acceptor(rt::network_context(runtime).get_executor());
    if (auto ec = co_await bind_listener(acceptor, tcp::endpoint(address, port0), bound_once, bind_text, *settings)) {
      if (quit) break;
      if (bound_once && settings->has_changed()) continue;  // changed while it tried again: the new one
      log::error("server", "overlay server cannot bind {}: {}", bind_text, ec.message());
      deps.services->status_set_server_error(fmt::format("cannot bind {}: {}", bind_text, ec.message()));
      co_await wait_after_failed_bind(*settings, port0, remote0);
      continue;
    }
    bound_once = true;
    std::uint16_t bound = port0;
    boost::system::error_code ec;
    if (auto local = acceptor.local_endpoint(ec); !ec) bound = local.port();
    publish_started(*settings, bound);
    log::info("server", "overlay server listening on {}", bind_text);

    rt::WatchSender<bool> stop_tx(false);
    Serving serving = start_serving(std::move(acceptor), stop_tx, bound);
    bool rebind = co_await watch_while_serving(*settings, port0, remote0, bound, serving);
    if (*serving.done && !rebind && !quit) {
      co_await wait_after_stop(*settings, port0, remote0, bound, **serving.done);
      continue;  // the stop sender goes here: the old sockets end
    }
    co_await stop_serving(serving, stop_tx);
  }
  finished.set_value();
}

asio::awaitable<boost::system::error_code> OverlayServer::Impl::bind_listener(tcp::acceptor& acceptor,
                                                                              const tcp::endpoint& endpoint,
                                                                              bool rebinding,
                                                                              const std::string& bind_text,
                                                                              SettingsView& settings) {
  auto ec = open_listener(acceptor, endpoint);
  std::chrono::milliseconds wait = options.rebind_retry.first, waited{0};
  for (; ec && rebinding && waited < options.rebind_retry.total; wait *= 2) {
    if (waited.count() == 0)
      log::info("server", "overlay server cannot bind {} yet: {}; trying again", bind_text, ec.message());
    wait = std::min(wait, options.rebind_retry.total - waited);
    asio::steady_timer timer(wake->executor(), wait);
    auto due = std::make_shared<bool>(false);
    timer.async_wait([w = wake, due](boost::system::error_code e) {
      if (!e) *due = true;
      w->notify();
    });
    while (!*due && !quit && !settings.has_changed()) co_await wake->wait();
    timer.cancel();
    if (quit || settings.has_changed()) co_return ec;
    waited += wait;
    boost::system::error_code closed;
    acceptor.close(closed);
    ec = open_listener(acceptor, endpoint);
  }
  co_return ec;
}

// Unbound until the port or the remote switch changes, or for good once the settings are gone.
asio::awaitable<void> OverlayServer::Impl::wait_after_failed_bind(SettingsView& settings, std::uint16_t port0,
                                                                  bool remote0) {
  while (!quit && !(settings.closed() && !settings.has_changed())) {
    if (watch_step(settings, port0, remote0, false, port0)) break;
    co_await wake->wait();
  }
  if (settings.closed() && !settings.has_changed())
    while (!quit) co_await wake->wait();  // the settings are gone: never bind again
}

void OverlayServer::Impl::publish_started(SettingsView& settings, std::uint16_t bound) {
  auto remote = phone_remote_url(settings.current(), bound);
  std::string overlay = overlay_url(settings.current().portrait, bound);
  // Why the remote has no link goes in before the start is told, so no status shows a started
  // server whose remote seems still to be starting.
  deps.services->status_set_remote_error(phone_remote_problem(settings.current(), remote));
  deps.services->status_set_server_started(overlay, remote, bound);
}

OverlayServer::Impl::Serving OverlayServer::Impl::start_serving(tcp::acceptor acceptor, rt::WatchSender<bool>& stop_tx,
                                                                std::uint16_t bound) {
  ServerServices& services = *deps.services;
  auto packs = services.packs_dir();
  std::optional<std::filesystem::path> packs_media;
  if (packs) packs_media = *packs / "media";
  else log::error("server", "pack media not served: {}", packs.error().display());
  auto ctx = std::shared_ptr<ServerContext>(new ServerContext{runtime,
                                                              deps,
                                                              options,
                                                              deps.settings->subscribe(),
                                                              stop_tx.subscribe(),
                                                              {},
                                                              FailedTokenTable(*options.clock),
                                                              bound,
                                                              services.media_dir(),
                                                              packs_media});
  ctx->api_use = api_use;
  Serving serving{std::make_shared<HttpServe>(ctx, std::move(acceptor), wake->waker()),
                  std::make_shared<std::optional<Status>>()};
  asio::co_spawn(serving.serve->executor(), serving.serve->serve(),
                 [serve_done = serving.done, w = wake](std::exception_ptr e, Status outcome) {
                   auto result = e ? Status(fail("the serve task failed")) : outcome;
                   asio::post(w->executor(), [serve_done, result, w] {
                     *serve_done = result;
                     w->notify();
                   });
                 });
  return serving;
}

// Serves until a quit, a settings change that needs a rebind (true) or the serve task's end.
asio::awaitable<bool> OverlayServer::Impl::watch_while_serving(SettingsView& settings, std::uint16_t port0,
                                                               bool remote0, std::uint16_t bound,
                                                               const Serving& serving) {
  bool rebind = false;
  while (!quit && !rebind && !*serving.done) {
    // Neither event has priority when both are ready.
    if (ids::random_below(2) == 0) {
      rebind = watch_step(settings, port0, remote0, true, bound);
      if (!rebind && *serving.done) break;
    } else if (!*serving.done) {
      rebind = watch_step(settings, port0, remote0, true, bound);
    }
    if (!rebind && !*serving.done) co_await wake->wait();
  }
  co_return rebind;
}

// The serve task ended on its own: unbound until the port or the remote switch changes.
asio::awaitable<void> OverlayServer::Impl::wait_after_stop(SettingsView& settings, std::uint16_t port0, bool remote0,
                                                           std::uint16_t bound, const Status& outcome) {
  std::string what = outcome ? std::string("the serve task finished") : outcome.error().display();
  log::error("server", "overlay server stopped unexpectedly: {}", what);
  // Nobody listens any more: say so instead of handing out dead addresses.
  deps.services->status_set_server_error(fmt::format("overlay server stopped: {}", what));
  while (!quit) {
    if (watch_step(settings, port0, remote0, false, bound)) break;
    co_await wake->wait();
  }
}

// Asks the serve task to end, cuts it off after the grace, and waits for its listener to close.
asio::awaitable<void> OverlayServer::Impl::stop_serving(const Serving& serving, rt::WatchSender<bool>& stop_tx) {
  stop_tx.send(true);
  serving.serve->request_stop();
  asio::steady_timer grace(wake->executor(), quit ? options.stop_grace : options.shutdown_grace);
  grace.async_wait([w = wake](boost::system::error_code) { w->notify(); });
  while (!*serving.done && grace.expiry() > asio::steady_timer::clock_type::now()) co_await wake->wait();
  grace.cancel();
  if (!*serving.done) serving.serve->abort();
  // The next bind may take the same port only once this listener is gone.
  while (!serving.serve->listener_closed()) co_await wake->wait();
}

OverlayServer::OverlayServer(rt::Runtime& runtime, ServerDeps deps, ServerOptions options)
    : impl_(std::make_shared<Impl>(runtime, std::move(deps), options)) {}

OverlayServer::~OverlayServer() { stop(); }

void OverlayServer::start() {
  if (impl_->started) return;
  impl_->started = true;
  asio::co_spawn(impl_->strand, impl_->run(), asio::detached);
}

void OverlayServer::stop() {
  if (!impl_->started) return;
  impl_->started = false;
  auto done = impl_->finished.get_future();
  asio::post(impl_->strand, [impl = impl_] {
    impl->quit = true;
    if (impl->wake) impl->wake->notify();
  });
  // A runtime that was shut down first never runs the task again: do not wait for it forever.
  done.wait_for(std::chrono::seconds(10));
}

}  // namespace qb::server
