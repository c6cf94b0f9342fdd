/*
 * Reads a Matroska or WebM input as a flat sequence of codec packets. open checks the EBML header,
 * finds the segment and reads info and tracks up to the first cluster; next_packet then walks
 * clusters and block groups, and split_block queues the frames of each block in `pending_`.
 * `stack_` holds the open elements with their end offsets and decides how the next header is
 * treated. All steps share the one position of `in_`, so each must leave it at the start of an
 * element.
 */
#include "opus_webm/matroska.hpp"

#include <bit>
#include <cstring>

namespace qb::opus_webm {
namespace {

// Ids include their length marker, matching what Cursor::id returns, so they can be compared
// directly.
constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kDocType = 0x4282;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kCodecPrivate = 0x63A2;
constexpr std::uint32_t kAudio = 0xE1;
constexpr std::uint32_t kChannels = 0x9F;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;

// Header-sized things (track lists, codec data) and blocks have sane upper bounds; anything
// bigger is corrupt and skipped rather than allocated.
constexpr std::uint64_t kMaxHeaderElement = 1 << 20;
constexpr std::uint64_t kMaxBlock = 16 << 20;

// Ids that end a cluster of unknown size in next_packet. One missing from this list would be taken
// for a child of the cluster and skipped or end the reading.
bool is_top_level(std::uint32_t id) {
  switch (id) {
    case kCluster:
    case kInfo:
    case kTracks:
    case 0x114D9B74:  // SeekHead
    case 0x1C53BB6B:  // Cues
    case 0x1254C367:  // Tags
    case 0x1043A770:  // Chapters
    case 0x1941A469:  // Attachments
    case kSegment:
    case kEbml: return true;
    default: return false;
  }
}

// A parsed view of a small element's payload.
struct Cursor {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t i = 0;

  // Relies on `i` never passing `n`; code that advances `i` by hand must check left() first.
  std::size_t left() const { return n - i; }

  // id: marker kept, 1 to 4 bytes
  std::optional<std::uint32_t> id() {
    if (!left()) return std::nullopt;
    // The leading zero bits give the length: 0x42 is 0100 0010, with one zero, so the id has 2
    // bytes and 0x42 0x82 reads as 0x4282.
    int len = std::countl_zero(p[i]) + 1;
    if (p[i] == 0 || len > 4 || static_cast<std::size_t>(len) > left()) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < len; ++k) v = (v << 8) | p[i + k];
    i += len;
    return v;
  }
  // size: marker removed, 1 to 8 bytes; `unknown` set for the all-ones value
  std::optional<std::uint64_t> vint(bool* unknown = nullptr, int* width = nullptr) {
    if (!left() || p[i] == 0) return std::nullopt;
    int len = std::countl_zero(p[i]) + 1;
    if (static_cast<std::size_t>(len) > left()) return std::nullopt;
    // The mask removes the marker bit: 0x40 0x7F has length 2, the mask is 0x3F, and the value is
    // 127. At length 8 the mask is 0 and the first byte adds nothing.
    std::uint64_t v = p[i] & (0xFFu >> len);
    // Tracks whether all value bits are set, at whatever width: 0xFF alone and 0x7F 0xFF both mean
    // an unknown size.
    bool ones = v == (0xFFu >> len);
    for (int k = 1; k < len; ++k) {
      v = (v << 8) | p[i + k];
      ones = ones && p[i + k] == 0xFF;
    }
    i += len;
    if (unknown) *unknown = ones;
    if (width) *width = len;
    return v;
  }
};

// Big-endian; an empty payload gives 0 and bytes after the eighth are ignored.
std::uint64_t read_uint(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n && k < 8; ++k) v = (v << 8) | p[k];
  return v;
}

// Only 4-byte and 8-byte floats are accepted; any other length, zero included, gives no value.
std::optional<double> read_float(const std::uint8_t* p, std::size_t n) {
  if (n == 4) {
    std::uint32_t b = static_cast<std::uint32_t>(read_uint(p, 4));
    return static_cast<double>(std::bit_cast<float>(b));
  }
  if (n == 8) return std::bit_cast<double>(read_uint(p, 8));
  return std::nullopt;
}

