// OBS failures read back from error texts, which a peer's close reason or request comment can
// carry: never undefined behaviour, and a recognised timeout reads back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "obs/session.hpp"

using namespace qb::obs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qb::Error e = qb::Error(text).context("outer");
  auto found = find_obs_error(e);
  (void)obs_error_key(e);
  if (found) {
    auto again = find_obs_error(found->error());
    if (!again || again->kind != found->kind) std::abort();
    if (found->kind == ObsErrorKind::Timeout && again->text() != found->text()) std::abort();
  }
  return 0;
}
