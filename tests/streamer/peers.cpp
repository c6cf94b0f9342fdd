// The real peers of the whole-app suite, for a test written in JavaScript: a private sound
// server (PulseAudio, or PipeWire when QB_TEST_SOUND_SERVER is "pipewire") with the streamer's
// devices, and Debian's OBS Studio under an X server of its own. It prints JSON lines on its
// standard output and takes one command a line on its standard input; at the end of its input
// everything it started is stopped.
//
//   down     stops the sound server, as a crash or a logout does  -> {"down":true}
//   sound    starts it again, fresh, with its devices             -> {"sound":true}
//   obs      how many clients OBS let in                        -> {"obsClients":N}
//   listen   records the devices' monitors                      -> {"listening":true}
//   heard    stops recording; how loud the card and the microphone were on each device
//            -> {"heard":{"stream":…,"monitor":…,"voice":…,"voiceMic":…,"decoy":…}}

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "netkit/netkit.hpp"
#include "obs/real/peers.hpp"
#include "testing/pulse.hpp"
#include "testing/temp.hpp"
#include "testing/xvfb.hpp"

namespace {

using qb::testing::PulseServer;
using qb::testing::Recording;

constexpr double kRate = 48000;
constexpr int kCardHz = 880;  // the test's card
constexpr int kMicHz = 440;   // the microphone

// The devices a streamer has: a virtual cable for the stream, headphones to listen on, a cable
// the voice-chat program hears as its microphone, and a microphone. The default output is a
// decoy: what falls back to it was not played where it was asked to be.
bool add_devices(PulseServer& pulse) {
  return pulse.load_null_sink("decoy", "Decoy_Speakers") && pulse.set_default_sink("decoy") &&
         pulse.load_null_sink("stream_out", "Stream_Out") && pulse.load_null_sink("monitor_out", "Monitor_Out") &&
         pulse.load_null_sink("voice_cable", "Voice_Cable") && pulse.load_sine_source("mic", kMicHz) &&
         pulse.set_default_source("mic");
}

void say(const std::string& json) { std::cout << json << std::endl; }

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

int main() {
  // The end of the test's input, or its SIGTERM, ends the command loop: everything started is
  // stopped on the way out.
  struct sigaction quit {};
  quit.sa_handler = [](int) { ::close(0); };
  sigaction(SIGTERM, &quit, nullptr);
  PulseServer pulse;
  if (!pulse.ok() || !add_devices(pulse)) {
    say(R"({"error":"the sound server did not start"})");
    return 1;
  }
  qb::testing::Xvfb x;
  qb::testing::TempDir obs_home{"qb-streamer-obs"};
  const auto obs_config = obs_home.path() / "config";
  qb::obs::testing::RealObs obs(obs_config, x.display());
  qb::obs::testing::ObsSetup setup;
  setup.ws_port = qb::netkit::unused_port();
  obs.write_settings(setup);
  if (!x.ok() || !obs.start()) {
    say(R"({"error":"OBS did not start"})");
    return 1;
  }
  say(R"({"ready":true,"pulse":")" + pulse.address() + R"(","kind":")" + PulseServer::kind() + R"(","obsPort":)" +
      std::to_string(setup.ws_port) + R"(,"obsConfig":")" + obs_config.string() + R"("})");

  std::unique_ptr<Recording> stream, monitor, voice, decoy;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "down") {
      pulse.stop();
      say(R"({"down":true})");
    } else if (line == "sound") {
      bool up = pulse.start() && add_devices(pulse);
      say(up ? R"({"sound":true})" : R"({"error":"the sound server did not start"})");
    } else if (line == "obs") {
      // How many WebSocket clients OBS has let in, by its own log.
      const std::string log = obs.log(), seen = "New WebSocket client has connected";
      int clients = 0;
      for (auto at = log.find(seen); at != std::string::npos; at = log.find(seen, at + 1)) ++clients;
      say(R"({"obsClients":)" + std::to_string(clients) + "}");
    } else if (line == "listen") {
      stream = pulse.record("stream_out");
      monitor = pulse.record("monitor_out");
      voice = pulse.record("voice_cable");
      decoy = pulse.record("decoy");
      bool ok = stream->wait_started() && monitor->wait_started() && voice->wait_started() && decoy->wait_started();
      say(ok ? R"({"listening":true})" : R"({"error":"recording did not start"})");
    } else if (line == "heard" && stream) {
      auto voice_samples = voice->stop();
      say(R"({"heard":{"stream":)" + number(qb::testing::tone_peak(stream->stop(), kRate, kCardHz)) + R"(,"monitor":)" +
          number(qb::testing::tone_peak(monitor->stop(), kRate, kCardHz)) + R"(,"voice":)" +
          number(qb::testing::tone_peak(voice_samples, kRate, kCardHz)) + R"(,"voiceMic":)" +
          number(qb::testing::tone_peak(voice_samples, kRate, kMicHz)) + R"(,"decoy":)" +
          number(qb::testing::sounding_ms(decoy->stop(), kRate)) + "}}");
      stream.reset();
      monitor.reset();
      voice.reset();
      decoy.reset();
    }
  }
  return 0;
}
