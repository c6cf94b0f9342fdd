#pragma once
// The sound devices the user can pick: listing with the default first and virtual devices
// marked, the configured devices that are gone, and the test tone file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/device_layer.hpp"
#include "error/error.hpp"
#include "status/device_list.hpp"

namespace qb::devices {

// The device choices of the settings that the listing judges.
struct DeviceSettings {
  bool stream_to_device = false;  // audio.stream is "device"
  std::optional<std::string> stream_device;
  bool monitor = false;
  std::optional<std::string> monitor_device;
  bool voice_enabled = false;
  std::optional<std::string> voice_output;
  std::optional<std::string> voice_mic;
  bool operator==(const DeviceSettings&) const = default;
};

// Loopback and virtual cables by their usual names ("VB-Audio", "BlackHole", "OBS-Monitor").
bool is_virtual_device(std::string_view name);

// Outputs and inputs, each with the system default first and each name once. Inputs are only
// asked for when `include_inputs`. A failed listing gives an empty list and is logged, or, when
// `failure` is given, stored there for the caller to report.
std::pair<std::vector<AudioDevice>, std::vector<AudioDevice>> enumerate_devices(
    audio::DeviceLayer& layer, bool include_inputs, std::optional<std::string>* failure = nullptr);

// Configured device names no listed device of the right direction bears, in the order stream,
// monitor, voice output, microphone; each name once.
std::vector<std::string> find_missing_devices(const std::vector<AudioDevice>& outputs,
                                              const std::vector<AudioDevice>& inputs, const DeviceSettings& s);

inline constexpr std::string_view kTestToneFile = "trune-test-tone.wav";

// 880 Hz then 1320 Hz, 0.3 s each, 12 dB below full scale, with 10 ms fades.
std::vector<std::int16_t> test_tone_samples();
// Keeps the tone file in `folder` (rebuilding a damaged one); returns its file name.
Result<std::string> ensure_test_tone(const std::filesystem::path& folder);

}  // namespace qb::devices
