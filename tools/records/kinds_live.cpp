// The streamer kind: the tip service's account record, read through its key table (the tests'
// stand-in of the service checks its own record with it).
#include "live/streamer_record.hpp"
#include "registry.hpp"

namespace {
const qb::records::Registrar streamer{"streamer", qb::records::record_kind<qb::live::StreamerRecord>()};
}  // namespace
