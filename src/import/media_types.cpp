/*
 * Sorts media by extension or content type and derives the texts built from file names: extension,
 * stem, slug, stored name, card name and emoji. Two constant tables drive the lookups, and both
 * are matched exactly, so input has to be in lower case before it reaches them. Path text is split
 * at its last dot as raw bytes and only then made valid UTF-8. The functions keep no state; only
 * unique_media_file_name gives a different answer each time.
 */
#include "import/media_types.hpp"

#include <array>
#include <utility>

#include "ids/ids.hpp"
#include "text/text.hpp"

namespace qb::import {

namespace {

// `ext` is in lower case and without the dot, the form file_extension_lower returns.
struct Ext {
  std::string_view ext;
  MediaType type;
};

// The count must match the rows. With a count too high, the spare entries would hold "" and the
// enum's first value, audio, and files without an extension would pass as audio.
constexpr std::array<Ext, 19> kExtensions{{
    {"mp3", MediaType::audio}, {"wav", MediaType::audio},  {"ogg", MediaType::audio},  {"oga", MediaType::audio},
    {"m4a", MediaType::audio}, {"aac", MediaType::audio},  {"flac", MediaType::audio}, {"opus", MediaType::audio},
    {"gif", MediaType::image}, {"png", MediaType::image},  {"jpg", MediaType::image},  {"jpeg", MediaType::image},
    {"svg", MediaType::image}, {"webp", MediaType::image}, {"apng", MediaType::image}, {"mp4", MediaType::video},
    {"mov", MediaType::video}, {"m4v", MediaType::video},  {"webm", MediaType::video},
}};

// Keys are in lower case because the lookup lowers its input. Each extension given here also
// stands in kExtensions, so a recognised type leads to a supported file.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kContentTypes{{
    {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},       {"audio/wav", "wav"},     {"audio/wave", "wav"},
    {"audio/x-wav", "wav"}, {"audio/vnd.wave", "wav"},  {"audio/ogg", "ogg"},     {"audio/vorbis", "ogg"},
    {"audio/flac", "flac"}, {"audio/x-flac", "flac"},   {"audio/mp4", "m4a"},     {"audio/m4a", "m4a"},
    {"audio/x-m4a", "m4a"}, {"audio/aac", "aac"},       {"audio/x-aac", "aac"},   {"audio/opus", "opus"},
    {"image/gif", "gif"},   {"image/png", "png"},       {"image/apng", "apng"},   {"image/jpeg", "jpg"},
    {"image/jpg", "jpg"},   {"image/webp", "webp"},     {"image/svg+xml", "svg"}, {"video/mp4", "mp4"},
    {"video/webm", "webm"}, {"video/quicktime", "mov"}, {"video/x-m4v", "m4v"},
}};

std::string lossy(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // next_scalar moves `i` on itself, so the loop has no step of its own.
  for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::next_scalar(bytes, i));
  return out;
}

// The file name's text after its last ".", when that dot is not the first character.
std::string_view raw_extension(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "gz", and "clip." gives "".
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

// "MP3" is unsupported here; callers lower the extension first.
MediaType media_kind_for_extension(std::string_view ext) {
  for (const auto& e : kExtensions)
    if (e.ext == ext) return e.type;
  return MediaType::unsupported;
}

std::string lossy_text(const std::filesystem::path& path) { return lossy(path.native()); }

std::string file_extension_lower(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name == "." || name == "..") return {};
  return text::ascii_lower(lossy(raw_extension(name)));
}

std::string file_stem_text(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // Without this, ".." would be cut at its second dot and give the stem ".".
  if (name == "." || name == "..") return {};
  auto dot = name.rfind('.');
  // The same dot rule as raw_extension, so stem and extension fit together: "Cat.Song.mp3" gives
  // "Cat.Song" and "mp3", while ".mp3" is all stem.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return lossy(name);
}

std::string unsupported_type(std::string_view ext) { return "Unsupported file type ." + std::string(ext); }

// Other characters turn into one "-" between kept ones and vanish at either end: "Été Paris!"
// becomes "t-paris".
std::string media_slug(std::string_view stem) {
  std::string slug;
  // Each round adds at most one character, so the slug stops at exactly 40; dropping a final "-"
  // can leave it shorter.
  for (std::size_t i = 0; i < stem.size() && slug.size() < 40;) {
    char32_t c = text::next_scalar(stem, i);
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(static_cast<char>(c));
    else if (!slug.empty() && slug.back() != '-') slug.push_back('-');
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "media" : slug;
}

// No folder is looked at; the name's freshness rests on the first 8 hex digits of a version 4
// UUID, which are all random. "My Clip" with "mp4" gives a name like "my-clip-3f2a9c01.mp4".
std::string unique_media_file_name(std::string_view stem, std::string_view ext) {
  return media_slug(stem) + "-" + ids::uuid_v4().substr(0, 8) + "." + std::string(ext);
}

std::string clean_item_name(std::string_view title) {
  std::string name = text::first_scalars(text::trim(title), 60);
  // The cut at 60 can fall just after a space inside the title, which the first trim could not
  // see.
  return text::trim(name);
}

std::string_view media_emoji(MediaType type) {
  switch (type) {
    case MediaType::audio: return "\xF0\x9F\x94\x8A";              // U+1F50A
    case MediaType::image: return "\xF0\x9F\x96\xBC\xEF\xB8\x8F";  // U+1F5BC U+FE0F
    case MediaType::video: return "\xF0\x9F\x8E\xAC";              // U+1F3AC
    case MediaType::unsupported: break;
  }
  return {};
}

// Parameters are cut off before trimming and lowering, so "Audio/OGG ; codecs=opus" is looked up
// as "audio/ogg" and gives "ogg".
std::optional<std::string> extension_for_content_type(std::string_view value) {
  auto semi = value.find(';');
  if (semi != std::string_view::npos) value = value.substr(0, semi);
  std::string type = text::trim(value);
  if (type.empty()) return std::nullopt;
  type = text::ascii_lower(type);
  for (const auto& [mime, ext] : kContentTypes)
    if (mime == type) return std::string(ext);
  return std::nullopt;
}

}  // namespace qb::import
