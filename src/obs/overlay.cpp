/*
 * Finds, adds, repairs and checks the overlay's browser source in OBS, and lists what OBS offers
 * to the card editor. Each command reads the stored settings, wraps a coroutine body in a Work
 * that holds copies of them, and runs it under time_limit. The add and check bodies connect, let
 * find_overlay_input match sources by URL, and use find_scene_items to learn whether one shows in
 * the program scene. Adding then writes settings, visibility, mute and volume back to OBS, while
 * checking folds what it read into overlay_problems. Requests within a body go out one after
 * another on a single client.
 */
#include "obs/overlay.hpp"

#include <charconv>
#include <cmath>

#include "log/log.hpp"
#include "obs/answers_json.hpp"
#include "obs/limits.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/percent.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace qb::obs {

namespace asio = boost::asio;

namespace {

// Puts a slash before each segment, so one segment "overlay" gives "/overlay"; a URL without
// segments gives "/".
std::string path_of(const qb::url::Url& u) {
  std::string p;
  for (const auto& s : u.segments) p += "/" + s;
  return p.empty() ? "/" : p;
}

std::optional<std::uint16_t> effective_port(const qb::url::Url& u) {
  if (u.port) return *u.port;
  if (u.scheme == "http") return 80;
  if (u.scheme == "https") return 443;
  return std::nullopt;
}

// Cuts the host at its dots and reads the parts as decimal numbers. A part that is empty, longer
// than three characters or above 255 gives none, and so does a host that ends early: 10.0.1 leaves
// i at 3.
std::optional<std::array<int, 4>> ipv4(const std::string& host) {
  std::array<int, 4> o{};
  int i = 0;
  std::size_t pos = 0;
  while (i < 4) {
    std::size_t end = host.find('.', pos);
    std::string part = host.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (part.empty() || part.size() > 3) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars stops at the first character it cannot use without reporting an error, so the end
    // pointer is compared too; otherwise "1a" would pass as 1.
    if (ec != std::errc() || p != part.data() + part.size() || v > 255) return std::nullopt;
    o[i++] = v;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return i == 4 ? std::optional(o) : std::nullopt;
}

// Names are compared as text and not resolved: a host name other than localhost gives false even
// if it leads to this machine. The IPv6 loopback counts in its bracketed short form.
bool local_host(const std::string& host) {
  if (text::ascii_iequals(host, "localhost")) return true;
  if (host == "[::1]") return true;
  auto o = ipv4(host);
  if (!o) return false;
  auto [a, b, c, d] = *o;
  (void)c, (void)d;
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// The query's form pairs as text: invalid UTF-8 in a name or value is replaced.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  // Pairs are rewritten in place, which keeps their order and duplicates; url_has_query_key
  // depends on that order to take the first match.
  auto pairs = text::form_pairs(query);
  for (auto& [name, value] : pairs) {
    name = text::lossy_utf8(name);
    value = text::lossy_utf8(value);
  }
  return pairs;
}

}  // namespace

// The query plays no part in the match, so a source whose w and h are out of date is still
// recognised and can be given the new size.
bool is_local_url(std::string_view url, std::uint16_t port) {
  auto u = qb::url::parse_url(text::trim(url));
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host || !local_host(*u->host)) return false;
  if (effective_port(*u) != port) return false;
  // Trailing slashes are dropped before comparing, so /overlay/ matches too, while a bare "/"
  // shrinks to an empty string and fails.
  std::string p = path_of(*u);
  while (p.ends_with('/')) p.pop_back();
  return p == "/overlay";
}

// Drops the old w and h pairs, keeps the others in order and appends the new size: ?w=800&x=1 on a
// 1920 by 1080 canvas becomes ?x=1&w=1920&h=1080. Text that does not parse as a URL comes back
// unchanged.
std::string overlay_url_with_size(std::string_view url, std::uint64_t width, std::uint64_t height) {
  auto u = qb::url::parse_url(url);
  if (!u) return std::string(url);
  std::string query;
  for (const auto& [k, v] : form_pairs(u->query.value_or(""))) {
    if (k == "w" || k == "h") continue;
    query += (query.empty() ? "" : "&") + text::form_urlencode(k) + "=" + text::form_urlencode(v);
  }
  query += (query.empty() ? "" : "&") + std::string("w=") + std::to_string(width) + "&h=" + std::to_string(height);
  u->query = query;
  return u->href();
}

