/*
 * Produces the picture of OBS's program scene shown in the app, together with the canvas size and
 * where the overlay lies on it. obs_preview_frame gathers settings and hands a job to the slot's
 * strand, where locked_frame takes the slot's lock, runs frame_body under time_limit and then
 * updates the slot. One connection is kept between frames, and idle_watch closes it after a quiet
 * period. The slot's members must be touched on its strand, and its connection replaced or closed
 * while the lock is held.
 */
#include "obs/preview.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "obs/answers_json.hpp"
#include "obs/geometry.hpp"
#include "obs/limits.hpp"
#include "obs/overlay.hpp"
#include "obs/session.hpp"
#include "runtime/asio.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "store/settings/json_tables.hpp"

namespace qb::obs {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The overlay's place as last looked up, valid for one scene and a limited time. An empty `place`
// is a cached answer as well: no overlay was found there.
struct OverlayCache {
  std::string scene;
  std::optional<Rect> place;
  Clock::time_point taken;
};

// A connection with what was learned over it. The url and password are those it was opened with,
// so a change in the settings shows up as a difference. `id` lets an idle watch tell its own
// connection from a later one.
struct PreviewConnection {
  std::shared_ptr<ObsClient> client;
  std::string url, password;
  bool canvas_known = false;
  std::uint64_t cw = 0, ch = 0;
  std::optional<OverlayCache> cache;
  Clock::time_point last_used;
  std::uint64_t id = 0;
};

}  // namespace

// The preview slot: the kept connection, guarded by `busy` on the slot's strand.
struct PreviewSlot {
  // The timer's expiry lies at the end of time, so a wait on it ends by cancel() and not by
  // itself.
  explicit PreviewSlot(asio::any_io_executor ex)
      : strand(asio::make_strand(ex)), wake(strand, Clock::time_point::max()) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer wake;
  bool busy = false;
  std::shared_ptr<PreviewConnection> conn;
  std::uint64_t next_id = 0;

  // A coroutine lock: waiting suspends the frame without blocking a thread. The loop is needed
  // because one unlock wakes every waiter; the first to resume sets `busy` and the rest wait
  // again. No guard object releases it, so each path out must call unlock().
  asio::awaitable<void> lock() {
    while (busy) co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    busy = true;
  }
  void unlock() {
    busy = false;
    wake.cancel();
  }
};

std::shared_ptr<PreviewSlot> make_preview_slot(rt::Runtime& runtime) {
  return std::make_shared<PreviewSlot>(asio::any_io_executor(rt::io_context(runtime).get_executor()));
}

