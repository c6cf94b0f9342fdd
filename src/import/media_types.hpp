#pragma once
// The rules every road into the library shares: which extensions are media and of which type,
// the size limit of one media file, how copied media files are named and how titles become
// card names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::import {

enum class MediaType { audio, image, video, unsupported };

// A file of exactly this size is accepted. Every text that names the limit takes it from here.
inline constexpr std::uint64_t kMaxMediaMegabytes = 50;  // of 1,048,576 bytes
inline constexpr std::uint64_t kMaxMediaBytes = kMaxMediaMegabytes * 1'048'576;
inline const std::string kMaxMediaLimitText = std::to_string(kMaxMediaMegabytes);
inline const std::string kTooLarge = "File is larger than " + kMaxMediaLimitText + " MB";
// An audio file the decoder cannot read, with nothing in it, or cut off before its end: a card
// of it would play nothing, or a fragment.
inline constexpr std::string_view kNotSound = "the file holds no sound that can be played";

// By the exact lower-case extension; anything else, "" included, is unsupported.
MediaType media_kind_for_extension(std::string_view ext);
// The extension of the path's last component, lossy UTF-8, ASCII-lowered; "" for "README" and
// for ".mp3" (a leading dot starts no extension).
std::string file_extension_lower(const std::filesystem::path& path);
// The last component without its extension, as lossy text ("" when there is none).
std::string file_stem_text(const std::filesystem::path& path);
// Any path as lossy UTF-8 text.
std::string lossy_text(const std::filesystem::path& path);
// "Unsupported file type .{ext}"
std::string unsupported_type(std::string_view ext);

// The slug of `stem` (ASCII letters and digits, other runs as one "-", at most 40 characters,
// "media" when nothing remains), "-", 8 random hex digits, ".", `ext`.
std::string unique_media_file_name(std::string_view stem, std::string_view ext);
std::string media_slug(std::string_view stem);

// Trimmed, at most 60 Unicode scalar values, trimmed again at the end.
std::string clean_item_name(std::string_view title);

// The card emoji of a type ("" for unsupported).
std::string_view media_emoji(MediaType type);

// The extension a Content-Type header value stands for, or none.
std::optional<std::string> extension_for_content_type(std::string_view value);

}  // namespace qb::import
