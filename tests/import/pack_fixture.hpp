#pragma once
// A packs folder written by the test: a catalogue, card files and pack media.

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "store/item/item_json.hpp"

namespace qb::import::testing {

class PackTest : public ImportTest {
 protected:
  fs::path packs() const { return tmp.path() / "packs"; }

  void SetUp() override {
    ImportTest::SetUp();
    fs::create_directories(packs() / "media");
  }

  // A pack card with a sound file in the pack media (created) and an optional picture.
  Item pack_card(const std::string& id, const std::string& sound, const std::string& picture = "") {
    Item c;
    c.id = id;
    c.name = id;
    c.sound.emplace();
    c.sound->file = sound;
    c.license = LicenseInfo{"pack", "", "own", ""};
    media_in_pack(sound);
    if (!picture.empty()) {
      c.visual.emplace();
      c.visual->source = visual_source::File{picture, MediaKind::Image};
      media_in_pack(picture);
    }
    return c;
  }
  void media_in_pack(const std::string& name, const std::string& bytes = "pack media") {
    qb::testing::write_file(packs() / "media" / name, bytes);
  }
  void write_cards(const std::string& id, const std::vector<Item>& cards) {
    std::string out;
    write_items_json(cards, out);
    qb::testing::write_file(packs() / (id + ".json"), out);
  }
  // A catalogue entry listing the cards as memes.
  static std::string entry(const std::string& id, const std::vector<Item>& cards) {
    std::string memes;
    for (const auto& c : cards) {
      if (!memes.empty()) memes += ",";
      memes +=
          R"({"itemId":")" + c.id + R"(","name":"n","emoji":"e","file":")" + (c.sound ? c.sound->file : "") + R"("})";
    }
    return R"({"id":")" + id + R"(","name":"N","nameEn":"N","emoji":"E","languages":[],"description":"d","memes":[)" +
           memes + "]}";
  }
  void write_index(const std::vector<std::string>& entries) {
    std::string out = "[";
    for (const auto& e : entries) out += (out.size() > 1 ? "," : "") + e;
    qb::testing::write_file(packs() / "index.json", out + "]");
  }
  // One pack in the catalogue with its card file.
  void one_pack(const std::string& id, const std::vector<Item>& cards) {
    write_cards(id, cards);
    write_index({entry(id, cards)});
  }
};

}  // namespace qb::import::testing