namespace {
using Slot = PreviewSlot;

constexpr int kConfigEvents = 1 << 1;  // obs-websocket's Config category: the profile events

// Looks for the overlay among the scene's own items, without opening groups or nested scenes, and
// returns its rectangle as fractions of the canvas. No overlay, or one without visible area, is an
// empty success; a refused request is an error.
asio::awaitable<Result<std::optional<Rect>>> overlay_place(ObsClient& c, const std::string& scene, std::uint16_t port,
                                                           std::uint64_t cw, std::uint64_t ch) {
  json::Value q = json::Value::object();
  q["sceneName"] = scene;
  auto items = co_await obs_request(c, "GetSceneItemList", q);
  if (!items) co_return fail(items.error());
  const auto* arr = items->find("sceneItems");
  if (!arr || !arr->is_array()) co_return std::optional<Rect>();
  const json::Value* found = nullptr;
  std::string url;
  // Goes backwards because obs-websocket lists the bottom item first: with two overlays in the
  // scene, the upper one is reported.
  for (auto it = arr->as_array().rbegin(); it != arr->as_array().rend(); ++it) {
    if (bool_member(*it, "sceneItemEnabled") == false) continue;
    if (string_member(*it, "inputKind") != "browser_source") continue;
    json::Value s = json::Value::object();
    s["inputName"] = string_member(*it, "sourceName").value_or("");
    auto settings = co_await obs_request(c, "GetInputSettings", s);
    if (!settings) co_return fail(settings.error());
    const json::Value* is = settings->find("inputSettings");
    auto u = is ? string_member(*is, "url") : std::nullopt;
    if (!u || !is_local_url(*u, port)) continue;
    // Points into `items`, which lives until the end of this coroutine.
    found = &*it;
    url = *u;
    break;
  }
  if (!found) co_return std::optional<Rect>();
  json::Value transform;
  if (const auto* t = found->find("sceneItemTransform"); t && t->is_object()) {
    transform = *t;
  } else {
    // The list entry came without a transform, so it is asked for by item id.
    json::Value q2 = json::Value::object();
    q2["sceneName"] = scene;
    q2["sceneItemId"] = i64_member(*found, "sceneItemId").value_or(0);
    auto t2 = co_await obs_request(c, "GetSceneItemTransform", q2);
    if (!t2) co_return fail(t2.error());
    if (const auto* tt = t2->find("sceneItemTransform")) transform = *tt;
  }
  // The page's design size counts only as a pair: a URL with w=1280 and no h is treated as 1920 by
  // 1080.
  auto pw = url_has_query_key(url, 'w'), ph = url_has_query_key(url, 'h');
  double w = 1920, h = 1080;
  if (pw && ph) w = *pw, h = *ph;
  auto rect = parse_scene_item_transform(transform, w, h);
  if (!rect) co_return std::optional<Rect>();
  // Neither divisor is zero, as frame_body replaces a zero canvas size before calling. On a 1920
  // wide canvas, x = 480 becomes 0.25.
  const double fw = static_cast<double>(cw), fh = static_cast<double>(ch);
  co_return std::optional<Rect>(Rect{static_cast<float>(rect->x / fw), static_cast<float>(rect->y / fh),
                                     static_cast<float>(rect->w / fw), static_cast<float>(rect->h / fh), ""});
}

asio::awaitable<void> idle_watch(const std::shared_ptr<Slot>& slot_ref, const ObsTimings& timings, std::uint64_t id);

// The frame's connection: the kept one, or a new one that only the lock holder puts into the
// slot, on the slot's strand (an abandoned frame must not change the slot).
struct Attempt {
  std::shared_ptr<PreviewConnection> conn;
  bool fresh = false;
};

// Takes one picture, connecting first if there is no kept connection or the address or password
// has changed. It reports a new connection through `attempt` and does not touch the slot, since it
// may still be unwinding after its time limit.
asio::awaitable<Result<std::string>> frame_body(rt::Runtime& runtime, const std::shared_ptr<Attempt>& attempt,
                                                std::uint64_t new_id, const ObsTimings& timings, const ObsSettings& s,
                                                std::uint32_t max_width, std::uint16_t port) {
  auto conn = attempt->conn;
  if (!conn || conn->url != s.url || conn->password != s.password) {
    auto client = co_await obs_connect(runtime, s);
    if (!client) co_return fail(client.error());
    conn = std::make_shared<PreviewConnection>();
    conn->client = std::make_shared<ObsClient>(std::move(*client));
    conn->url = s.url;
    conn->password = s.password;
    conn->last_used = Clock::now();
    conn->id = new_id;
    // A profile switch brings the profile's canvas: OBS says so on this connection, and the
    // frame that reads the event reads the canvas again. The hook lives in the connection it marks.
    conn->client->on_event = [raw = conn.get()](const json::Value& event) {
      // `raw` is a plain pointer on purpose of lifetime: a shared one would make the connection
      // own itself through its client's hook and stay alive for good.
      const json::Value* d = event.find("d");
      if (d && string_member(*d, "eventType") == "CurrentProfileChanged") raw->canvas_known = false;
    };
    json::Value events = json::Value::object();
    events["eventSubscriptions"] = kConfigEvents;
    const json::Value subscribe = obs_message(OpCode::Reidentify, std::move(events));
    if (auto sent = co_await obs_send_json(*conn->client, subscribe); !sent) co_return fail(sent.error());
    // Handed over only once the subscription is sent, so a connection that would miss profile
    // changes is not kept.
    attempt->conn = conn;
    attempt->fresh = true;
  }
  ObsClient& c = *conn->client;
  auto scene = co_await get_current_program_scene(c);
  if (!scene) co_return fail(scene.error());
  // Taken before the screenshot and the lookup, so the cached place ages from the start of the
  // work.
  const auto now = Clock::now();
  const bool place_due = !conn->cache || conn->cache->scene != *scene ||
                         now - conn->cache->taken >= std::chrono::duration_cast<Clock::duration>(timings.overlay_cache);
  // OBS's settings dialog changes the canvas without an event: read with the overlay's place.
  if (!conn->canvas_known || place_due) {
    const json::Value empty = json::Value::object();
    auto video = co_await obs_request(c, "GetVideoSettings", empty);
    if (!video) co_return fail(video.error());
    auto w = u64_member(*video, "baseWidth"), h = u64_member(*video, "baseHeight");
    // Set first, so a missing or zero size falls back to 1920 by 1080 and later divisions stay
    // defined.
    conn->cw = 1920, conn->ch = 1080;
    if (w && h && *w && *h) conn->cw = *w, conn->ch = *h;
    conn->canvas_known = true;
  }
  const PictureSize size = preview_picture_size(max_width, conn->cw, conn->ch);
  json::Value shot = json::Value::object();
  shot["sourceName"] = *scene;
  shot["imageFormat"] = "jpg";
  shot["imageWidth"] = size.w;
  shot["imageHeight"] = size.h;
  shot["imageCompressionQuality"] = 60;
  auto picture = co_await obs_request(c, "GetSourceScreenshot", shot);
  if (!picture) co_return fail(picture.error());
  std::string data = string_member(*picture, "imageData").value_or("");
  // Cuts the data URL's header, as a uniform one is put in front below:
  // "data:image/jpg;base64,AAAA" leaves "AAAA", 8 being the length of the marker. Text without the
  // marker is kept whole.
  if (auto at = data.find(";base64,"); at != std::string::npos) data = data.substr(at + 8);

  std::optional<Rect> place;
  if (!place_due) {
    place = conn->cache->place;
  } else {
    auto found = co_await overlay_place(c, *scene, port, conn->cw, conn->ch);
    if (!found) co_return fail(found.error());
    place = *found;
    conn->cache = OverlayCache{*scene, place, now};
  }
  // Marks the connection as used after the last request, which postpones its idle closing.
  conn->last_used = Clock::now();
  // The canvas size is capped at the largest 32-bit value before narrowing, so a huge one does not
  // wrap round to a small number.
  ObsPreview out{"data:image/jpeg;base64," + data,
                 {static_cast<std::uint32_t>(std::min<std::uint64_t>(conn->cw, 0xFFFFFFFFu)),
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(conn->ch, 0xFFFFFFFFu))},
                 place,
                 *scene};
  co_return json::write_compact(out);
}

