/*
 * Turns the manifest's JSON into an AvailableUpdate, requiring a version, a download address and a
 * signature, and naming in the error what is lacking.
 */
#include "updater/manifest.hpp"

#include "json/parse.hpp"
#include "text/text.hpp"
#include "updater/minisign.hpp"

namespace qb::updater {

Result<AvailableUpdate> read_update_manifest(const std::string& body) {
  auto v = json::parse(body);
  if (!v) return fail(Error(v.error().text()).context("invalid update manifest"));
  if (!v->is_object()) return fail("update manifest is not an object");
  const auto* version = v->find("version");
  if (!version || !version->is_string()) return fail("update manifest has no version");
  AvailableUpdate u;
  u.version = version->as_string();
  if (const auto* n = v->find("notes"); n && n->is_string()) u.notes = n->as_string();
  const json::Value* entry = nullptr;
  if (const auto* platforms = v->find("platforms"); platforms && platforms->is_object()) {
    // Once a platforms object exists, a build without an entry in it is an error; the top-level
    // members are not tried instead.
    entry = platforms->find(std::string(kTarget) + "-" + std::string(kArch));
    if (!entry) return fail("the update manifest has no entry for " + std::string(kTarget) + "-" + std::string(kArch));
  } else {
    entry = &*v;
  }
  const auto* url = entry->is_object() ? entry->find("url") : nullptr;
  const auto* sig = entry->is_object() ? entry->find("signature") : nullptr;
  if (!url || !url->is_string() || !sig || !sig->is_string()) return fail("the update manifest has no download entry");
  u.url = url->as_string();
  auto decoded = base64_decode(text::trim(sig->as_string()));
  // A plain signature file fails to decode, since its comment line holds a colon and spaces, and
  // is then kept as it stands.
  u.signature = decoded ? *decoded : sig->as_string();
  return u;
}

}  // namespace qb::updater