// Gives the value, not just whether the key is there. The first pair with this one-letter name
// decides, even when a later one would be usable: w=0&w=5 gives none for w.
std::optional<double> url_has_query_key(std::string_view url, char letter) {
  auto u = qb::url::parse_url(text::trim(url));
  if (!u) return std::nullopt;
  for (const auto& [k, v] : form_pairs(u->query.value_or(""))) {
    if (k.size() != 1 || k[0] != letter) continue;
    double d = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // from_chars also accepts "inf" and "nan", so the finite test is needed to keep them out of
    // the preview's geometry.
    if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d) || d <= 0) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// Asks for the inputs of kind browser_source, then for the settings of each, and keeps those whose
// url passes is_local_url. The names are returned even without a match, because
// overlay_source_names falls back on them. One refused settings request fails the whole search, so
// a caller does not mistake a partial list for a full one.
asio::awaitable<Result<OverlayInputs>> find_overlay_input(ObsClient& client, std::uint16_t port) {
  json::Value q = json::Value::object();
  q["inputKind"] = "browser_source";
  auto list = co_await obs_request(client, "GetInputList", q);
  if (!list) co_return fail(list.error());
  OverlayInputs out;
  if (const auto* inputs = list->find("inputs"); inputs && inputs->is_array())
    for (const auto& e : inputs->as_array())
      if (auto n = string_member(e, "inputName"); n && !n->empty()) out.all_names.push_back(*n);
  for (const auto& name : out.all_names) {
    json::Value s = json::Value::object();
    s["inputName"] = name;
    auto settings = co_await obs_request(client, "GetInputSettings", s);
    if (!settings) co_return fail(settings.error());
    const json::Value* is = settings->find("inputSettings");
    // Copied out of the answer, which is destroyed at the end of this turn of the loop.
    json::Value value = is ? *is : json::Value();
    if (auto u = string_member(value, "url"); u && is_local_url(*u, port))
      out.matches.push_back({name, std::move(value)});
  }
  co_return out;
}

// Matches by URL win. Without one, a source carrying one of the two fixed names is taken instead,
// so a source whose address or port has since changed is repaired rather than added a second time.
// An empty result tells add_overlay_body to create one.
std::vector<std::string> overlay_source_names(const std::vector<std::string>& found,
                                              const std::vector<std::string>& all) {
  if (!found.empty()) return found;
  std::vector<std::string> out;
  for (const auto& n : all)
    if (n == "Trune Studio" || n == "Quibbet") out.push_back(n);
  return out;
}

// Walks the program scene with an explicit stack, opening nested scenes and groups as it meets
// them, and stops at the first enabled item whose source is in `names`. A listing that OBS refuses
// fails the search instead of counting as "not found".
asio::awaitable<Result<bool>> find_scene_items(ObsClient& client, const std::vector<std::string>& names) {
  auto scene = co_await get_current_program_scene(client);
  if (!scene) co_return fail(scene.error());
  struct Pending {
    std::string name;
    bool group;
    unsigned depth;
  };
  std::vector<Pending> stack{{*scene, false, 0}};
  std::vector<std::string> listed;
  while (!stack.empty()) {
    Pending c = stack.back();
    stack.pop_back();
    // A scene can be reached by several paths; listing it once saves requests.
    if (std::find(listed.begin(), listed.end(), c.name) != listed.end()) continue;
    json::Value q = json::Value::object();
    q["sceneName"] = c.name;
    auto items = co_await obs_request(client, c.group ? "GetGroupSceneItemList" : "GetSceneItemList", q);
    if (!items) co_return fail(items.error());
    listed.push_back(c.name);
    const auto* arr = items->find("sceneItems");
    if (!arr || !arr->is_array()) continue;
    for (const auto& e : arr->as_array()) {
      // A disabled item hides whatever is inside it, so its contents are not searched either. An
      // item without the field is treated as enabled.
      if (bool_member(e, "sceneItemEnabled") == false) continue;
      std::string source = string_member(e, "sourceName").value_or("");
      if (std::find(names.begin(), names.end(), source) != names.end()) co_return true;
      // Containers at depth 4 may still push children at depth 5; those are listed and compared,
      // but nothing below them is opened.
      if (c.depth > 4) continue;
      if (bool_member(e, "isGroup") == true) stack.push_back({source, true, c.depth + 1});
      else if (string_member(e, "sourceType") == "OBS_SOURCE_TYPE_SCENE") stack.push_back({source, false, c.depth + 1});
    }
  }
  co_return false;
}