// Walks the children of a small element held in memory.
template <class F>
void for_each_child(const std::uint8_t* p, std::size_t n, F&& f) {
  Cursor c{p, n};
  while (c.left()) {
    auto id = c.id();
    // A malformed header ends the walk quietly, and the children already passed to `f` still
    // count.
    if (!id) return;
    bool unknown = false;
    auto size = c.vint(&unknown);
    if (!size || unknown) return;
    // A child claiming more than is left is cut to the parent's end, so `f` never gets a range
    // beyond the buffer.
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(*size, c.left()));
    f(*id, p + c.i, len);
    c.i += len;
  }
}

}  // namespace

// `limit` is the end of the parent. A size reaching past it is clamped and flagged: with a payload
// at 90, a size of 20 and a limit of 100, `size` becomes 10 and `truncated` is set. An unknown
// size becomes all the room left. On success the input stands at the payload.
std::optional<MatroskaReader::Header> MatroskaReader::read_header(std::uint64_t limit) {
  std::uint64_t begin = in_->pos();
  if (begin >= limit) return std::nullopt;
  // Room for the longest header, a 4-byte id and an 8-byte size. Shorter headers pull in payload
  // bytes as well, hence the seek back to `h.start`.
  std::uint8_t buf[12];
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - begin));
  std::size_t got = in_->read(buf, want);
  Cursor c{buf, got};
  auto id = c.id();
  bool unknown = false;
  auto size = id ? c.vint(&unknown) : std::nullopt;
  if (!id || !size) return std::nullopt;
  Header h{*id, 0, unknown, false, begin + c.i};
  std::uint64_t room = limit - h.start;
  h.truncated = !unknown && *size > room;
  h.size = unknown ? room : std::min(*size, room);
  if (!in_->seek(h.start)) return std::nullopt;
  return h;
}

Result<MatroskaReader> MatroskaReader::open(std::unique_ptr<Input> input) {
  MatroskaReader r(std::move(input));
  std::uint64_t file_end = r.in_->size();

  auto ebml = r.read_header(file_end);
  if (!ebml || ebml->id != kEbml || ebml->unknown || ebml->size > kMaxHeaderElement) return fail("no EBML header");
  std::vector<std::uint8_t> head(ebml->size);
  if (r.in_->read(head.data(), head.size()) != head.size()) return fail("truncated EBML header");
  std::string doctype;
  for_each_child(head.data(), head.size(), [&](std::uint32_t id, const std::uint8_t* p, std::size_t n) {
    if (id == kDocType) doctype.assign(reinterpret_cast<const char*>(p), n);
  });
  while (!doctype.empty() && doctype.back() == '\0') doctype.pop_back();
  // A missing or empty document type is accepted; only a different one is refused.
  if (!doctype.empty() && doctype != "webm" && doctype != "matroska")
    return fail("unsupported document type " + doctype);

  std::optional<Header> seg;
  while (true) {
    seg = r.read_header(file_end);
    if (!seg) return fail("no segment");
    if (seg->id == kSegment) break;
    // An element of unknown size cannot be skipped, as its end is not known.
    if (seg->unknown || !r.in_->seek(seg->start + seg->size)) return fail("no segment");
  }
  std::uint64_t seg_end = seg->start + seg->size;
  r.stack_.push_back({kSegment, seg_end, seg->unknown});

  bool have_tracks = false;
  while (true) {
    std::uint64_t at = r.in_->pos();
    auto h = r.read_header(seg_end);
    if (!h) break;
    // Tested before the unknown-size check, because a cluster may have an unknown size. Rewinding
    // lets next_packet read this header again and push the cluster itself.
    if (h->id == kCluster) {
      r.in_->seek(at);  // the packets start here
      break;
    }
    if (h->unknown) break;
    if (h->id == kInfo) r.read_info(*h);
    if (h->id == kTracks) {
      if (auto st = r.read_tracks(*h); !st) return fail(st.error());
      have_tracks = true;
    }
    if (!r.in_->seek(h->start + h->size)) break;
  }
  if (!have_tracks) return fail("no track list");
  return r;
}

