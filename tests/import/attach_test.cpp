// Attaching a media file to a saved card.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "import/attach.hpp"
#include "import/media.hpp"
#include "store/data/store.hpp"

namespace qb::import {
namespace {

using testing::wav_bytes;
namespace fs = std::filesystem;

// Files already owned by a card are written straight into the media folder with media_file, while
// the file being attached comes from put_src. Tests then compare the saved card with what is left
// in the folder.
class AttachTest : public testing::ImportTest {
 protected:
  // A media file already in the folder, under its own name.
  std::string media_file(const std::string& name, const std::string& bytes = "x") {
    qb::testing::write_file(media() / name, bytes);
    return name;
  }
  Item save(Item card) { return *store::store_save_item(*store, std::move(card)); }
  Item attach(const std::string& id, const fs::path& path) {
    // A failure is recorded and an empty Item returned, so a test that needs a part of the result
    // asserts it first.
    auto r = attach_file_to_item(*store, id, path);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Item{};
  }
  bool in_media(const std::string& name) const { return fs::exists(media() / name); }
};

// Volume is a setting of the card, but trims belong to the old recording: a cut from 100 to 900 ms
// would make no sense on a new sound of 250 ms.
TEST_F(AttachTest, SoundKeepsVolumeDropsTrimsAndDeletesTheOldFile) {
  Item c = card("c", media_file("old.wav"));
  c.sound->volume = 0.5f;
  c.sound->start_ms = 100;
  c.sound->end_ms = 900;
  save(c);
  Item out = attach("c", put_src("new.wav", wav_bytes(250)));
  ASSERT_TRUE(out.sound);
  EXPECT_FLOAT_EQ(out.sound->volume, 0.5f);
  EXPECT_EQ(out.sound->start_ms, 0u);
  EXPECT_FALSE(out.sound->end_ms);
  EXPECT_EQ(out.sound->duration_ms, 250u);
  EXPECT_FALSE(in_media("old.wav"));
  EXPECT_EQ(store::store_get_item(*store, "c")->sound->file, out.sound->file);

  save(card("bare"));
  // With no earlier sound to take a volume from, the new one starts at 0.8.
  EXPECT_FLOAT_EQ(attach("bare", put_src("x.wav", wav_bytes(100))).sound->volume, 0.8f);
}

// Sound and visual name the same clip.webm. Once the picture replaces the video, the sound goes
// with it, and nothing refers to the file any more.
TEST_F(AttachTest, PictureReplacingAVideoWhoseTrackWasTheSound) {
  Item c = card("v", media_file("clip.webm"));
  c.visual = visual_spec_for_file("clip.webm", MediaType::video);
  c.visual->position = "center";
  // Cleared so the check below shows that attaching a picture adds no key of its own.
  c.visual->chroma_key.reset();
  save(c);
  Item out = attach("v", put_src("pic.png", "p"));
  EXPECT_FALSE(out.sound);
  ASSERT_TRUE(out.visual);
  EXPECT_EQ(out.visual->position, "center");
  EXPECT_FALSE(out.visual->chroma_key);
  EXPECT_EQ(std::get<visual_source::File>(out.visual->source).kind, MediaKind::Image);
  EXPECT_FALSE(in_media("clip.webm"));
}

// The sound has its own file here, so replacing the picture deletes only pic.png.
TEST_F(AttachTest, VideoKeepsASeparateSoundAndGainsTheChromaKey) {
  Item c = card("s", media_file("own.wav"), media_file("pic.png"));
  save(c);
  Item out = attach("s", put_src("clip.webm", "not really a video"));
  EXPECT_EQ(out.sound->file, "own.wav");
  EXPECT_TRUE(out.visual->chroma_key);
  EXPECT_FALSE(in_media("pic.png"));
  EXPECT_TRUE(in_media("own.wav"));
}

TEST_F(AttachTest, PresetVisualKeepsItsPlacement) {
  // The visual is a default one with no media file behind it, so attaching must change its source
  // and leave x alone.
  Item c = card("p");
  c.visual.emplace();
  c.visual->x = 0.25f;
  save(c);
  Item out = attach("p", put_src("a.gif", "g"));
  EXPECT_EQ(out.visual->x, 0.25f);
  EXPECT_TRUE(std::holds_alternative<visual_source::File>(out.visual->source));
}

TEST_F(AttachTest, SharedAndUndoHeldFilesStay) {
  save(card("a", media_file("shared.wav")));
  save(card("b", "shared.wav"));
  attach("a", put_src("n1.wav", wav_bytes(100)));
  // Card b still names the file, so replacing it on card a must not delete it.
  EXPECT_TRUE(in_media("shared.wav"));

  // The other card goes into an undo batch: undoing must bring it back with its sound.
  ASSERT_TRUE(store::store_delete_items(*store, {"b"}));
  Item a2 = card("a2", media_file("held.wav"));
  save(a2);
  Item b2 = card("b2", "held.wav");
  save(b2);
  auto batch = store::store_delete_items(*store, {"b2"});
  // No live card but a2 names held.wav at this point. The batch from deleting b2 is what keeps the
  // file, so the attach must come between the delete and the restore.
  attach("a2", put_src("n2.wav", wav_bytes(100)));
  EXPECT_TRUE(in_media("held.wav"));
  ASSERT_TRUE(store::store_restore_items(*store, *batch->batch));
  EXPECT_EQ(store::store_get_item(*store, "b2")->sound->file, "held.wav");
}

TEST_F(AttachTest, Failures) {
  EXPECT_EQ(attach_file_to_item(*store, "nope", put_src("a.wav", "x")).error().display(), "unknown item nope");
  save(card("c", media_file("keep.wav")));
  // 60 MB is over the 50 MB limit, and the type is a supported one, so size alone causes the
  // refusal.
  auto big = attach_file_to_item(*store, "c", sized_src("big.webm", 60 * 1024 * 1024));
  EXPECT_EQ(big.error().display(), "File is larger than 50 MB");
  EXPECT_EQ(attach_file_to_item(*store, "c", put_src("x.zip", "z")).error().display(), "Unsupported file type .zip");
  // A sound that does not decode leaves the card's own sound in place.
  EXPECT_EQ(attach_file_to_item(*store, "c", put_src("broken.mp3", "text")).error().message(), kNotSound);
  EXPECT_EQ(store::store_get_item(*store, "c")->sound->file, "keep.wav");
  // The exact set shows that none of the refused files left a copy behind.
  EXPECT_EQ(media_files(), (std::set<std::string>{"keep.wav"}));

  // Kept last, as saves fail from here on. The sound itself is valid, so this attach fails at the
  // write: n.wav must leave nothing in the folder, and keep.wav must stay because the stored card
  // still names it.
  break_library_writes();
  EXPECT_FALSE(attach_file_to_item(*store, "c", put_src("n.wav", wav_bytes(100))));
  EXPECT_EQ(media_files(), (std::set<std::string>{"keep.wav"}));
}

}  // namespace
}  // namespace qb::import