// Turns the findings into the sentences shown to the user, with one problem for each finding that
// is wrong; an empty `problems` means the checks passed.
ObsOverlayCheck overlay_problems(std::vector<std::string> sources, bool in_program, bool audio_to_obs, bool muted,
                                 bool shutdown_when_hidden) {
  // Without a source the other findings have no subject, so the flags passed in are ignored and
  // this one problem stands alone.
  if (sources.empty())
    return {{}, false, false, false, false, {"No Quibbet browser source in OBS \xE2\x80\x94 use Add to OBS"}, {}, true};
  ObsOverlayCheck c{std::move(sources), in_program, audio_to_obs, muted, shutdown_when_hidden, {}, {}, true};
  if (!in_program) c.problems.push_back("The Quibbet browser source isn't in the live scene: viewers won't see memes");
  if (!audio_to_obs) c.problems.push_back("\"Control audio via OBS\" is off: viewers won't hear memes");
  if (muted) c.problems.push_back("The Quibbet browser source is muted or nearly silent in the OBS mixer");
  if (shutdown_when_hidden)
    c.problems.push_back("\"Shutdown source when not visible\" is on: memes stop whenever the source is hidden");
  return c;
}

// The flags keep their false defaults, and `browser_source` tells the reader that adding a source
// cannot help.
ObsOverlayCheck no_browser_source_check() {
  ObsOverlayCheck c;
  c.problems.push_back(ObsError{ObsErrorKind::NoBrowserSource}.text());
  c.browser_source = false;
  return c;
}

std::string overlay_check_json(const ObsOverlayCheck& check) { return json::write_compact(check); }