void MatroskaReader::read_info(const Header& h) {
  if (h.size > kMaxHeaderElement) return;
  std::vector<std::uint8_t> buf(h.size);
  // A short read is tolerated here, unlike in read_tracks: without this element only the frame
  // count is lost.
  buf.resize(in_->read(buf.data(), buf.size()));
  std::uint64_t scale = 1'000'000;
  std::optional<double> duration;
  for_each_child(buf.data(), buf.size(), [&](std::uint32_t id, const std::uint8_t* p, std::size_t n) {
    if (id == kTimestampScale && n >= 1 && n <= 8) scale = read_uint(p, n);
    if (id == kDuration) duration = read_float(p, n);
  });
  // The negated comparison also rejects NaN.
  if (!duration || !(*duration >= 0) || *duration > 1e15 || scale == 0) return;
  // duration is in timestamp units of `scale` nanoseconds
  long double frames = static_cast<long double>(*duration) * scale * 48000.0L / 1e9L;
  if (frames >= 0 && frames < 1.8e19L) {
    // Info and tracks may come in either order: tracks already read are updated here, and
    // read_tracks copies `frames_` into those read later.
    for (auto& t : tracks_) t.frame_count = static_cast<std::uint64_t>(frames + 0.5L);
    frames_ = static_cast<std::uint64_t>(frames + 0.5L);
  }
}

Result<void> MatroskaReader::read_tracks(const Header& h) {
  if (h.size > kMaxHeaderElement) return fail("track list too large");
  std::vector<std::uint8_t> buf(h.size);
  if (in_->read(buf.data(), buf.size()) != buf.size()) return fail("truncated track list");
  for_each_child(buf.data(), buf.size(), [&](std::uint32_t id, const std::uint8_t* p, std::size_t n) {
    if (id != kTrackEntry) return;
    Track t;
    for_each_child(p, n, [&](std::uint32_t cid, const std::uint8_t* q, std::size_t m) {
      switch (cid) {
        case kTrackNumber: t.number = read_uint(q, m); break;
        case kTrackType: t.type = read_uint(q, m); break;
        case kCodecId:
          t.codec_id.assign(reinterpret_cast<const char*>(q), m);
          while (!t.codec_id.empty() && t.codec_id.back() == '\0') t.codec_id.pop_back();
          break;
        case kCodecPrivate: t.codec_private.assign(q, q + m); break;
        case kAudio:
          for_each_child(q, m, [&](std::uint32_t aid, const std::uint8_t* a, std::size_t k) {
            if (aid == kChannels) t.channels = read_uint(a, k);
          });
          break;
        default: break;
      }
    });
    t.frame_count = frames_;
    tracks_.push_back(std::move(t));
  });
  return {};
}

