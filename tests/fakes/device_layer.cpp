/*
 * Holds devices and open streams in memory and plays the sound server's part on the caller's
 * thread. Opening a stream stores a record under a growing number and returns a FakeStream, which
 * starts, pauses and at last erases that record. render, capture and break_streams pick a device's
 * records under mu_ and call back with mu_ released, so a callback can query the layer. render_mu_
 * is held through a whole render and is taken before mu_.
 */
#include "fakes/device_layer.hpp"

#include <algorithm>

namespace qb::audio {

// Keeps a plain pointer to the layer, which must therefore outlive its streams.
class FakeStream final : public Stream {
 public:
  FakeStream(FakeDeviceLayer* layer, std::uint64_t id) : layer_(layer), id_(id) {}
  ~FakeStream() override {
    // As a sound server's stream: once closed, its render is never called again.
    std::lock_guard r(layer_->render_mu_);
    // Same order as in render(), render_mu_ first; the reverse could deadlock. A render callback
    // must not close a stream, as its own thread already holds render_mu_.
    std::lock_guard g(layer_->mu_);
    layer_->streams_.erase(id_);
  }
  Status start() override {
    std::lock_guard g(layer_->mu_);
    // at() finds the record because only the destructor erases it.
    layer_->streams_.at(id_)->started = true;
    return {};
  }
  Status pause() override {
    std::lock_guard g(layer_->mu_);
    layer_->streams_.at(id_)->started = false;
    return {};
  }

