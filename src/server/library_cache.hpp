#pragma once
// The /api/items answer, made from one library copy and shared by the requests while the
// library's version stays. Internal; heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "server/server.hpp"

namespace qb::rt {
class Runtime;
}

namespace qb::server {

class Signal;

struct LibrarySnapshot {
  std::optional<std::uint64_t> version;  // none: made for the requests that waited for it only
  std::string items_body;
};

class LibraryCache {
 public:
  LibraryCache();
  // The answer made for the library's current version, if one was; cheap, for the network thread.
  std::shared_ptr<const LibrarySnapshot> kept(ServerServices& services);
  // The answer for the library as it is now: the kept one, else the one being made for this
  // version (or a later one), else one made on the blocking pool. One list is made at a time and
  // every request that asks meanwhile waits for it here, on the network thread, not on a pool
  // thread each; a request for a newer version waits for the one list made after it.
  boost::asio::awaitable<Result<std::shared_ptr<const LibrarySnapshot>>> get(std::shared_ptr<ServerServices> services,
                                                                             rt::Runtime& runtime);

  // Tests only: runs in get() between reading the library's version and looking for a list, so
  // a test can end a build at that moment.
  std::function<void()> before_join;

 private:
  struct Build;
  struct Shared;
  static void launch(std::shared_ptr<Shared> shared, std::shared_ptr<ServerServices> services, rt::Runtime& runtime,
                     std::shared_ptr<Build> build);
  std::shared_ptr<Shared> shared_;
};

}  // namespace qb::server
