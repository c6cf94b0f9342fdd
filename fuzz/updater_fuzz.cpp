// The update manifest and the minisign signature file over arbitrary text: read or refused
// with a reason, and a signature that is not the key's never verifies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

using namespace qb::updater;

namespace {
// A well-formed key line whose secret nobody has: nothing may verify against it.
constexpr std::string_view kKey = "RWQBAgMEBQYHCAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto u = read_update_manifest(text)) {
    if (verify_minisign("package", u->signature, kKey)) std::abort();
  } else if (u.error().display().empty()) {
    std::abort();
  }
  if (verify_minisign("package", text, kKey)) std::abort();
  if (auto st = verify_minisign("package", "untrusted comment: x\nRWQ=\n", text); st) std::abort();
  (void)base64_decode(text);
  return 0;
}
