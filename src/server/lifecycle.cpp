// The server task: binds on the configured port, publishes the addresses, serves one instance
// and binds again when the port or the phone-remote switch changes.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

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
  if (!lan) {
    log::warn("server", "no LAN address for phone remote: {}", lan.error().display());
    return std::nullopt;
  }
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

  asio::awaitable<void> run();
  // One step of the settings watch: true when the port or the remote switch changed.
  bool watch_step(SettingsView& settings, std::uint16_t port0, bool remote0, bool listening, std::uint16_t bound);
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

asio::awaitable<void> OverlayServer::Impl::run() {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  wake = std::make_shared<Signal>(ex);
  auto settings = deps.settings->subscribe();
  settings->set_waker(wake->waker());
  ServerServices& services = *deps.services;

  while (!quit) {
    ServerConfig cfg = settings->take();
    std::uint16_t port0 = cfg.overlay_port;
    bool remote0 = cfg.remote_enabled;
    auto address = remote0 ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback();
    std::string bind_text = fmt::format("{}:{}", address.to_string(), port0);

    tcp::acceptor acceptor(rt::network_context(runtime).get_executor());
    boost::system::error_code ec;
    tcp::endpoint endpoint(address, port0);
    rt::open_cloexec(acceptor, endpoint.protocol(), ec);
    // Address reuse lets a rebind take the same port while old connections linger; never
    // port sharing, so a port in use still fails.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      log::error("server", "overlay server cannot bind {}: {}", bind_text, ec.message());
      services.status_set_server_error(fmt::format("cannot bind {}: {}", bind_text, ec.message()));
      while (!quit && !(settings->closed() && !settings->has_changed())) {
        if (watch_step(*settings, port0, remote0, false, port0)) break;
        co_await wake->wait();
      }
      if (settings->closed() && !settings->has_changed())
        while (!quit) co_await wake->wait();  // the settings are gone: never bind again
      continue;
    }
    std::uint16_t bound = port0;
    if (auto local = acceptor.local_endpoint(ec); !ec) bound = local.port();

    auto remote = phone_remote_url(settings->current(), bound);
    std::string overlay = overlay_url(settings->current().portrait, bound);
    // Why the remote has no link goes in before the start is told, so no status shows a started
    // server whose remote seems still to be starting.
    services.status_set_remote_error(phone_remote_problem(settings->current(), remote));
    services.status_set_server_started(overlay, remote, bound);
    log::info("server", "overlay server listening on {}", bind_text);

    rt::WatchSender<bool> stop_tx(false);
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
    auto serve = std::make_shared<HttpServe>(ctx, std::move(acceptor), wake->waker());
    auto serve_done = std::make_shared<std::optional<Status>>();
    asio::co_spawn(serve->executor(), serve->serve(), [serve_done, w = wake](std::exception_ptr e, Status outcome) {
      auto result = e ? Status(fail("the serve task failed")) : outcome;
      asio::post(w->executor(), [serve_done, result, w] {
        *serve_done = result;
        w->notify();
      });
    });

    bool rebind = false;
    while (!quit && !rebind && !*serve_done) {
      // Neither event has priority when both are ready.
      if (ids::random_below(2) == 0) {
        rebind = watch_step(*settings, port0, remote0, true, bound);
        if (!rebind && *serve_done) break;
      } else if (!*serve_done) {
        rebind = watch_step(*settings, port0, remote0, true, bound);
      }
      if (!rebind && !*serve_done) co_await wake->wait();
    }

    if (*serve_done && !rebind && !quit) {
      const Status& outcome = **serve_done;
      std::string what = outcome ? std::string("the serve task finished") : outcome.error().display();
      log::error("server", "overlay server stopped unexpectedly: {}", what);
      // Nobody listens any more: say so instead of handing out dead addresses.
      services.status_set_server_error(fmt::format("overlay server stopped: {}", what));
      while (!quit) {
        if (watch_step(*settings, port0, remote0, false, bound)) break;
        co_await wake->wait();
      }
      continue;  // the stop sender goes here: the old sockets end
    }

    stop_tx.send(true);
    serve->request_stop();
    asio::steady_timer grace(ex, quit ? options.stop_grace : options.shutdown_grace);
    grace.async_wait([w = wake](boost::system::error_code) { w->notify(); });
    while (!*serve_done && grace.expiry() > asio::steady_timer::clock_type::now()) co_await wake->wait();
    grace.cancel();
    if (!*serve_done) serve->abort();
    // The next bind may take the same port only once this listener is gone.
    while (!serve->listener_closed()) co_await wake->wait();
  }
  finished.set_value();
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
