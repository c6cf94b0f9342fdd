#pragma once
// The update manifest the endpoint answers: the version, the notes and this platform's download
// address and signature. Apart from the rest of the updater so it can be fuzzed alone.

#include <string>

#include "error/error.hpp"
#include "updater/updater.hpp"

namespace qb::updater {

// {"version", "notes"?, "platforms": {"linux-x86_64": {"url", "signature"}}} or the entry's
// members at the top; the signature is the minisign file's text (base64 decoded when it is).
Result<AvailableUpdate> read_update_manifest(const std::string& body);

}  // namespace qb::updater
