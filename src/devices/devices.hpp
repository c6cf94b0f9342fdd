#pragma once
// The sound devices the user can pick: listing with the default first and virtual devices
// marked, the configured devices that are gone, and the test tone file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/device_layer.hpp"
#include "error/error.hpp"
#include "status/device_list.hpp"

namespace qb::devices {

// A chosen device's name on the sound server beside the description it was chosen by.
struct ServerName {
  std::string name;
  std::string server;
  bool input;
  bool operator==(const ServerName&) const = default;
};

// The device choices of the settings that the listing judges (`settings_copies::device_settings_of`
// fills it whole: no member has a default).
struct DeviceSettings {
  bool stream_to_device;  // audio.stream is "device"
  std::optional<std::string> stream_device;
  bool monitor;
  std::optional<std::string> monitor_device;
  bool voice_enabled;
  std::optional<std::string> voice_output;
  std::optional<std::string> voice_mic;
  std::vector<ServerName> server_names;  // as saved, from this run or an earlier one
  bool operator==(const DeviceSettings&) const = default;
};

// Loopback and virtual cables by their usual names ("VB-Audio", "BlackHole", "OBS-Monitor").
bool is_virtual_device(std::string_view name);

// Names listed devices bore earlier in the run, each with the name it bears now; a name several
// devices bore is left out (they cannot be told apart).
struct FormerNames {
  std::map<std::string, std::string> outputs, inputs;
  // Each listed device's server name by the name it bears now.
  std::map<std::string, std::string> output_servers, input_servers;
  bool operator==(const FormerNames&) const = default;
};

// Tells the layers the names the saved server names pair with, as names those devices bore
// before: a device chosen in an earlier run, described otherwise now, is found by its server name.
void note_saved_server_names(const std::vector<ServerName>& saved);

// The server names to save for the devices the settings name (a route switched off keeps its
// device): one listed under its name now gets its server name of now, one not listed keeps the
// saved one, a name no setting holds any more is left out. In the order stream, monitor, voice
// output, microphone; each once.
std::vector<ServerName> chosen_server_names(const DeviceSettings& s, const FormerNames& listed);

// The devices of both directions as one listing found them.
struct DeviceLists {
  std::vector<AudioDevice> outputs, inputs;
  bool operator==(const DeviceLists&) const = default;
};

// Outputs and inputs, each with the system default first and each name once. Inputs are only
// asked for when `include_inputs`. A listing that fails in either direction fails as a whole
// ("listing output devices failed: …"): the sound server is away, not every device gone.
// `former` receives the names the listed devices bore earlier.
Result<DeviceLists> enumerate_devices(audio::DeviceLayer& layer, bool include_inputs, FormerNames* former = nullptr);

// Configured device names no listed device of the right direction bears, now or (by `former`)
// earlier in the run, in the order stream, monitor, voice output, microphone; each name once.
std::vector<std::string> find_missing_devices(const std::vector<AudioDevice>& outputs,
                                              const std::vector<AudioDevice>& inputs, const DeviceSettings& s,
                                              const FormerNames& former = {});

// The output devices a card's sound plays on under `s` (stream, voice, monitor; the default
// output for a monitor without a choice), each once, none that `missing` names.
std::vector<std::string> devices_cards_play_on(const std::vector<AudioDevice>& outputs,
                                               const std::vector<std::string>& missing, const DeviceSettings& s);

inline constexpr std::string_view kTestToneFile = "trune-test-tone.wav";

// 880 Hz then 1320 Hz, 0.3 s each, 12 dB below full scale, with 10 ms fades.
std::vector<std::int16_t> test_tone_samples();
// Keeps the tone file in `folder` (rebuilding a damaged one); returns its file name.
Result<std::string> ensure_test_tone(const std::filesystem::path& folder);

}  // namespace qb::devices
