#pragma once
// A device layer in memory for tests: devices come and go on request, and the test pulls
// output streams and pushes captured samples itself, on its own thread.

#include <functional>
#include <map>
#include <mutex>

#include "audio/device_layer.hpp"

namespace qb::audio {

class FakeDeviceLayer final : public DeviceLayer {
 public:
  // Adds a device at the end of the system's order; `name` nullopt makes its name unreadable.
  void add(std::string id, std::optional<std::string> name, Direction d,
           Result<StreamFormat> format = make_format(48000, 2, SampleFormat::f32));
  void remove(const std::string& id);
  void set_default(Direction d, std::optional<std::string> id);
  // `missed`: the layer's own connection names no default of `d`, while a new one is told
  // set_default's (a server that kept a stale default for the connection it holds).
  void miss_default(Direction d, bool missed);
  // Makes every listing fail with `text` (nullopt: listings work again).
  void fail_listing(std::optional<std::string> text);
  void fail_open(std::optional<std::string> text);
  // Runs inside devices(), before it answers (a test can block there).
  void on_list(std::function<void()> hook);

  // Pulls `frames` frames from every started (not paused) output stream on the device (by id) and returns
  // the last one's samples as floats; empty when none is open.
  std::vector<float> render(const std::string& id, std::size_t frames);
  // Feeds interleaved samples (in the stream's format, given as floats) to the device's inputs.
  void capture(const std::string& id, const std::vector<float>& samples);
  // Reports a stream error on every stream of the device.
  void break_streams(const std::string& id, const std::string& text);
  std::size_t open_streams(const std::string& id) const;
  // The format the device's last opened stream asked for; none when no stream is open.
  std::optional<StreamFormat> stream_format(const std::string& id) const;
  std::size_t list_calls() const;
  // Streams opened so far, on every device, closed ones included.
  std::size_t streams_opened() const;

  // Calls what watch() was given, as the sound server's notices do.
  void tell_change();

  Result<std::vector<DeviceInfo>> devices() override;
  std::shared_ptr<void> watch(std::function<void()> changed) override;
  std::optional<DeviceInfo> default_device(Direction d) override;
  std::optional<DeviceInfo> fresh_default_device(Direction d) override;
  Result<std::unique_ptr<Stream>> open_output(const DeviceInfo& device, const StreamFormat& format, RenderFn render,
                                              StreamErrorFn on_error) override;
  Result<std::unique_ptr<Stream>> open_input(const DeviceInfo& device, const StreamFormat& format, CaptureFn capture,
                                             StreamErrorFn on_error) override;

  struct StreamRec {
    std::string device;
    StreamFormat format;
    RenderFn render;
    CaptureFn capture;
    StreamErrorFn on_error;
    bool started = false;
  };

 private:
  friend class FakeStream;
  std::optional<DeviceInfo> default_locked(Direction d) const;
  std::mutex render_mu_;  // held while render() pulls, and by a stream's close
  mutable std::mutex mu_;
  std::vector<DeviceInfo> devices_;
  std::optional<std::string> default_out_, default_in_;
  bool missed_out_ = false, missed_in_ = false;
  std::optional<std::string> fail_listing_, fail_open_;
  std::function<void()> on_list_;
  std::weak_ptr<std::function<void()>> watcher_;  // the last watch(), while its handle lives
  std::map<std::uint64_t, std::shared_ptr<StreamRec>> streams_;
  std::uint64_t next_stream_ = 0;
  std::size_t list_calls_ = 0;
};

}  // namespace qb::audio
