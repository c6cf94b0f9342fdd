#pragma once
// A reader for the parts of EBML/Matroska (and WebM) that audio playback needs: the tracks and
// the packets of their blocks. The input is untrusted: every element size is bounded by what
// remains of its parent and of the file, and a file that ends early simply ends the packets.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::opus_webm {

// Random-access bytes: a file read through a buffer, or memory.
class Input {
 public:
  virtual ~Input() = default;
  // Reads up to `n` bytes at the current position; fewer only at the end.
  virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;
  virtual bool seek(std::uint64_t pos) = 0;
  virtual std::uint64_t pos() const = 0;
  virtual std::uint64_t size() const = 0;
};

// A file read with 64 KiB of read-ahead.
Result<std::unique_ptr<Input>> open_file_input(const std::filesystem::path& path);
// Borrows `bytes`; they must outlive the input.
std::unique_ptr<Input> memory_input(std::span<const std::uint8_t> bytes);

struct Track {
  std::uint64_t number = 0;
  std::uint64_t type = 0;  // 1 video, 2 audio
  std::string codec_id;    // "A_OPUS", "V_VP8", ...
  std::vector<std::uint8_t> codec_private;
  std::optional<std::uint64_t> channels;
  // Frames at 48 kHz, from the segment's stated duration.
  std::optional<std::uint64_t> frame_count;
};

struct Packet {
  std::uint64_t track = 0;
  std::vector<std::uint8_t> data;
};

class MatroskaReader {
 public:
  // Reads the headers up to the first cluster; fails when the input is not EBML/Matroska or
  // holds no track list.
  static Result<MatroskaReader> open(std::unique_ptr<Input> input);

  const std::vector<Track>& tracks() const { return tracks_; }

  // The next packet in file order (laced blocks give one packet per frame); nullopt at the end
  // of the file. An error means the rest of the file cannot be read.
  Result<std::optional<Packet>> next_packet();

 private:
  struct Open {
    std::uint32_t id;
    std::uint64_t end;  // absolute; for an unknown size, the end of its parent
    bool unknown;
  };
  struct Header {
    std::uint32_t id;
    std::uint64_t size;  // bounded by the parent; for unknown sizes, what remains of the parent
    bool unknown;
    bool truncated;       // the stated size runs past the parent or the file
    std::uint64_t start;  // first byte of the payload
  };

  explicit MatroskaReader(std::unique_ptr<Input> in) : in_(std::move(in)) {}
  std::optional<Header> read_header(std::uint64_t limit);
  Result<void> read_tracks(const Header& h);
  void read_info(const Header& h);
  Status split_block(std::vector<std::uint8_t>& block);

  std::unique_ptr<Input> in_;
  std::vector<Track> tracks_;
  std::vector<Open> stack_;  // segment, cluster, block group
  std::deque<Packet> pending_;
  bool ended_ = false;
  std::optional<std::uint64_t> frames_;
};

}  // namespace qb::opus_webm
