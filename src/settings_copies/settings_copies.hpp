#pragma once
// What the server, the device watcher and the voice thread each follow of the saved settings,
// copied from one `Settings` value in one place, which the app and the tests both call. Each of
// those records has no member default and is filled whole here by one designated initializer, so
// a member added to one of them fails the build here until it is given its setting.

#include "devices/devices.hpp"
#include "server/ports.hpp"
#include "voice/voice.hpp"

namespace qb {
struct Settings;
}

namespace qb::settings_copies {

server::ServerConfig server_config_of(const Settings& settings);
devices::DeviceSettings device_settings_of(const Settings& settings);
voice::VoiceSettings voice_settings_of(const Settings& settings);

// The server's copy of a fresh settings record: the stage a config made before the settings are
// read still sends whole.
server::ServerConfig fresh_server_config();

}  // namespace qb::settings_copies
