/*
 * Gives the Matroska reader one Input interface over a file or a span of bytes. Both kinds track
 * their own position, refuse to seek beyond the end and return a short count when data runs out,
 * so callers detect truncation by comparing counts.
 */
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "opus_webm/matroska.hpp"

namespace qb::opus_webm {
namespace {

class FileInput final : public Input {
 public:
  FileInput(std::FILE* f, std::uint64_t size) : f_(f), size_(size) { std::setvbuf(f_, nullptr, _IOFBF, 64 * 1024); }
  ~FileInput() override { std::fclose(f_); }
  std::size_t read(std::uint8_t* out, std::size_t n) override {
    std::size_t got = std::fread(out, 1, n, f_);
    pos_ += got;
    return got;
  }
  bool seek(std::uint64_t pos) override {
    if (pos > size_) return false;
    // Skips a needless fseeko, which may discard the buffered data.
    if (pos == pos_) return true;
    if (fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
    pos_ = pos;
    return true;
  }
  std::uint64_t pos() const override { return pos_; }
  std::uint64_t size() const override { return size_; }

 private:
  std::FILE* f_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Borrows the bytes, so the caller of memory_input must keep them alive as long as the input.
class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t read(std::uint8_t* out, std::size_t n) override {
    // read and seek keep `pos_` at or below the size, so this subtraction cannot wrap.
    std::size_t take = std::min<std::uint64_t>(n, b_.size() - pos_);
    if (take) std::memcpy(out, b_.data() + pos_, take);
    pos_ += take;
    return take;
  }
  bool seek(std::uint64_t pos) override {
    if (pos > b_.size()) return false;
    pos_ = pos;
    return true;
  }
  std::uint64_t pos() const override { return pos_; }
  std::uint64_t size() const override { return b_.size(); }

 private:
  std::span<const std::uint8_t> b_;
  std::uint64_t pos_ = 0;
};

}  // namespace

Result<std::unique_ptr<Input>> open_file_input(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");  // "e": close-on-exec
  if (!f) return fail(os_error(errno).context(opening(path)));
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) {
    // Saved first because fclose may overwrite errno.
    int e = errno;
    std::fclose(f);
    return fail(os_error(e).context(opening(path)));
  }
  return std::unique_ptr<Input>(new FileInput(f, static_cast<std::uint64_t>(st.st_size)));
}

std::unique_ptr<Input> memory_input(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemoryInput>(bytes);
}

}  // namespace qb::opus_webm
