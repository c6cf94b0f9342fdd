/*
 * Checks how voice lists are parsed, written as JSON, searched by language and cached. The parsing
 * and search tests run on plain data, the cache test holds its lister at a gate to control when a
 * listing ends, and the last test needs espeak-ng with its American English voice.
 */
#include "tts/voices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace qb::tts {
namespace {

TEST(ParseVoiceList, SkipsMalformedLinesSortsAndDeduplicates) {
  // A carriage return or a further tab after the language is tolerated. Lines without a tab, name
  // or language are dropped, as are "en_GB" and "dé". The rest is sorted by language, then name.
  auto voices =
      parse_voice_list("B\ten-US\r\nA\ten-US\nA\ten-US\nX\tde-DE\nY\ten_GB\nZ\n\tfr\nE\t\nU\tdé\nT\ten-GB\t\n");
  EXPECT_EQ(voices, (std::vector<VoiceEntry>{{"X", "de-DE"}, {"T", "en-GB"}, {"A", "en-US"}, {"B", "en-US"}}));
  EXPECT_EQ(voices_to_json({{"A \"q\"", "en-US"}}), R"([{"name":"A \"q\"","language":"en-US"}])");
  EXPECT_EQ(voices_to_json({}), "[]");
}

TEST(FindVoice, ExactLanguageThenPrimaryLanguage) {
  std::vector<VoiceEntry> english{{"Brit", "en-GB"}, {"Yank", "en-US"}};
  std::vector<VoiceEntry> norsk{{"Nora", "no-NO"}, {"Olav", "no"}};
  std::vector<VoiceEntry> bokmal{{"Berit", "nb-NO"}};
  struct Case {
    const std::vector<VoiceEntry>* voices;
    const char* code;
    std::optional<std::string> want;
  };
  // "en" takes the first English voice in list order. "nb" falls back to a "no" voice, but "no"
  // does not fall back to "nb".
  const Case cases[] = {
      {&english, "EN-us", "Yank"}, {&english, "en", "Brit"}, {&english, "pt", std::nullopt},
      {&norsk, "nb", "Nora"},      {&bokmal, "nb", "Berit"}, {&bokmal, "no", std::nullopt},
      {&norsk, "NO-no", "Nora"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_voice(*c.voices, c.code), c.want) << c.code;
}

TEST(DefaultVoiceCache, OneListingForConcurrentCallersAndNoneKeptAfterAFailure) {
  std::atomic<int> listings{0};
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  DefaultVoiceCache cache([&]() -> Result<std::vector<VoiceEntry>> {
    // Counted before the wait, so the test can tell that the first listing is under way.
    int n = ++listings;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
    if (n == 1) return fail("listing voices failed: nope");
    return std::vector<VoiceEntry>{{"V", "en"}};
  });
  auto first = std::async(std::launch::async, [&] { return cache.get(); });
  while (listings.load() == 0) std::this_thread::yield();
  {
    std::lock_guard g(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(first.get());

  // The failure was not kept: the next callers list again, once between them.
  auto a = std::async(std::launch::async, [&] { return cache.get(); });
  // Whether the two calls overlap or follow each other, they add one listing, making two.
  auto b = std::async(std::launch::async, [&] { return cache.get(); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  EXPECT_EQ(listings.load(), 2);
  EXPECT_EQ(cache.get()->at(0).name, "V");
  EXPECT_EQ(listings.load(), 2);
}

TEST(ListInstalledVoices, ReadsTheSpeechEnginesVoices) {
  auto voices = list_installed_voices();
  ASSERT_TRUE(voices) << voices.error().display();
  auto us = std::find(voices->begin(), voices->end(), VoiceEntry{"English (America)", "en-us"});
  EXPECT_NE(us, voices->end());
  EXPECT_EQ(find_voice(*voices, "en-US"), "English (America)");
}

}  // namespace
}  // namespace qb::tts