 private:
  FakeDeviceLayer* layer_;
  std::uint64_t id_;
};

void FakeDeviceLayer::add(std::string id, std::optional<std::string> name, Direction d, Result<StreamFormat> format) {
  std::lock_guard g(mu_);
  DeviceInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.output = d == Direction::output;
  info.input = d == Direction::input;
  info.format = std::move(format);
  devices_.push_back(std::move(info));
}

// Open streams and the default's id stay as they are; a default that names the removed device is
// then answered as none.
void FakeDeviceLayer::remove(const std::string& id) {
  std::lock_guard g(mu_);
  std::erase_if(devices_, [&](const DeviceInfo& d) { return d.id == id; });
}

void FakeDeviceLayer::set_default(Direction d, std::optional<std::string> id) {
  std::lock_guard g(mu_);
  (d == Direction::output ? default_out_ : default_in_) = std::move(id);
}

void FakeDeviceLayer::fail_listing(std::optional<std::string> text) {
  std::lock_guard g(mu_);
  fail_listing_ = std::move(text);
}

void FakeDeviceLayer::fail_open(std::optional<std::string> text) {
  std::lock_guard g(mu_);
  fail_open_ = std::move(text);
}

void FakeDeviceLayer::on_list(std::function<void()> hook) {
  std::lock_guard g(mu_);
  on_list_ = std::move(hook);
}

Result<std::vector<DeviceInfo>> FakeDeviceLayer::devices() {
  std::function<void()> hook;
  {
    std::lock_guard g(mu_);
    ++list_calls_;
    // The hook is copied and run without mu_, so it may block or call add() and the like. The lock
    // is taken again afterwards, so the answer includes the hook's changes. The call is counted
    // first, which lets a test see a listing that is still blocked.
    hook = on_list_;
  }
  if (hook) hook();
  std::lock_guard g(mu_);
  if (fail_listing_) return fail(*fail_listing_);
  return devices_;
}

// The caller must hold mu_. The id has to name a listed device of the right direction: an output
// default set to an input's id gives none.
std::optional<DeviceInfo> FakeDeviceLayer::default_locked(Direction d) const {
  const auto& id = d == Direction::output ? default_out_ : default_in_;
  if (!id) return std::nullopt;
  for (auto& dev : devices_)
    if (dev.id == *id && (d == Direction::output ? dev.output : dev.input)) return dev;
  return std::nullopt;
}

std::optional<DeviceInfo> FakeDeviceLayer::default_device(Direction d) {
  std::lock_guard g(mu_);
  // Only this lookup heeds miss_default; fresh_default_device goes straight to the configured
  // default.
  if (d == Direction::output ? missed_out_ : missed_in_) return std::nullopt;
  return default_locked(d);
}

std::optional<DeviceInfo> FakeDeviceLayer::fresh_default_device(Direction d) {
  std::lock_guard g(mu_);
  return default_locked(d);
}

void FakeDeviceLayer::miss_default(Direction d, bool missed) {
  std::lock_guard g(mu_);
  (d == Direction::output ? missed_out_ : missed_in_) = missed;
}

Result<std::unique_ptr<Stream>> FakeDeviceLayer::open_output(const DeviceInfo& device, const StreamFormat& format,
                                                             RenderFn render, StreamErrorFn on_error) {
  std::lock_guard g(mu_);
  if (fail_open_) return fail(*fail_open_);
  // The null in the capture place marks the record as an output; render() and capture() choose
  // streams by which callback is set. The stream begins unstarted.
  auto rec = std::make_shared<StreamRec>(StreamRec{device.id, format, std::move(render), nullptr, std::move(on_error)});
  // Numbers start at 1 and are not reused, so the map runs in opening order and the last number is
  // also the count of streams opened. A refused open uses none.
  streams_[++next_stream_] = rec;
  return std::unique_ptr<Stream>(new FakeStream(this, next_stream_));
}

Result<std::unique_ptr<Stream>> FakeDeviceLayer::open_input(const DeviceInfo& device, const StreamFormat& format,
                                                            CaptureFn capture, StreamErrorFn on_error) {
  std::lock_guard g(mu_);
  if (fail_open_) return fail(*fail_open_);
  auto rec =
      std::make_shared<StreamRec>(StreamRec{device.id, format, nullptr, std::move(capture), std::move(on_error)});
  streams_[++next_stream_] = rec;
  return std::unique_ptr<Stream>(new FakeStream(this, next_stream_));
}

std::vector<float> FakeDeviceLayer::render(const std::string& id, std::size_t frames) {
  std::lock_guard rendering(render_mu_);
  std::vector<std::shared_ptr<StreamRec>> recs;
  {
    std::lock_guard g(mu_);
    for (auto& [k, r] : streams_)
      if (r->device == id && r->render && r->started) recs.push_back(r);
  }
  std::vector<float> out;
  for (auto& r : recs) {
    // The callback is given samples, not frames: 480 stereo frames make n = 960, or 3840 bytes as
    // f32.
    std::size_t n = frames * r->format.channels;
    std::vector<std::uint8_t> raw(n * std::max<std::size_t>(sample_bytes(r->format.format), 1));
    r->render(raw.data(), n);
    // Streams are not mixed: each one overwrites `out`, so the last opened stream's samples
    // remain.
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = sample_to_float(r->format.format, raw.data(), i);
  }
  return out;
}

void FakeDeviceLayer::capture(const std::string& id, const std::vector<float>& samples) {
  std::vector<std::shared_ptr<StreamRec>> recs;
  {
    std::lock_guard g(mu_);
    for (auto& [k, r] : streams_)
      if (r->device == id && r->capture && r->started) recs.push_back(r);
  }
  for (auto& r : recs) {
    std::vector<std::uint8_t> raw(samples.size() * std::max<std::size_t>(sample_bytes(r->format.format), 1));
    for (std::size_t i = 0; i < samples.size(); ++i) float_to_sample(r->format.format, raw.data(), i, samples[i]);
    // The count is in samples over all channels, so four values are two stereo frames.
    r->capture(raw.data(), samples.size());
  }
}

// Paused streams are told as well. The records stay until their owners close the streams.
void FakeDeviceLayer::break_streams(const std::string& id, const std::string& text) {
  std::vector<std::shared_ptr<StreamRec>> recs;
  {
    std::lock_guard g(mu_);
    for (auto& [k, r] : streams_)
      if (r->device == id) recs.push_back(r);
  }
  for (auto& r : recs)
    if (r->on_error) r->on_error(text);
}

std::size_t FakeDeviceLayer::open_streams(const std::string& id) const {
  std::lock_guard g(mu_);
  return static_cast<std::size_t>(
      std::count_if(streams_.begin(), streams_.end(), [&](auto& p) { return p.second->device == id; }));
}

std::size_t FakeDeviceLayer::streams_opened() const {
  std::lock_guard g(mu_);
  return next_stream_;
}

std::size_t FakeDeviceLayer::list_calls() const {
  std::lock_guard g(mu_);
  return list_calls_;
}

std::optional<StreamFormat> FakeDeviceLayer::stream_format(const std::string& id) const {
  std::lock_guard g(mu_);
  std::optional<StreamFormat> f;
  // The map runs in opening order, so the last match is the newest output; inputs are passed over.
  for (const auto& [n, r] : streams_)
    if (r->device == id && r->render) f = r->format;
  return f;
}

// The layer keeps only a weak pointer, so dropping the returned handle ends the watch. A second
// watch() replaces the first.
std::shared_ptr<void> FakeDeviceLayer::watch(std::function<void()> changed) {
  auto w = std::make_shared<std::function<void()>>(std::move(changed));
  std::lock_guard g(mu_);
  watcher_ = w;
  return w;
}

void FakeDeviceLayer::tell_change() {
  std::shared_ptr<std::function<void()>> w;
  {
    std::lock_guard g(mu_);
    // The strong pointer keeps the function alive during the call, which runs without mu_ so that
    // it can list devices.
    w = watcher_.lock();
  }
  if (w) (*w)();
}

}  // namespace qb::audio
