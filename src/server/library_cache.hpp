#pragma once
// The /api/items answer, made from one library copy and shared by the requests while the
// library's version stays. Internal.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/server.hpp"

namespace qb::server {

struct LibrarySnapshot {
  std::optional<std::uint64_t> version;  // none: made for one request only
  std::string items_body;
};

class LibraryCache {
 public:
  // The answer made for the library's current version, if one was; cheap, for the network thread.
  std::shared_ptr<const LibrarySnapshot> kept(ServerServices& services);
  // Makes the answer from a fresh library copy (kept while the version stays); on the pool.
  std::shared_ptr<const LibrarySnapshot> make(ServerServices& services);

 private:
  std::mutex mu_;  // guards kept_ only, for a moment
  std::mutex make_mu_;
  std::shared_ptr<const LibrarySnapshot> kept_;
};

}  // namespace qb::server
