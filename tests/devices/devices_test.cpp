/*
 * Checks the device listing from raw layer entries up to what the app does with them: names sorted
 * and marked, chosen devices reported missing, devices opened ahead, server names kept for saving,
 * and the test tone written. Most tests use a fake layer or plain lists, so each rule is pinned
 * without a sound server. The last two start a private server and repeat the listing there, the
 * final one also playing the tone on a device whose description has changed. FormerNames links the
 * steps: a listing fills it, and the missing check reads it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "audio/audio_thread.hpp"
#include "audio/wav.hpp"
#include "devices/devices.hpp"
#include "fakes/device_layer.hpp"
#include "log/log.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"

namespace qb::devices {
namespace {

using audio::Direction;

// Both lists of a listing that must work.
std::pair<std::vector<AudioDevice>, std::vector<AudioDevice>> both(audio::DeviceLayer& layer, bool inputs,
                                                                   FormerNames* former = nullptr) {
  // gtest evaluates the streamed message only when the check fails, so the error is not read from
  // a good result. A failure is recorded and two empty lists returned, so the caller runs on.
  auto r = enumerate_devices(layer, inputs, former);
  EXPECT_TRUE(r) << r.error().display();
  if (!r) return {};
  return {r->outputs, r->inputs};
}

TEST(Devices, VirtualDevicesByPhraseOrWord) {
  struct Case {
    const char* name;
    bool is_virtual;
  };
  // The words count only when they stand alone, in either case: "OBS-Monitor" matches because the
  // hyphen ends the word, while "Jobs" and "Robson" merely contain "obs", and "Cables" is not
  // "cable".
  for (auto c : std::vector<Case>{{"CABLE Output (VB-Audio Virtual Cable)", true},
                                  {"Voicemod Virtual Audio Device", true},
                                  {"Wave Link Stream", true},
                                  {"BlackHole 2ch", true},
                                  {"Microsoft Teams Audio", true},
                                  {"OBS-Monitor", true},
                                  {"Cable Input", true},
                                  {"VIRTUAL Speakers", true},
                                  {"ВИРТУАЛ virtual", true},
                                  {"Krisp Microphone", true},
                                  {"Cables", false},
                                  {"Jobs Room Mic", false},
                                  {"Robson Speakers", false},
                                  {"Speakers (Realtek)", false},
                                  {"", false}}) {
    EXPECT_EQ(is_virtual_device(c.name), c.is_virtual) << c.name;
  }
}

TEST(Devices, ListsDefaultFirstEachNameOnceAndInputsOnlyWhenAsked) {
  audio::FakeDeviceLayer layer;
  // Two outputs share one name under different ids and one has no name at all, so four entries can
  // give only two rows.
  layer.add("a", "Null Output", Direction::output);
  layer.add("b", "BlackHole_2ch", Direction::output);
  layer.add("c", std::nullopt, Direction::output);
  layer.add("d", "Null Output", Direction::output);
  layer.add("m", "Mic", Direction::input);
  layer.add("n", "Other Mic", Direction::input);
  layer.set_default(Direction::output, "b");
  layer.set_default(Direction::input, "n");

  auto [outs, ins] = both(layer, false);
  // The fields are name, default, virtual. "b" leads as the default though it was added second,
  // "c" gives no row for want of a name, and "d" folds into the row of "a".
  EXPECT_EQ(outs, (std::vector<AudioDevice>{{"BlackHole_2ch", true, true}, {"Null Output", false, false}}));
  EXPECT_TRUE(ins.empty());
  std::size_t calls = layer.list_calls();
  std::tie(outs, ins) = both(layer, true);
  // One call for the outputs and one for the inputs.
  EXPECT_EQ(layer.list_calls(), calls + 2);
  EXPECT_EQ(ins, (std::vector<AudioDevice>{{"Other Mic", true, false}, {"Mic", false, false}}));

  layer.set_default(Direction::output, "d");  // a duplicate name that is the default
  std::tie(outs, ins) = both(layer, false);
  // The row for "Null Output" comes from two entries, and the default is the later one; the mark
  // must reach the shared row even though "a" was met first.
  EXPECT_EQ(outs, (std::vector<AudioDevice>{{"Null Output", true, false}, {"BlackHole_2ch", false, true}}));

  layer.set_default(Direction::output, std::nullopt);
  std::tie(outs, ins) = both(layer, false);
  // With no default the layer's own order stands and no row is marked.
  EXPECT_EQ(outs, (std::vector<AudioDevice>{{"Null Output", false, false}, {"BlackHole_2ch", false, true}}));

  // A failed listing is no listing (an empty one would call every chosen device missing), in
  // either direction: the server gone between the two listings is no "no microphone".
  struct Row {
    std::size_t failing_call;  // of this enumeration: the outputs' listing first, then the inputs'
    const char* told;
  };
  for (const Row& row :
       {Row{1, "listing output devices failed: server gone"}, Row{2, "listing input devices failed: server gone"}}) {
    SCOPED_TRACE(row.told);
    // The layer counts calls over the whole test, so each row measures from here.
    const std::size_t from = layer.list_calls();
    // The hook runs inside a listing and breaks only the chosen one: for the second row the
    // difference is 1 at the outputs, which succeed, and 2 at the inputs, which fail.
    layer.on_list([&layer, &row, from] {
      if (layer.list_calls() - from == row.failing_call) layer.fail_listing("server gone");
    });
    auto failed = enumerate_devices(layer, true);
    layer.on_list(nullptr);
    // If the failure stayed set, the next row's outputs would fail first and give the wrong
    // message.
    layer.fail_listing(std::nullopt);
    ASSERT_FALSE(failed) << failed->inputs.size() << " inputs";
    EXPECT_EQ(failed.error().display(), row.told);
  }
}

TEST(Devices, MissingConfiguredDevices) {
  std::vector<AudioDevice> outs = {{"Speakers", true, false}, {"CABLE Input", false, true}};
  std::vector<AudioDevice> ins = {{"Mic", true, false}};
  // Starts from default settings, so each case states only what it changes.
  auto s = [](auto f) {
    DeviceSettings d{};
    f(d);
    return d;
  };
  struct Case {
    const char* name;
    DeviceSettings settings{};
    std::vector<std::string> missing;
  };
  std::vector<Case> cases = {
      {"nothing configured", {}, {}},
      {"stream device present",
       s([](auto& d) {
         d.stream_to_device = true;
         d.stream_device = "Speakers";
       }),
       {}},
      {"stream device in overlay mode", s([](auto& d) { d.stream_device = "Gone"; }), {}},
      {"stream device gone",
       s([](auto& d) {
         // The same device as in the case above, but now the stream really goes to a device, so
         // its absence counts.
         d.stream_to_device = true;
         d.stream_device = "Gone";
       }),
       {"Gone"}},
      {"case differs",
       s([](auto& d) {
         // Names are compared exactly: "speakers" does not find "Speakers".
         d.monitor = true;
         d.monitor_device = "speakers";
       }),
       {"speakers"}},
      {"empty name",
       s([](auto& d) {
         // An empty name is still a choice and is reported, unlike a monitor device left unset.
         d.monitor = true;
         d.monitor_device = "";
       }),
       {""}},
      {"same name twice",
       s([](auto& d) {
         // Stream and monitor both lack "X", which is reported once.
         d.stream_to_device = true;
         d.stream_device = "X";
         d.monitor = true;
         d.monitor_device = "X";
       }),
       {"X"}},
      {"voice off hides its devices",
       s([](auto& d) {
         d.voice_output = "V";
         d.voice_mic = "M2";
       }),
       {}},
      {"voice on, order kept",
       s([](auto& d) {
         // The result runs monitor, voice output, microphone, whatever order the fields are set in
         // here.
         d.voice_enabled = true;
         d.voice_output = "V";
         d.voice_mic = "Speakers";  // an output's name is no microphone
         d.monitor = true;
         d.monitor_device = "Mon";
       }),
       {"Mon", "V", "Speakers"}},
      {"mic present",
       s([](auto& d) {
         d.voice_enabled = true;
         d.voice_mic = "Mic";
       }),
       {}},
  };
  for (auto& c : cases) EXPECT_EQ(find_missing_devices(outs, ins, c.settings), c.missing) << c.name;
}

TEST(Devices, TheDevicesCardsPlayOnAreOpenedAhead) {
  const std::vector<AudioDevice> outs = {{"Speakers", true, false}, {"CABLE Input", false, true}};
  DeviceSettings all{};
  all.stream_to_device = true;
  all.stream_device = "CABLE Input";
  all.voice_enabled = true;
  all.voice_output = "Voice";
  // No monitor device is named, which stands for the default output, here "Speakers".
  all.monitor = true;
  DeviceSettings overlay = all;
  // The stream's device stays named but is no longer played on, so the monitor alone brings "CABLE
  // Input" into the list.
  overlay.stream_to_device = false;
  overlay.voice_enabled = false;
  overlay.monitor_device = "CABLE Input";
  struct Case {
    const char* name;
    DeviceSettings settings{};
    std::vector<AudioDevice> outputs;
    std::vector<std::string> missing;
    std::vector<std::string> open;
  };
  // "Voice" is in no outputs list and is still opened unless the missing list names it: that list
  // alone rules a named device out. The outputs serve to find the default for the unnamed monitor,
  // so without a default the monitor adds nothing.
  const Case cases[] = {
      {"nothing on a device", {}, outs, {}, {}},
      {"stream, voice, then the default as monitor", all, outs, {}, {"CABLE Input", "Voice", "Speakers"}},
      {"a missing device is not opened", all, outs, {"Voice"}, {"CABLE Input", "Speakers"}},
      {"no default output: no monitor", all, {{"CABLE Input", false, true}}, {}, {"CABLE Input", "Voice"}},
      {"the monitor alone, on the stream's device once", overlay, outs, {}, {"CABLE Input"}},
  };
  for (const auto& c : cases) EXPECT_EQ(devices_cards_play_on(c.outputs, c.missing, c.settings), c.open) << c.name;
}

TEST(Devices, TestToneFile) {
  testing::TempDir dir;
  auto name = ensure_test_tone(dir.path());
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_EQ(*name, "trune-test-tone.wav");
  auto path = dir / *name;
  std::string bytes = testing::read_file(path);
  // A 44-byte header and 52,920 bytes of data: 26,460 samples of two bytes, which is 0.6 s at
  // 44,100 Hz.
  ASSERT_EQ(bytes.size(), 52'964u);
  // Each byte goes through unsigned char first; where char is signed, a byte of 0x80 or more would
  // otherwise extend its sign over the higher bytes.
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  // The RIFF size leaves out its own eight leading bytes: 52,964 - 8.
  EXPECT_EQ(le32(4), 52'956u);
  EXPECT_EQ(le32(24), 44'100u);
  // Bytes per second are twice the sample rate, as for one channel of 16-bit samples.
  EXPECT_EQ(le32(28), 88'200u);
  EXPECT_EQ(le32(40), 52'920u);

  auto samples = test_tone_samples();
  // Each half is 13,230 samples, or 0.3 s: 880 Hz first, then 1320 Hz.
  std::vector<float> first(samples.begin(), samples.begin() + 13'230), second(samples.begin() + 13'230, samples.end());
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[13'230], 0);
  EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 8230);
  // The level may lie between about 7,833 and 8,133, slightly under the peak of 8,230.
  EXPECT_NEAR(testing::tone_amplitude(first, 44100, 880), 8230 * 0.97, 150);
  EXPECT_LT(testing::tone_amplitude(first, 44100, 1320), 100);
  EXPECT_NEAR(testing::tone_amplitude(second, 44100, 1320), 8230 * 0.97, 150);

  // a present file is kept; a deleted one comes back byte for byte; a damaged one is rebuilt
  auto before = std::filesystem::last_write_time(path);
  ASSERT_TRUE(ensure_test_tone(dir.path()));
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  std::filesystem::remove(path);
  ASSERT_TRUE(ensure_test_tone(dir.path()));
  EXPECT_EQ(testing::read_file(path), bytes);
  // Four bytes are no complete WAV, so finding a file of the right name is not enough to keep it.
  testing::write_file(path, "RIFF");
  ASSERT_TRUE(ensure_test_tone(dir.path()));
  EXPECT_EQ(testing::read_file(path), bytes);
}

TEST(Devices, TestToneWriteFailure) {
  testing::TempDir dir;
  auto r = ensure_test_tone(dir / "no-such-folder");
  ASSERT_FALSE(r);
  // Searching backwards from position 0 makes this a prefix test, leaving the reason that follows
  // the path open.
  EXPECT_EQ(r.error().message().rfind("writing " + (dir / "no-such-folder" / "trune-test-tone.wav").string(), 0), 0u);
}

// The server names to save: a device listed under its chosen name now gives its server name of
// now, one not listed keeps the saved one, a name no setting holds is dropped, each name once.
TEST(Devices, ServerNamesOfTheChosenDevices) {
  DeviceSettings s{};
  s.stream_device = "Cable";  // the stream goes to the overlay: the choice is kept all the same
  s.monitor_device = "Cable";
  // Output and microphone share a name, so only the flag, true for an input, tells their two saved
  // entries apart.
  s.voice_output = "Headset";
  s.voice_mic = "Headset";
  s.server_names = {{"Cable", "old_cable", false},
                    {"Headset", "usb_out", false},
                    {"Gone", "gone", false},
                    {"Headset", "usb_in", true}};
  FormerNames listed;
  // "Headset" is not listed and keeps what was saved; "Speakers" is listed but chosen by no
  // setting, so it must not be added.
  listed.output_servers = {{"Cable", "new_cable"}, {"Speakers", "spk"}};
  EXPECT_EQ(chosen_server_names(s, listed),
            (std::vector<ServerName>{
                {"Cable", "new_cable", false}, {"Headset", "usb_out", false}, {"Headset", "usb_in", true}}));
  // With no microphone chosen the input entry goes, and the input now listed as "Headset" must not
  // alter the output entry of that name.
  s.voice_mic.reset();
  listed.input_servers = {{"Headset", "usb_in_2"}};
  EXPECT_EQ(chosen_server_names(s, listed),
            (std::vector<ServerName>{{"Cable", "new_cable", false}, {"Headset", "usb_out", false}}));
}

TEST(Devices, ListsARealSoundServer) {
  if (!testing::PulseServer::available())
    FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  ASSERT_TRUE(pulse.load_null_sink("null_out", "Null Output"));
  ASSERT_TRUE(pulse.load_null_sink("blackhole", "BlackHole_2ch"));
  ASSERT_TRUE(pulse.load_sine_source("sine_mic", 440));
  ASSERT_TRUE(pulse.set_default_sink("blackhole"));
  ASSERT_TRUE(pulse.set_default_source("sine_mic"));
  auto layer = audio::make_pulse_layer();
  auto [outs, ins] = both(*layer, true);
  EXPECT_EQ(outs, (std::vector<AudioDevice>{{"BlackHole_2ch", true, true}, {"Null Output", false, false}}));
  ASSERT_EQ(ins.size(), 1u);  // the sinks' monitors are no microphones
  EXPECT_TRUE(ins[0].is_default);
  // No description was passed when the source was loaded, so only the frequency is looked for in
  // its name.
  EXPECT_NE(ins[0].name.find("440"), std::string::npos) << ins[0].name;
}

// A sound server that describes a device anew (here its sink loaded again without the
// description, which PulseAudio then calls "Null Output" and pipewire-pulse by its name and
// class) keeps the device a setting chose: not missing, and played on.
TEST(Devices, RealSoundServerDescribesADeviceAnew) {
  if (!testing::PulseServer::available())
    FAIL() << testing::PulseServer::kind() << " is not installed (scripts/setup installs it)";
  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  auto module = pulse.load_null_sink("chosen_out", "Chosen Out");
  ASSERT_TRUE(module);
  ASSERT_TRUE(pulse.load_null_sink("other_out", "Other Out"));
  auto layer = audio::make_pulse_layer();
  DeviceSettings s{};
  s.stream_to_device = true;
  s.stream_device = "Chosen Out";
  FormerNames former;
  // This listing must come before the sink is unloaded: it records which server name "Chosen Out"
  // belongs to, and nothing could link the new description to it otherwise.
  auto [outs, ins] = both(*layer, false, &former);
  ASSERT_TRUE(find_missing_devices(outs, ins, s, former).empty());

  ASSERT_TRUE(pulse.unload(*module));
  // The server name stays the same and only the description is left out, so the server name is
  // what ties the two sinks together.
  ASSERT_TRUE(pulse.pactl("load-module module-null-sink sink_name=chosen_out"));
  std::tie(outs, ins) = both(*layer, false, &former);
  ASSERT_EQ(outs.size(), 2u);
  // Guards the next check, which would prove nothing if a plain match on the description still
  // worked.
  EXPECT_TRUE(outs[0].name != "Chosen Out" && outs[1].name != "Chosen Out") << outs[0].name << ", " << outs[1].name;
  EXPECT_TRUE(find_missing_devices(outs, ins, s, former).empty()) << "found under the name it bore";
  // The remembered names must not hide a device that was never listed.
  s.monitor = true;
  s.monitor_device = "Never Here";
  EXPECT_EQ(find_missing_devices(outs, ins, s, former), std::vector<std::string>{"Never Here"});

  testing::TempDir dir;
  auto tone = ensure_test_tone(dir.path());
  ASSERT_TRUE(tone);
  auto tx = audio::spawn_audio_thread({layer, std::chrono::milliseconds(50), std::chrono::milliseconds(2000)});
  // Recording has to be running before the play starts, or the beginning of the tone could be
  // lost. It is taken by server name, so it listens to the reloaded sink.
  auto rec = pulse.record("chosen_out");
  ASSERT_TRUE(rec->wait_started());
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  audio::PlayRequest r;
  r.path = dir.path() / *tone;
  // The request carries the old description and no FormerNames, so the audio side has to resolve
  // the name itself.
  r.device = "Chosen Out";
  // The flag is set under the mutex the waiter holds while testing it, so the end cannot slip in
  // between its test and its sleep.
  r.on_end = [&] {
    std::lock_guard g(mu);
    ended = true;
    cv.notify_all();
  };
  auto played = audio::play_on_audio_thread(tx, std::move(r));
  ASSERT_TRUE(played) << played.error().display();
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return ended; }));
  }
  // Listens for 880 Hz, the pitch of the tone's first half.
  EXPECT_GT(testing::tone_peak(rec->stop(), 48000, 880), 0.05);
}

}  // namespace
}  // namespace qb::devices