// Queues the frames of one block and may move its buffer away, so the caller must not use `block`
// afterwards. All sizes are checked before the first laced frame is queued, so a failing block
// adds nothing.
Status MatroskaReader::split_block(std::vector<std::uint8_t>& block) {
  Cursor c{block.data(), block.size()};
  auto track = c.vint();
  if (!track || c.left() < 3) return fail("short block");
  // Two timestamp bytes, which are not used, stand between the track number and the flags.
  std::uint8_t flags = block[c.i + 2];
  c.i += 3;
  int lacing = (flags >> 1) & 3;
  if (lacing == 0) {
    // Cutting the header off in place lets the buffer be moved into the packet instead of copied.
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.i));
    pending_.push_back({*track, std::move(block)});
    return {};
  }
  if (!c.left()) return fail("short lace");
  // The stored number is one less than the frame count, so 3 means 4 frames.
  std::size_t count = static_cast<std::size_t>(block[c.i++]) + 1;
  std::vector<std::uint64_t> sizes;
  sizes.reserve(count);
  if (lacing == 1) {  // Xiph
    for (std::size_t k = 0; k + 1 < count; ++k) {
      std::uint64_t s = 0;
      while (true) {
        if (!c.left()) return fail("short lace");
        std::uint8_t b = block[c.i++];
        // A byte of 255 means the size goes on: 255, 255, 10 gives 520.
        s += b;
        if (b != 255) break;
      }
      sizes.push_back(s);
    }
  } else if (lacing == 3) {  // EBML: first size, then signed differences
    std::uint64_t prev = 0;
    for (std::size_t k = 0; k + 1 < count; ++k) {
      int width = 0;
      auto v = c.vint(nullptr, &width);
      if (!v) return fail("bad lace");
      if (k == 0) {
        prev = *v;
      } else {
        // The bias centres the stored value on zero for its width. With one byte it is 63, so a
        // stored 60 means -3 and a previous size of 400 becomes 397.
        std::int64_t bias = (std::int64_t{1} << (7 * width - 1)) - 1;
        std::int64_t next = static_cast<std::int64_t>(prev) + (static_cast<std::int64_t>(*v) - bias);
        if (next < 0) return fail("bad lace");
        prev = static_cast<std::uint64_t>(next);
      }
      sizes.push_back(prev);
    }
  }
  std::uint64_t rest = c.left();
  if (lacing == 2) {  // fixed
    if (rest % count) return fail("bad lace");
    sizes.assign(count - 1, rest / count);
  }
  std::uint64_t used = 0;
  for (auto s : sizes) {
    // Compared with the remainder rather than summed first, so a huge size cannot overflow `used`.
    if (s > rest - used) return fail("lace beyond block");
    used += s;
  }
  // The last size is not stored: with 450 bytes left and sizes 100 and 200, the last frame gets
  // 150.
  sizes.push_back(rest - used);
  for (auto s : sizes) {
    Packet p{*track, std::vector<std::uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(c.i),
                                               block.begin() + static_cast<std::ptrdiff_t>(c.i + s))};
    c.i += static_cast<std::size_t>(s);
    pending_.push_back(std::move(p));
  }
  return {};
}

// Hands out queued packets first and reads on only when the queue is empty. An empty optional
// means the end, damaged or truncated data included; `ended_` makes every later call answer the
// same.
Result<std::optional<Packet>> MatroskaReader::next_packet() {
  while (true) {
    if (!pending_.empty()) {
      Packet p = std::move(pending_.front());
      pending_.pop_front();
      return p;
    }
    if (ended_) return std::nullopt;
    while (!stack_.empty() && in_->pos() >= stack_.back().end) stack_.pop_back();
    if (stack_.empty()) {
      ended_ = true;
      continue;
    }
    // A copy, because the pushes and pops below could invalidate a reference into `stack_`.
    Open top = stack_.back();
    std::uint64_t at = in_->pos();
    auto h = read_header(top.end);
    if (!h) {
      ended_ = true;
      continue;
    }
    std::uint64_t next = h->start + h->size;

    if (top.id == kCluster && top.unknown && is_top_level(h->id)) {
      // an unknown-size cluster ends where the next top-level element begins
      stack_.pop_back();
      in_->seek(at);
      continue;
    }
    if (top.id == kSegment) {
      if (h->id == kCluster) {
        // A cluster of unknown size borrows the segment's end until a top-level id closes it.
        // Continuing without a seek leaves the input at the payload, so the children are read
        // next.
        stack_.push_back({kCluster, h->unknown ? top.end : next, h->unknown});
        continue;
      }
    } else if (h->id == kSimpleBlock || (h->id == kBlock && top.id == kBlockGroup)) {
      if (h->truncated) {
        ended_ = true;  // the file ends inside the block
        continue;
      }
      if (h->size <= kMaxBlock) {
        std::vector<std::uint8_t> block(h->size);
        if (in_->read(block.data(), block.size()) != block.size()) {
          ended_ = true;  // the file ends inside the block
          continue;
        }
        (void)split_block(block);  // a malformed block is dropped; the next one may be fine
      }
    } else if (h->id == kBlockGroup && top.id == kCluster && !h->unknown) {
      stack_.push_back({kBlockGroup, next, false});
      continue;
    }
    // Moves past a block just read or an element not wanted, including a block over the size
    // bound. An unknown size leaves nowhere to go, so reading ends.
    if (h->unknown || !in_->seek(next)) ended_ = true;
  }
}

}  // namespace qb::opus_webm