// Wakes at intervals and closes the connection once it has been unused for `preview_idle`. It ends
// when the slot is empty or holds another id, because a newer connection has its own watch.
asio::awaitable<void> idle_watch(const std::shared_ptr<Slot>& slot_ref, const ObsTimings& timings, std::uint64_t id) {
  Slot& slot = *slot_ref;
  asio::steady_timer timer(slot.strand);
  for (;;) {
    timer.expires_after(std::chrono::duration_cast<Clock::duration>(timings.preview_idle_check));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Waits for a running frame to finish, so the connection is not closed under it.
    co_await slot.lock();
    if (!slot.conn || slot.conn->id != id) {
      slot.unlock();
      co_return;
    }
    if (Clock::now() - slot.conn->last_used < std::chrono::duration_cast<Clock::duration>(timings.preview_idle)) {
      slot.unlock();
      continue;
    }
    // Emptied before the close is awaited, while the lock is still held: a waiting frame then
    // finds no connection and opens its own.
    auto conn = std::move(slot.conn);
    co_await close(*conn->client);
    slot.unlock();
    co_return;
  }
}

// Runs one frame from lock to unlock, and is the place where a new connection enters the slot.
asio::awaitable<Result<std::string>> locked_frame(rt::Runtime& runtime, const std::shared_ptr<Slot>& slot_ref,
                                                  const ObsTimings& timings, const ObsSettings& s,
                                                  std::uint32_t max_width, std::uint16_t port) {
  Slot& slot = *slot_ref;
  co_await slot.lock();
  auto attempt = std::make_shared<Attempt>();
  attempt->conn = slot.conn;
  // Drawn for each frame, used or not, so ids do not repeat but may skip numbers.
  const std::uint64_t new_id = slot.next_id++;
  Work<std::string> work = [&runtime, attempt, new_id, timings, s, max_width,
                            port]() -> asio::awaitable<Result<std::string>> {
    co_return co_await frame_body(runtime, attempt, new_id, timings, s, max_width, port);
  };
  // The same words as the OBS time-out, though the preview reports them as plain text.
  const Error expiry = timeout_error(timings.preview);
  auto r = co_await time_limit<std::string>(timings.preview, work, expiry);
  if (!r) {
    slot.conn.reset();  // the next frame connects anew
  } else if (attempt->fresh) {
    slot.conn = attempt->conn;  // a replaced connection is dropped without a close frame
    // Copied into the watch, which outlives this call and the references passed to it.
    const ObsTimings t = timings;
    const std::uint64_t id = new_id;
    asio::co_spawn(
        slot.strand, [slot_ref, t, id]() -> asio::awaitable<void> { co_await idle_watch(slot_ref, t, id); },
        asio::detached);
  }
  slot.unlock();
  co_return r;
}

// Held by value in the coroutine's lambda, so the frame does not depend on the caller's variables;
// the runtime behind the pointer must outlive it.
struct PreviewJob {
  rt::Runtime* runtime;
  std::shared_ptr<Slot> slot;
  ObsTimings timings;
  ObsSettings settings;
  std::uint32_t max_width;
  std::uint16_t port;
};

// Not a coroutine: the lambda co_spawn keeps must not be a temporary in a co_await expression.
// The slot and its connection are touched only on the slot's strand.
asio::awaitable<Result<std::string>> on_slot(const PreviewJob& job) {
  return asio::co_spawn(
      job.slot->strand,
      [job]() -> asio::awaitable<Result<std::string>> {
        co_return co_await locked_frame(*job.runtime, job.slot, job.timings, job.settings, job.max_width, job.port);
      },
      // Not tied to the caller's cancellation: Asio 1.81 forwards it through a step that can
      // outlive the frame; the frame has its own limit.
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace

// Reads the settings anew for each frame, so a changed address or password takes effect on the
// next one. Failures go back to the caller without changing the OBS status.
asio::awaitable<Result<std::string>> obs_preview_frame(const ObsContext& ctx, std::uint32_t max_width) {
  const std::string overlay_url = status::status_snapshot(*ctx.status).overlay_url;
  const Settings settings = store::store_get_settings(*ctx.store);
  auto port = overlay_server_port(overlay_url);
  if (!port) co_return fail(port.error());
  if (!ctx.preview) co_return fail("OBS preview is not set up");
  const PreviewJob job{ctx.runtime, ctx.preview, ctx.timings, settings.obs, max_width, *port};
  co_return co_await on_slot(job);
}

}  // namespace qb::obs