namespace {

// The defaults are the size used when OBS gives no usable one.
struct Canvas {
  std::uint64_t w = 1920, h = 1080;
};

// Has no error to return: a refused request, a missing member or a zero in either dimension leaves
// 1920 by 1080. Width and height are taken together, so a reported width is not paired with the
// default height.
asio::awaitable<Canvas> read_canvas(ObsClient& client) {
  const json::Value empty = json::Value::object();
  auto video = co_await obs_request(client, "GetVideoSettings", empty);
  Canvas c;
  if (video) {
    auto w = u64_member(*video, "baseWidth"), h = u64_member(*video, "baseHeight");
    if (w && h && *w && *h) c = {*w, *h};
  }
  co_return c;
}

// Whether OBS has the Browser source at all: Debian's own OBS package comes without it, and
// OBS then refuses to create one (code 605). None when OBS does not say.
asio::awaitable<std::optional<bool>> has_browser_source(ObsClient& client) {
  // Three outcomes matter here: callers compare with false, so an unanswered question does not
  // block them and OBS's own reply to the next request decides.
  const json::Value empty = json::Value::object();
  auto kinds = co_await obs_request(client, "GetInputKindList", empty);
  if (!kinds) co_return std::nullopt;
  const auto* list = kinds->find("inputKinds");
  if (!list || !list->is_array()) co_return std::nullopt;
  for (const auto& k : list->as_array())
    if (k.is_string() && k.as_string() == "browser_source") co_return true;
  co_return false;
}

// For requests whose answer carries nothing of interest: keeps the error and drops the data.
asio::awaitable<Status> ask(ObsClient& client, std::string_view type, const json::Value& data) {
  auto r = co_await obs_request(client, type, data);
  if (!r) co_return fail(r.error());
  co_return Status{};
}

// Makes the overlay visible and audible in the current program scene and returns that scene's
// name. It either creates a source or repairs those found, then puts sound right for both cases.
// Steps already applied are not undone when a later one fails; running it again finds the source
// and carries on from there.
asio::awaitable<Result<std::string>> add_overlay_body(rt::Runtime& runtime, const std::string& overlay_url,
                                                      const ObsSettings& settings, std::uint16_t port,
                                                      bool monitor_in_obs) {
  auto client = co_await obs_connect(runtime, settings);
  if (!client) co_return fail(client.error());
  auto scene = co_await get_current_program_scene(*client);
  if (!scene) co_return fail(scene.error());
  const Canvas canvas = co_await read_canvas(*client);
  const std::string sized = overlay_url_with_size(overlay_url, canvas.w, canvas.h);
  auto inputs = co_await find_overlay_input(*client, port);
  if (!inputs) co_return fail(inputs.error());
  std::vector<std::string> found;
  for (const auto& m : inputs->matches) found.push_back(m.input_name);
  std::vector<std::string> names = overlay_source_names(found, inputs->all_names);

  if (names.empty()) {
    // Asked just before creating, since an existing browser source already proves the plug-in is
    // there.
    if (co_await has_browser_source(*client) == false) co_return fail(ObsError{ObsErrorKind::NoBrowserSource}.error());
    json::Value q = json::Value::object();
    q["sceneName"] = *scene;
    q["inputName"] = "Quibbet";
    q["inputKind"] = "browser_source";
    q["inputSettings"]["url"] = sized;
    q["inputSettings"]["width"] = canvas.w;
    q["inputSettings"]["height"] = canvas.h;
    q["inputSettings"]["css"] = "";
    // Sends the page's sound through the OBS mixer; mute and volume below act on that mixer
    // channel.
    q["inputSettings"]["reroute_audio"] = true;
    q["inputSettings"]["shutdown"] = false;
    q["sceneItemEnabled"] = true;
    if (auto r = co_await ask(*client, "CreateInput", q); !r) co_return fail(r.error());
    names = {"Quibbet"};
  } else {
    // The request names a few settings and leaves out obs-websocket's `overlay` flag, whose
    // default merges them into the existing ones, so a custom css survives.
    for (const auto& name : names) {
      json::Value q = json::Value::object();
      q["inputName"] = name;
      q["inputSettings"]["reroute_audio"] = true;
      q["inputSettings"]["shutdown"] = false;
      q["inputSettings"]["restart_when_active"] = false;
      // A source with another name was matched by its URL, so its address already works and its
      // own size is kept. These two may have been found by name alone and need the current
      // address.
      if (name == "Quibbet" || name == "Trune Studio") {
        q["inputSettings"]["url"] = sized;
        q["inputSettings"]["width"] = canvas.w;
        q["inputSettings"]["height"] = canvas.h;
      }
      if (auto r = co_await ask(*client, "SetInputSettings", q); !r) co_return fail(r.error());
    }
    auto visible = co_await find_scene_items(*client, names);
    if (!visible) co_return fail(visible.error());
    // Nothing is added to the scene when a source already shows somewhere in it, nested scenes and
    // groups included.
    if (!*visible) {
      json::Value q = json::Value::object();
      q["sceneName"] = *scene;
      q["sourceName"] = names.front();
      auto id = co_await obs_request(*client, "GetSceneItemId", q);
      // A refusal is read as "no such item in this scene", so an item is created for the existing
      // source. Otherwise the item is there but hidden, since the search above found no enabled
      // one, and it is switched on.
      if (!id) {
        q["sceneItemEnabled"] = true;
        if (auto r = co_await ask(*client, "CreateSceneItem", q); !r) co_return fail(r.error());
      } else {
        auto item = i64_member(*id, "sceneItemId");
        if (!item) co_return fail("OBS returned no scene item id");
        const ObsRequest show = set_scene_item_enabled(*scene, *item, true);
        if (auto r = co_await ask(*client, show.type, show.data); !r) co_return fail(r.error());
      }
    }
  }
  for (const auto& name : names) {
    json::Value mute = json::Value::object();
    mute["inputName"] = name;
    mute["inputMuted"] = false;
    if (auto r = co_await ask(*client, "SetInputMute", mute); !r) co_return fail(r.error());
    json::Value q = json::Value::object();
    q["inputName"] = name;
    auto volume = co_await obs_request(*client, "GetInputVolume", q);
    if (!volume) co_return fail(volume.error());
    // The same threshold as in check_body, so a repaired source no longer counts as silent: -55 dB
    // is raised to 0, while -40 or -12 is left as the user set it.
    if (auto db = number_member(*volume, "inputVolumeDb"); db && *db < -40.0) {
      json::Value set = json::Value::object();
      set["inputName"] = name;
      set["inputVolumeDb"] = 0.0;
      if (auto r = co_await ask(*client, "SetInputVolume", set); !r) co_return fail(r.error());
    }
    json::Value monitor = json::Value::object();
    monitor["inputName"] = name;
    // Neither choice takes the sound off the stream; they differ in whether OBS also plays it on
    // the monitoring device.
    monitor["monitorType"] = monitor_in_obs ? "OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT" : "OBS_MONITORING_TYPE_NONE";
    (void)co_await ask(*client, "SetInputAudioMonitorType", monitor);  // a refusal is harmless
  }
  co_await close(*client);
  co_return *scene;
}

// obs-websocket leaves values at their default out of GetInputSettings, so a missing key is looked
// up in the defaults, and counts as false if it is missing there too.
bool flag(const json::Value& settings, const json::Value& defaults, std::string_view key) {
  if (auto v = bool_member(settings, key)) return *v;
  return bool_member(defaults, key).value_or(false);
}

// Reads the state of the matching sources without changing anything in OBS. Several sources are
// judged together, so one bad source is enough to raise a problem.
asio::awaitable<Result<ObsOverlayCheck>> check_body(rt::Runtime& runtime, const ObsSettings& settings,
                                                    std::uint16_t port, const std::vector<Item>& cards) {
  auto client = co_await obs_connect(runtime, settings);
  if (!client) co_return fail(client.error());
  auto inputs = co_await find_overlay_input(*client, port);
  if (!inputs) co_return fail(inputs.error());
  // What the cards name and OBS lacks: a scene renamed or deleted in OBS since a card was made.
  // A listing OBS turns down leaves this finding out, not the check.
  auto stale_names = [&]() -> asio::awaitable<std::vector<StaleName>> {
    // Without cards there is nothing to compare, and the listing requests are saved.
    if (!cards.empty())
      if (auto targets = co_await list_obs_targets(*client)) co_return stale_obs_names(cards, *targets);
    co_return std::vector<StaleName>{};
  };
  // "Add to OBS" cannot help an OBS without the Browser source: say why instead.
  if (inputs->matches.empty() && co_await has_browser_source(*client) == false) {
    auto check = no_browser_source_check();
    check.stale_names = co_await stale_names();
    co_await close(*client);
    co_return check;
  }
  json::Value q = json::Value::object();
  q["inputKind"] = "browser_source";
  // A refusal is tolerated: the defaults stay empty and flag() then relies on the source's own
  // settings.
  auto defaults_answer = co_await obs_request(*client, "GetInputDefaultSettings", q);
  json::Value defaults;
  if (defaults_answer)
    if (const auto* d = defaults_answer->find("defaultInputSettings")) defaults = *d;
  // Starting values for the folding below: audio is combined with "and", the other two with "or".
  // With two sources of which one is muted, `muted` ends up true.
  bool audio = true, muted = false, shutdown = false;
  std::vector<std::string> sources;
  for (const auto& m : inputs->matches) {
    audio = audio && flag(m.input_settings, defaults, "reroute_audio");
    shutdown = shutdown || flag(m.input_settings, defaults, "shutdown");
    json::Value n = json::Value::object();
    n["inputName"] = m.input_name;
    auto mute = co_await obs_request(*client, "GetInputMute", n);
    if (!mute) co_return fail(mute.error());
    bool silent = bool_member(*mute, "inputMuted") == true;
    // Volume is asked for only when the source is not muted, as a muted one is silent whatever its
    // level.
    if (!silent) {
      auto volume = co_await obs_request(*client, "GetInputVolume", n);
      if (!volume) co_return fail(volume.error());
      auto db = number_member(*volume, "inputVolumeDb");
      silent = db && *db < -40.0;
    }
    muted = muted || silent;
    sources.push_back(m.input_name);
  }
  bool in_program = false;
  if (!sources.empty()) {
    auto found = co_await find_scene_items(*client, sources);
    if (!found) co_return fail(found.error());
    in_program = *found;
  }
  // Has to come before the close, because the listing uses the same connection.
  std::vector<StaleName> stale = co_await stale_names();
  co_await close(*client);
  auto check = overlay_problems(std::move(sources), in_program, audio, muted, shutdown);
  check.stale_names = std::move(stale);
  co_return check;
}

}  // namespace

