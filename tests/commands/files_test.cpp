/*
 * Checks the commands that write a text file through the save dialog and draw the QR code of a tip
 * address, along with the cleaning of suggested file names. The fake desktop's `save_answer` plays
 * the streamer's choice: unset it is a cancel, otherwise it is the path or file URL picked.
 */
#include <gtest/gtest.h>

#include "commands/command_world.hpp"
#include "commands/save_text.hpp"
#include "server/remote.hpp"
#include "testing/temp.hpp"

namespace qb::commands {
namespace {

// Separators, colons and NUL become dashes, then blanks, leading dots and blanks again are cut,
// once each. ". . x" loses its first dot and the blank after it, and the second dot stays. A name
// with nothing left becomes export.csv.
TEST(SuggestedFileName, CleansWhatThePageSuggests) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c\\d", "a-b-c-d"},
      {"  ..tips.csv ", "tips.csv"},
      {std::string("x\0y", 3), "x-y"},
      {"...", "export.csv"},
      {"   ", "export.csv"},
      {"", "export.csv"},
      {". . x", ". x"},  // one pass: blanks, dots, blanks
      {"my.tips.csv.", "my.tips.csv."},
      {"\u3000report\u00a0", "report"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(suggested_file_name(in), out) << in;
}

TEST(SaveTextFile, WritesTheChosenFileOrAnswersNullOnCancel) {
  testing::CommandWorld w;
  auto cancel = w.call("save_text_file", R"({"defaultName":"../tips.csv","contents":"a,b"})");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.value, "null");
  // "../tips.csv" first becomes "..-tips.csv", then loses its leading dots.
  EXPECT_EQ(w.desktop->calls().back(), "save_dialog:-tips.csv");

  const auto target = w.dir.path() / "out.csv";
  // Longer than the new text, so a write that didn't truncate would leave a tail behind.
  testing::write_file(target, "old content that is longer");
  w.desktop->save_answer = std::optional<std::string>(target.string());
  auto saved = w.call("save_text_file", R"({"defaultName":"tips.csv","contents":"when,amount\n"})");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, json::to_compact(json::Value(target.string())));
  EXPECT_EQ(testing::read_file(target), "when,amount\n");

  // Empty contents are a valid save that empties the file, unlike missing contents, which are
  // refused below.
  ASSERT_TRUE(w.call("save_text_file", R"({"defaultName":"x","contents":""})").ok);
  EXPECT_EQ(testing::read_file(target), "");

  // A dialog may answer with a file URL; its path is percent-decoded, so %20 is a space on disk.
  w.desktop->save_answer = std::optional<std::string>("file://" + w.dir.path().string() + "/with%20space.csv");
  EXPECT_TRUE(w.call("save_text_file", R"({"defaultName":"x","contents":"z"})").ok);
  EXPECT_EQ(testing::read_file(w.dir.path() / "with space.csv"), "z");

  w.desktop->save_answer = std::optional<std::string>(w.dir.path().string());  // a folder
  auto refused = w.call("save_text_file", R"({"defaultName":"x","contents":"z"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.find("directory"), std::string::npos) << refused.value;

  auto bad = w.call("save_text_file", R"({"defaultName":"x"})");
  EXPECT_EQ(
      bad.value,
      R"("invalid args `contents` for command `save_text_file`: command save_text_file missing required key contents")");
}

// A save dialog that closes without ever answering.
class VanishingDialog final : public testing::ForwardingDesktop {
 public:
  using ForwardingDesktop::ForwardingDesktop;
  // The callback is destroyed uncalled when this returns.
  void save_dialog(state::SaveDialogOptions, std::function<void(std::optional<std::string>)>) override {}
};

TEST(SaveTextFile, ADialogThatNeverAnswersFailsTheCommand) {
  testing::CommandWorld w;
  VanishingDialog desktop(*w.desktop);
  // The world's own router is tied to its fake desktop, so this test builds one around the
  // vanishing dialog. The desktop is declared first because the router keeps a pointer to it.
  commands::CommandRouter router{commands::file_commands(), w.runtime, [&] { return w.state; }, &desktop};
  auto a = testing::call(router, "save_text_file", R"({"defaultName":"x.csv","contents":"z"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, R"("command save_text_file ended without an answer")");
}

// The address needs an explicit web scheme, so "example.com" alone is refused.
TEST(TipQr, OnlyWebAddressesInTheirNormalisedForm) {
  testing::CommandWorld w;
  for (const char* bad : {"ftp://x", "", "example.com", "javascript:alert(1)"}) {
    auto a = w.call("tip_qr", std::string(R"({"url":")") + bad + "\"}");
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.value, R"("err.badUrl")") << bad;
  }
  auto a = w.call("tip_qr", R"({"url":"HTTP://EXAMPLE.COM"})");
  ASSERT_TRUE(a.ok) << a.value;
  const std::string svg = server::render_qr_svg("http://example.com/");
  // Without this, two empty drawings would pass the comparison below.
  EXPECT_FALSE(svg.empty());
  EXPECT_EQ(a.value, json::to_compact(json::Value(svg)));
  // The code holds the lowercased address with its added slash; drawing the text as typed gives a
  // different picture.
  EXPECT_NE(a.value, json::to_compact(json::Value(server::render_qr_svg("HTTP://EXAMPLE.COM"))));
}

}  // namespace
}  // namespace qb::commands
