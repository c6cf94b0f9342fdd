// The shared media rules: types by extension, names, card parts and the new card.
#include <gtest/gtest.h>

#include <regex>

#include "files/files.hpp"
#include "fixture.hpp"
#include "import/media.hpp"
#include "import/media_types.hpp"
#include "json/error.hpp"
#include "log/log.hpp"

namespace qb::import {
namespace {

using testing::ImportTest;

// Checks the rules that turn a media file into parts of a card. The plain tests cover pure
// functions for extensions, content types, names and default looks. The fixture tests follow a
// file through the store: import_one_file copies it into the media folder under a new name, the
// spec functions describe the stored copy, and add_imported_items saves the card or removes the
// copies. The last test covers stage_pack_media, which puts pack files into a staging folder that
// has to be prepared first.
TEST(MediaTypes, ExtensionsAndTheirTypes) {
  struct Case {
    const char* path;
    const char* ext;
    MediaType type;
  } cases[] = {
      {"song.MP3", "mp3", MediaType::audio},          {"voice.oga", "oga", MediaType::audio},
      {"clip.WebM", "webm", MediaType::video},        {"pic.jpeg", "jpeg", MediaType::image},
      {"pic.apng", "apng", MediaType::image},         {"notes.txt", "txt", MediaType::unsupported},
      {"archive.zip", "zip", MediaType::unsupported}, {"README", "", MediaType::unsupported},
      {".mp3", "", MediaType::unsupported},           {"/a.b/c", "", MediaType::unsupported},
  };
  // A dot that starts the name, as in ".mp3", or that belongs to a folder, as in "/a.b/c", gives
  // no extension. A zip is unsupported here because archives are opened by import_paths and are
  // not media themselves.
  for (const auto& c : cases) {
    EXPECT_EQ(file_extension_lower(c.path), c.ext) << c.path;
    EXPECT_EQ(media_kind_for_extension(file_extension_lower(c.path)), c.type) << c.path;
  }
}

TEST(MediaTypes, UniqueNamesSlugTheStem) {
  // Each run of spaces and punctuation turns into one hyphen, none is left at the end, and eight
  // hex digits follow the slug.
  EXPECT_TRUE(std::regex_match(unique_media_file_name("Air Horn (Remix)!", "mp3"),
                               std::regex("air-horn-remix-[0-9a-f]{8}\\.mp3")));
  // The literal is split because the "c" of "code" is a hex digit and would be read as part of the
  // escape before it. The bytes outside ASCII count as separators: the leading ones vanish and the
  // ones after "n" become a hyphen.
  EXPECT_EQ(media_slug("\xC3\x9Cn\xC3\xAF"
                       "code Name"),
            "n-code-name");
  // With no usable character left, the slug falls back to a fixed word, so a file name never
  // starts with the bare hyphen.
  EXPECT_EQ(media_slug("___"), "media");
  EXPECT_EQ(media_slug("\xC3\x9C\xC3\x9C"), "media");
  EXPECT_EQ(media_slug(std::string(100, 'a')), std::string(40, 'a'));
  // 39 letters and the hyphen for the space fill the 40 characters, and the hyphen at the cut is
  // then dropped, leaving 39.
  EXPECT_EQ(media_slug(std::string(39, 'b') + " more"), std::string(39, 'b'));
  // The same stem must give two names, so that equal file names from different folders do not
  // overwrite each other.
  EXPECT_NE(unique_media_file_name("x", "mp3"), unique_media_file_name("x", "mp3"));
}

TEST(MediaTypes, CleanItemNameCountsScalars) {
  EXPECT_EQ(clean_item_name("  Boom \t"), "Boom");
  EXPECT_EQ(clean_item_name(std::string(70, 'x')), std::string(60, 'x'));
  // The cut at 60 falls after the first space, so the end has to be trimmed once more, which
  // leaves 59.
  EXPECT_EQ(clean_item_name(std::string(59, 'x') + "  tail"), std::string(59, 'x'));
  // An emoji is one scalar value, two with a variation selector.
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string many;
  for (int i = 0; i < 61; ++i) many += emoji;
  // Each emoji takes four bytes, so 60 of them are 240 bytes. A limit counted in bytes would keep
  // only 15.
  EXPECT_EQ(clean_item_name(many).size(), 60 * emoji.size());
}

TEST(MediaTypes, ContentTypes) {
  struct Case {
    const char* value;
    std::optional<std::string> ext;
  } cases[] = {
      {"audio/mpeg", "mp3"},
      {"Audio/MPEG; charset=binary", "mp3"},
      {"  video/webm  ", "webm"},
      {"audio/ogg;codecs=opus", "ogg"},
      {"image/svg+xml", "svg"},
      {"video/quicktime", "mov"},
      {"audio/mpeg3", std::nullopt},
      {"image/pjpeg", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {";audio/mpeg", std::nullopt},
  };
  // Letter case, outer blanks and parameters after the semicolon do not matter, but the type
  // itself must match whole: audio/mpeg3 is not taken for audio/mpeg. A value with nothing before
  // the semicolon has no type.
  for (const auto& c : cases) EXPECT_EQ(extension_for_content_type(c.value), c.ext) << c.value;
}

TEST(MediaTypes, NewCardColourAndEmoji) {
  // The media type alone picks colour and emoji, so they are set even when the specs are empty.
  Item a = new_item_from_media("a", MediaType::audio, {});
  EXPECT_EQ(a.color, "orange");
  EXPECT_EQ(a.emoji, "\xF0\x9F\x94\x8A");
  EXPECT_EQ(new_item_from_media("", MediaType::image, {}).color, "pink");
  EXPECT_EQ(new_item_from_media("x", MediaType::video, {}).emoji, "\xF0\x9F\x8E\xAC");
  EXPECT_EQ(a.cooldown_secs, 10u);
  EXPECT_FALSE(a.text);
}

TEST(MediaTypes, VisualsAndChromaKey) {
  auto gif = visual_spec_for_file("a.gif", MediaType::image);
  ASSERT_TRUE(gif.chroma_key);
  EXPECT_EQ(*gif.chroma_key, (ChromaKey{"auto", 0.4f, 0.08f}));
  EXPECT_FLOAT_EQ(gif.scale, 0.45f);
  // Among pictures the GIF gets a chroma key and the PNG does not; the video below gets one too.
  EXPECT_FALSE(visual_spec_for_file("a.png", MediaType::image).chroma_key);
  auto video = visual_spec_for_file("a.mp4", MediaType::video);
  EXPECT_TRUE(video.chroma_key);
  EXPECT_EQ(std::get<visual_source::File>(video.source).kind, MediaKind::Video);
}

TEST_F(ImportTest, SizeLimitIsInclusive) {
  // The file is all zero bytes and still accepted: this step looks at extension and size and does
  // not decode the sound.
  auto ok = import_one_file(*store, sized_src("exact.mp3", kMaxMediaBytes));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(fs::file_size(media() / ok->file), kMaxMediaBytes);
  auto big = import_one_file(*store, sized_src("big.mp3", kMaxMediaBytes + 1));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "File is larger than 50 MB");
  EXPECT_EQ(media_files().size(), 1u);
}

TEST_F(ImportTest, ImportOneFileErrors) {
  EXPECT_EQ(import_one_file(*store, put_src("notes.txt", "x")).error().display(), "Unsupported file type .txt");
  // A name that is only a dot and letters has no extension, so nothing follows the dot in the
  // message.
  EXPECT_EQ(import_one_file(*store, put_src(".mp3", "x")).error().display(), "Unsupported file type .");
  auto missing = import_one_file(*store, src() / "gone.mp3");
  EXPECT_EQ(missing.error().display(), "reading " + (src() / "gone.mp3").string() + ": No such file or directory");
  auto boom = import_one_file(*store, put_src("Boom.WAV", "x"));
  EXPECT_TRUE(std::regex_match(boom->file, std::regex("boom-[0-9a-f]{8}\\.wav")));
}

TEST_F(ImportTest, MediaCopyReplacesKeepsThePermissionsAndLeavesNothingOnFailure) {
  auto from = put_src("a.bin", "new");
  fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto to = media() / "a.bin";
  // The old text is longer than the new, so a copy that failed to shorten the file would leave its
  // tail behind "new".
  qb::testing::write_file(to, "much longer old text");
  // The result counts as true when the copy failed, so false here means success.
  ASSERT_FALSE(files::copy_file(from, to));
  EXPECT_EQ(qb::testing::read_file(to), "new");
  EXPECT_EQ(fs::status(to).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Which side failed: the source that cannot be read, or the copy that cannot be written.
  auto gone = files::copy_file(src() / "gone.bin", media() / "b.bin");
  // Both failures give the same error number, so only the writing flag tells a missing source from
  // a missing target folder.
  EXPECT_EQ(gone.error, ENOENT);
  EXPECT_FALSE(gone.writing);
  EXPECT_FALSE(fs::exists(media() / "b.bin"));
  auto nowhere = files::copy_file(from, media() / "no-folder" / "c.bin");
  EXPECT_EQ(nowhere.error, ENOENT);
  EXPECT_TRUE(nowhere.writing);
}

TEST_F(ImportTest, AudioAnalysisAndItsFailure) {
  auto tone = import_one_file(*store, put_src("tone.wav", testing::wav_bytes(500)));
  auto spec = sound_spec_for_file(media(), tone->file, 0.8f);
  EXPECT_EQ(spec.duration_ms, 500u);
  EXPECT_LT(spec.gain_db, 0.0f);
  EXPECT_FALSE(spec.end_ms);

  log::Capture logs;
  auto junk = import_one_file(*store, put_src("junk.mp3", "not audio"));
  auto bad = sound_spec_for_file(media(), junk->file, 0.8f);
  // A sound that cannot be analysed gives zeros and a warning in the log, not an error, so a
  // caller has to look at the duration.
  EXPECT_EQ(bad.duration_ms, 0u);
  EXPECT_EQ(bad.gain_db, 0.0f);
  EXPECT_TRUE(logs.contains(log::Level::warn, "analyzing " + junk->file));
  // A video without a decodable track gives no sound.
  auto video = import_one_file(*store, put_src("v.webm", "not video"));
  EXPECT_FALSE(media_specs_for_file(media(), video->file, MediaType::video).sound);
}

TEST_F(ImportTest, FailedSaveRemovesBothFiles) {
  auto a = import_one_file(*store, put_src("a.wav", testing::wav_bytes(100)));
  auto p = import_one_file(*store, put_src("a.png", "png"));
  MediaSpecs specs{sound_spec_for_file(media(), a->file, 0.8f), visual_spec_for_file(p->file, MediaType::image)};
  // Saving is broken only after both copies are in the media folder, so an empty folder at the end
  // means the failed save removed them.
  break_library_writes();
  auto saved = add_imported_items(*store, new_item_from_media("a", MediaType::image, specs),
                                  attribution_unknown_license("import", ""));
  EXPECT_FALSE(saved);
  EXPECT_TRUE(media_files().empty());
}

// A file under the pack's name is the pack's only with the pack's bytes; any other is replaced
// through the staging folder, unless a card plays it, which keeps it and gives the pack card a
// copy of its own.
TEST_F(ImportTest, StagePackMediaTakesOnlyTheSameBytes) {
  fs::path pack = tmp.path() / "pack";
  fs::create_directories(pack);
  ASSERT_TRUE(store::prepare_import_staging(*store));
  const fs::path staging = store::import_staging_dir(*store);
  for (const char* n : {"same.png", "cut.png", "mine.png"}) qb::testing::write_file(pack / n, "pack bytes");
  // The three names cover the cases in turn: equal bytes, a shorter file that no card names, and a
  // file of other content that a saved card uses.
  qb::testing::write_file(media() / "same.png", "pack bytes");
  qb::testing::write_file(media() / "cut.png", "pack");
  qb::testing::write_file(media() / "mine.png", "streamer's own");
  ASSERT_TRUE(store::store_save_item(*store, card("user", "", "mine.png")));
  struct Case {
    std::string file;
    bool staged;
    bool renamed;
  };
  for (const Case& c : {Case{"same.png", false, false}, Case{"cut.png", true, false}, Case{"mine.png", true, true}}) {
    SCOPED_TRACE(c.file);
    Item card;
    card.visual = visual_spec_for_file(c.file, MediaType::image);
    std::vector<std::string> staged;
    ASSERT_TRUE(stage_pack_media(*store, card, pack, staged));
    // Read after the call, because staging may put a new name into the card. For mine.png the card
    // must follow the renamed copy.
    const std::string name = std::get<visual_source::File>(card.visual->source).file;
    EXPECT_EQ(name != c.file, c.renamed) << name;
    EXPECT_EQ(staged, c.staged ? std::vector<std::string>{name} : std::vector<std::string>{});
    if (c.staged) {
      EXPECT_EQ(qb::testing::read_file(staging / name), "pack bytes");
    }
  }
  EXPECT_EQ(qb::testing::read_file(media() / "mine.png"), "streamer's own");
  EXPECT_EQ(qb::testing::read_file(media() / "cut.png"), "pack") << "replaced only once a card is saved";

  // These names contain a separator, a leading dot or a drive prefix and are refused as names,
  // while nope.mp3 below is a valid name that the pack does not hold.
  for (std::string bad : {"sub/a.png", ".hidden.mp3", "C:a.mp3", "a\\b.mp3"}) {
    Item c;
    c.sound.emplace();
    c.sound->file = bad;
    std::vector<std::string> staged;
    auto r = stage_pack_media(*store, c, pack, staged);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "invalid media file name " + json::describe_string(bad));
  }
  Item missing;
  missing.sound.emplace();
  missing.sound->file = "nope.mp3";
  std::vector<std::string> staged;
  EXPECT_TRUE(
      stage_pack_media(*store, missing, pack, staged).error().display().starts_with("copying pack media nope.mp3: "));
  EXPECT_FALSE(fs::exists(staging / "nope.mp3"));
}

}  // namespace
}  // namespace qb::import