// Runs add_overlay_body under the operation limit and mirrors the outcome in the status. An empty
// overlay URL returns at once and leaves the OBS status untouched.
asio::awaitable<Result<std::string>> obs_add_overlay(const ObsContext& ctx) {
  const std::string overlay_url = status::status_snapshot(*ctx.status).overlay_url;
  if (overlay_url.empty()) co_return fail("err.portInUse");
  const Settings settings = store::store_get_settings(*ctx.store);
  // Sound is monitored in OBS exactly when the app's own monitor setting is off, so it is not
  // heard twice.
  const bool monitor_in_obs = !settings.audio.monitor;
  Result<std::string> result = fail("err.obs");
  auto port = overlay_server_port(overlay_url);
  if (!port) {
    result = fail(port.error());
  } else {
    rt::Runtime& runtime = *ctx.runtime;
    const ObsSettings obs = settings.obs;
    const std::uint16_t p = *port;
    // Values are captured by copy because time_limit may return while the work is still unwinding.
    // The runtime is held by reference and must outlive it.
    Work<std::string> work = [&runtime, overlay_url, obs, p, monitor_in_obs]() -> asio::awaitable<Result<std::string>> {
      co_return co_await add_overlay_body(runtime, overlay_url, obs, p, monitor_in_obs);
    };
    const Error expiry = timeout_error(ctx.timings.operation);
    result = co_await time_limit<std::string>(ctx.timings.operation, work, expiry);
  }
  if (result) {
    status::status_set_obs(*ctx.status, status::kStateConnected, "obs.added:" + *result);
    co_return result;
  }
  log::warn("commands", "OBS add overlay: {}", result.error().display());
  // The log line above keeps the full error; the status and the caller get just its key.
  std::string key = obs_error_key(result.error());
  // OBS answered: the connection is fine, only the plug-in is missing.
  if (key == "err.obsNoBrowserSource") status::status_set_obs_connected(*ctx.status);
  else status::status_set_obs(*ctx.status, status::kStateError, key);
  co_return fail(key);
}

