/*
 * Turns the audio layer's raw device list into lists of names to pick from and holds them against
 * the devices the settings name. enumerate_devices comes first: its lists and former names feed
 * find_missing_devices, whose result feeds devices_cards_play_on, and chosen_server_names picks
 * from the same former names what to save. note_saved_server_names goes the other way and hands
 * saved pairs to the audio layer, so it belongs before a listing that should know them. Settings
 * and listed devices are matched by name. The test tone stands apart from all this.
 */
#include "devices/devices.hpp"

#include <algorithm>
#include <cmath>

#include "audio/wav.hpp"
#include "text/text.hpp"

namespace qb::devices {

// Looks for the long phrases anywhere in the lowercased name, but for the short words only as
// whole words, because they also occur inside others: "OBS-Monitor" matches through "obs", while
// "Jobs Headset" yields the word "jobs" and does not.
bool is_virtual_device(std::string_view name) {
  std::string lower = text::to_lower(name);
  static constexpr std::string_view phrases[] = {"blackhole", "loopback",  "vb-audio", "vb-cable", "soundflower",
                                                 "voicemod",  "wave link", "virtual",  "krisp"};
  for (auto p : phrases)
    if (lower.find(p) != std::string::npos) return true;
  std::string word;
  auto is_word = [](const std::string& w) { return w == "teams" || w == "cable" || w == "obs"; };
  for (std::size_t i = 0; i < lower.size();) {
    // next_scalar moves i past one character, which may take several bytes; the old position lets
    // all of them be appended.
    std::size_t at = i;
    char32_t c = text::next_scalar(lower, i);
    if (text::is_alphabetic(c) || text::is_numeric(c)) {
      word.append(lower, at, i - at);
    } else {
      if (is_word(word)) return true;
      word.clear();
    }
  }
  // A name that ends in a word has no separator after it, so "USB Cable" is decided here.
  return is_word(word);
}

namespace {

// Lists one direction. The two maps are filled only when given; devices without a name or without
// this direction are passed over.
Result<std::vector<AudioDevice>> list_direction(audio::DeviceLayer& layer, audio::Direction d,
                                                std::map<std::string, std::string>* former,
                                                std::map<std::string, std::string>* servers) {
  std::optional<std::string> default_name;
  // When no default can be found, no device is marked and the list keeps the layer's order.
  if (auto def = layer.default_device(d)) default_name = def->name;
  std::vector<AudioDevice> out;
  auto all = layer.devices();
  if (!all)
    return fail(all.error().context(d == audio::Direction::output ? "listing output devices failed"
                                                                  : "listing input devices failed"));
  if (former) {
    std::map<std::string, std::string> found;
    for (const auto& dev : *all) {
      if (!(d == audio::Direction::output ? dev.output : dev.input) || !dev.name) continue;
      // An earlier name is kept only if the lookup leads from it to a device that is now called
      // something else. The lookup searches the whole listing, so a name met at two devices gives
      // the same result both times and emplace loses nothing.
      for (const auto& earlier : dev.former_names)
        if (const auto* now = audio::find_device(*all, earlier, d); now && now->name && *now->name != earlier)
          found.emplace(earlier, *now->name);
    }
    *former = std::move(found);
  }
  // emplace keeps the first id for a name that two devices share, which matches the loop below,
  // where the first of them is listed.
  if (servers)
    for (const auto& dev : *all)
      if ((d == audio::Direction::output ? dev.output : dev.input) && dev.name) servers->emplace(*dev.name, dev.id);
  for (const auto& dev : *all) {
    if (!(d == audio::Direction::output ? dev.output : dev.input) || !dev.name) continue;
    const std::string& name = *dev.name;
    if (std::any_of(out.begin(), out.end(), [&](const AudioDevice& a) { return a.name == name; })) continue;
    AudioDevice a{name, default_name && *default_name == name, is_virtual_device(name)};
    // Names in the list are unique, so at most one entry is the default and it ends up at index 0.
    // devices_cards_play_on relies on that.
    if (a.is_default) out.insert(out.begin(), std::move(a));
    else out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

Result<DeviceLists> enumerate_devices(audio::DeviceLayer& layer, bool include_inputs, FormerNames* former) {
  // Cleared first, so a listing that fails on the outputs does not leave names from an earlier
  // one.
  if (former) *former = {};
  DeviceLists lists;
  auto outputs = list_direction(layer, audio::Direction::output, former ? &former->outputs : nullptr,
                                former ? &former->output_servers : nullptr);
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  lists.outputs = std::move(*outputs);
  // When inputs are not asked for, their list stays empty. Given that list with voice on,
  // find_missing_devices would count a chosen microphone as missing.
  if (include_inputs) {
    auto inputs = list_direction(layer, audio::Direction::input, former ? &former->inputs : nullptr,
                                 former ? &former->input_servers : nullptr);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    lists.inputs = std::move(*inputs);
  }
  return lists;
}

std::vector<std::string> find_missing_devices(const std::vector<AudioDevice>& outputs,
                                              const std::vector<AudioDevice>& inputs, const DeviceSettings& s,
                                              const FormerNames& former) {
  std::vector<std::string> missing;
  auto check = [&](bool wanted, const std::optional<std::string>& name, const std::vector<AudioDevice>& list,
                   const std::map<std::string, std::string>& renamed) {
    // A route that is off or has no chosen device cannot miss one.
    if (!wanted || !name) return;
    auto bears = [&](const std::string& n) {
      return std::any_of(list.begin(), list.end(), [&](const AudioDevice& a) { return a.name == n; });
    };
    if (bears(*name)) return;
    // The new name must be listed as well. With "Speakers" saved and former names leading to "Desk
    // Speakers", the device counts as present if "Desk Speakers" is in the list.
    if (auto it = renamed.find(*name); it != renamed.end() && bears(it->second)) return;
    if (std::find(missing.begin(), missing.end(), *name) == missing.end()) missing.push_back(*name);
  };
  check(s.stream_to_device, s.stream_device, outputs, former.outputs);
  check(s.monitor, s.monitor_device, outputs, former.outputs);
  check(s.voice_enabled, s.voice_output, outputs, former.outputs);
  check(s.voice_enabled, s.voice_mic, inputs, former.inputs);
  return missing;
}

std::vector<std::string> devices_cards_play_on(const std::vector<AudioDevice>& outputs,
                                               const std::vector<std::string>& missing, const DeviceSettings& s) {
  std::vector<std::string> out;
  // Names go in as the settings hold them, so a renamed device appears under its saved name.
  auto add = [&](const std::optional<std::string>& name) {
    if (name && std::find(missing.begin(), missing.end(), *name) == missing.end() &&
        std::find(out.begin(), out.end(), *name) == out.end())
      out.push_back(*name);
  };
  if (s.stream_to_device) add(s.stream_device);
  if (s.voice_enabled) add(s.voice_output);
  if (s.monitor) {
    auto name = s.monitor_device;
    // Only the front entry can be the default. If it is not marked, the name stays empty and add()
    // skips it.
    if (!name && !outputs.empty() && outputs.front().is_default) name = outputs.front().name;
    add(name);
  }
  return out;
}

void note_saved_server_names(const std::vector<ServerName>& saved) {
  for (const auto& n : saved)
    audio::note_former_name(n.input ? audio::Direction::input : audio::Direction::output, n.server, n.name);
}

std::vector<ServerName> chosen_server_names(const DeviceSettings& s, const FormerNames& listed) {
  std::vector<ServerName> out;
  auto add = [&](const std::optional<std::string>& name, bool input) {
    if (!name) return;
    // Name and direction together make an entry unique: one name used as output and as microphone
    // gives two.
    if (std::any_of(out.begin(), out.end(), [&](const ServerName& n) { return n.name == *name && n.input == input; }))
      return;
    const auto& now = input ? listed.input_servers : listed.output_servers;
    // The present listing wins over the saved pair, so a changed server name is replaced. A device
    // found in neither gets no entry.
    if (auto it = now.find(*name); it != now.end())
      return out.push_back(ServerName{.name = *name, .server = it->second, .input = input});
    for (const auto& saved : s.server_names)
      if (saved.name == *name && saved.input == input) return out.push_back(saved);
  };
  add(s.stream_device, false);
  add(s.monitor_device, false);
  add(s.voice_output, false);
  add(s.voice_mic, true);
  return out;
}

std::vector<std::int16_t> test_tone_samples() {
  // 0.3 s at 44,100 samples a second. Two tones make 26,460 samples in one channel.
  constexpr int kTone = 13'230;
  std::vector<std::int16_t> out;
  out.reserve(2 * kTone);
  // The frequencies as radians per second: 880 times 2 pi is about 5529.203.
  for (float w : {5529.203f, 8293.805f}) {
    for (int i = 0; i < kTone; ++i) {
      // The distance to the nearer end of the tone sets the volume: 0 at i = 0, full from i = 441
      // (10 ms) and back to 0 at i = 13,229. Both tones thus start and end in silence, which
      // avoids a click where they meet.
      float e = std::min(static_cast<float>(std::min(i, kTone - 1 - i)) / 441.0f, 1.0f) * 8230.698f;
      float angle = static_cast<float>(i) * w / 44100.0f;
      // Converting a float outside the 16-bit range would be undefined. The peak of about 8231
      // stays well inside, so the clamp matters only if the level is raised.
      float s = std::clamp(std::sin(angle) * e, -32768.0f, 32767.0f);
      out.push_back(static_cast<std::int16_t>(s));
    }
  }
  return out;
}

// Hands over the generator, not finished samples, and returns the bare file name, so a caller that
// needs the full path must add the folder again.
Result<std::string> ensure_test_tone(const std::filesystem::path& folder) {
  auto n = audio::ensure_wav(folder / kTestToneFile, test_tone_samples);
  if (!n) return fail(n.error());
  return std::string(kTestToneFile);
}

}  // namespace qb::devices
