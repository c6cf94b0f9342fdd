/*
 * Accepts connections on a loopback port the kernel picks, runs a blocking handler for each on its
 * own thread, and holds the request log and throwaway certificates the servers share. One mutex
 * guards the open descriptors and the thread list. Stopping means shutting sockets down so that
 * blocking calls on them return, then joining the threads.
 */
#include "netkit/listener.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "testing/ports.hpp"
#include "testing/temp.hpp"

namespace qb::netkit {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool iequals_ascii(const std::string& a, const std::string& b) {
  // The size check keeps std::equal inside b; the casts are needed because tolower is undefined
  // for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // When a header is repeated, the first one wins.
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return v;
  return std::nullopt;
}

void ConnectionLog::add(RecordedRequest r) {
  {
    std::lock_guard g(mu_);
    requests_.push_back(std::move(r));
  }
  cv_.notify_all();
}
std::vector<RecordedRequest> ConnectionLog::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}
std::size_t ConnectionLog::count() const {
  std::lock_guard g(mu_);
  return requests_.size();
}
bool ConnectionLog::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  // The predicate is tested before sleeping, so requests that came earlier count and the call can
  // return at once.
  return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

Listener::Listener(Handler handler, const TlsFiles* tls) : handler_(std::move(handler)) {
  if (tls) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls_->use_certificate_chain_file(tls->server_cert.string());
    tls_->use_private_key_file(tls->server_key.string(), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Started last, because run uses the acceptor and tls_ straight away; an exception further up
  // leaves no thread to join.
  accept_thread_ = std::thread([this] { run(); });
}

void Listener::run() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket s(io_);
    acceptor_.accept(s, ec);
    // Checked before ec, since the destructor's shutdown makes accept fail too.
    if (stopping_) return;
    if (ec) {
      if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) return;
      continue;
    }
    std::lock_guard g(mu_);
    open_fds_.insert(s.native_handle());
    connections_.emplace_back([this, s = std::move(s)]() mutable {
      // Read before the handler runs: once a handler has closed the socket, native_handle no
      // longer gives this number.
      int fd = s.native_handle();
      try {
        handler_(s, tls_.get());
      } catch (const std::exception&) {
        // A peer that went away mid-script ends the script; the test sees it from the client.
      }
      std::lock_guard g(mu_);
      open_fds_.erase(fd);
    });
  }
}

Listener::~Listener() {
  // The order matters: once the accept thread is joined no connection can be added, so the loop
  // over open_fds_ misses none.
  stopping_ = true;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  accept_thread_.join();
  {
    std::lock_guard g(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard g(mu_);
    // Taken out and joined without the lock, as each thread needs mu_ to erase its descriptor
    // before it ends.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t closed_port() { return qb::testing::held_port(false); }

std::uint16_t unused_port() { return qb::testing::held_port(true); }

namespace {
void run_openssl(const std::string& args) {
  // The shell splits args, so paths in them must hold no spaces or shell characters.
  std::string cmd = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
}

TlsFiles make_tls(const std::filesystem::path& dir) {
  TlsFiles f{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "other-ca.pem"};
  const std::string d = dir.string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run_openssl("req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
              "/ca.pem -days 2 -subj /CN=Quibbet-Test-CA -addext basicConstraints=critical,CA:TRUE -addext "
              "keyUsage=critical,keyCertSign,cRLSign");
  run_openssl("req -x509 " + ec + " -keyout " + d + "/other-ca.key -out " + d +
              "/other-ca.pem -days 2 -subj /CN=Quibbet-Other-CA -addext basicConstraints=critical,CA:TRUE");
  run_openssl("req " + ec + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost");
  qb::testing::write_file(dir / "ext.cnf",
                          "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                          "basicConstraints=CA:FALSE\n");
  run_openssl("x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
              d + "/server.pem -days 2 -extfile " + d + "/ext.cnf");
  return f;
}
}  // namespace

const TlsFiles& test_tls() {
  // Declared before files, because make_tls writes into it.
  static qb::testing::TempDir dir("qb-netkit-tls");
  static const TlsFiles files = make_tls(dir.path());
  return files;
}

}  // namespace qb::netkit