// Unlike obs_add_overlay, this leaves the OBS status alone and returns errors as they come. The
// cards move into the work, which may outlast this call.
asio::awaitable<Result<ObsOverlayCheck>> obs_check_overlay(const ObsContext& ctx, std::vector<Item> cards) {
  const std::string overlay_url = status::status_snapshot(*ctx.status).overlay_url;
  const Settings settings = store::store_get_settings(*ctx.store);
  auto port = overlay_server_port(overlay_url);
  if (!port) co_return fail(port.error());
  rt::Runtime& runtime = *ctx.runtime;
  const ObsSettings obs = settings.obs;
  const std::uint16_t p = *port;
  Work<ObsOverlayCheck> work = [&runtime, obs, p,
                                cards = std::move(cards)]() -> asio::awaitable<Result<ObsOverlayCheck>> {
    co_return co_await check_body(runtime, obs, p, cards);
  };
  const Error expiry = timeout_error(ctx.timings.operation);
  co_return co_await time_limit<ObsOverlayCheck>(ctx.timings.operation, work, expiry);
}

// Needs no overlay address, so it works while the overlay server has none. The connection is
// closed properly after a successful listing and simply dropped after a failed one.
asio::awaitable<Result<std::string>> obs_targets(const ObsContext& ctx) {
  const Settings settings = store::store_get_settings(*ctx.store);
  rt::Runtime& runtime = *ctx.runtime;
  const ObsSettings obs = settings.obs;
  Work<ObsTargets> work = [&runtime, obs]() -> asio::awaitable<Result<ObsTargets>> {
    auto client = co_await obs_connect(runtime, obs);
    if (!client) co_return fail(client.error());
    auto targets = co_await list_obs_targets(*client);
    if (targets) co_await close(*client);
    co_return targets;
  };
  const Error expiry = timeout_error(ctx.timings.operation);
  auto r = co_await time_limit<ObsTargets>(ctx.timings.operation, work, expiry);
  if (!r) co_return fail(r.error());
  co_return obs_targets_json(*r);
}

}  // namespace qb::obs
