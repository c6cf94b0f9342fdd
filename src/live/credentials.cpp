/*
 * Supplies the address, the device credential and the account key to the tip connection. In
 * DeviceCredentials both the credential and the key come from one record, which is read or made on
 * first use and then kept in memory; a new account is written to the file before the kept copy
 * changes and the listeners are told. FixedCredentials answers from plain values under a mutex.
 * Both call their listeners with the mutex released.
 */
#include "live/credentials.hpp"

#include "ids/ids.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"

namespace qb::json {
// The JSON form of the record; the account is left out while the device is its own account.
template <>
struct Record<live::DeviceCredentials::Stored> {
  using T = live::DeviceCredentials::Stored;
  static constexpr std::string_view name = "DeviceCredential";
  static constexpr auto fields = std::tuple{field("id", &T::id).required(), field("key", &T::key).required(),
                                            field("account", &T::account).optional().omit_empty()};
};
}  // namespace qb::json

namespace qb::live {

DeviceCredentials::DeviceCredentials(std::filesystem::path data_dir, std::string api_base)
    : file_(std::move(data_dir) / "trune-device.json"), api_base_(std::move(api_base)) {}

std::optional<std::string> DeviceCredentials::api_base() {
  if (api_base_.empty()) return std::nullopt;
  return api_base_;
}

std::optional<DeviceCredentials::Stored> DeviceCredentials::load_or_create() {
  std::lock_guard g(mu_);
  // Read once: the alert player asks for the account key every 200 ms while a tip plays, and
  // this class is the file's only writer, so its copy follows every change.
  if (kept_) return kept_;
  auto bytes = store::read_optional_file(file_);
  // A file that cannot be read is not the same as no file: it yields no credential and stays
  // untouched, since a fresh one would give the device another identity.
  if (!bytes) return std::nullopt;
  if (*bytes) {
    auto stored = json::read_text<Stored>(**bytes);
    if (stored && !stored->id.empty() && !stored->key.empty()) return kept_ = *stored;
    // A damaged file is replaced: the service then sees a new device, which is better than none.
  }
  Stored fresh{ids::uuid_v4(), ids::random_token(48), std::nullopt};
  // Saved before it is used: if the write fails nothing is kept, and the next call tries again
  // with a new credential.
  if (auto w = store::write_file_atomic(file_, json::write_compact(fresh)); !w) {
    log::warn("live", "live: keeping the device credential: {}", w.error().display());
    return std::nullopt;
  }
  return kept_ = fresh;
}

std::optional<std::string> DeviceCredentials::device_authorization() {
  if (api_base_.empty()) return std::nullopt;
  auto s = load_or_create();
  if (!s) return std::nullopt;
  return "Device " + s->id + ":" + s->key;
}

std::optional<std::string> DeviceCredentials::current_account_key() {
  if (api_base_.empty()) return std::nullopt;
  auto s = load_or_create();
  if (!s) return std::nullopt;
  return s->account ? *s->account : s->id;
}

void DeviceCredentials::on_change(std::function<void()> listener) {
  std::lock_guard g(mu_);
  listeners_.push_back(std::move(listener));
}

bool DeviceCredentials::set_account_key(std::optional<std::string> key) {
  // Must come before the lock below, because load_or_create takes the same mutex, which is not
  // recursive. The result is a copy, so a failed write leaves the kept record as it was.
  auto s = load_or_create();
  if (!s) return false;
  s->account = std::move(key);
  {
    std::lock_guard g(mu_);
    if (auto w = store::write_file_atomic(file_, json::write_compact(*s)); !w) {
      log::warn("live", "live: saving the account: {}", w.error().display());
      return false;
    }
    kept_ = *s;
  }
  announce();
  return true;
}

void DeviceCredentials::announce() {
  std::vector<std::function<void()>> ls;
  {
    std::lock_guard g(mu_);
    // The list is copied so that a listener can ask for the new credential, which takes mu_ again,
    // without a deadlock.
    ls = listeners_;
  }
  for (auto& l : ls) l();
}

std::optional<std::string> FixedCredentials::api_base() {
  std::lock_guard g(mu_);
  return base;
}
std::optional<std::string> FixedCredentials::device_authorization() {
  std::lock_guard g(mu_);
  if (!base) return std::nullopt;
  return authorization;
}
std::optional<std::string> FixedCredentials::current_account_key() {
  std::lock_guard g(mu_);
  return account;
}
void FixedCredentials::on_change(std::function<void()> listener) {
  std::lock_guard g(mu_);
  listeners_.push_back(std::move(listener));
}
void FixedCredentials::change(std::optional<std::string> auth, std::optional<std::string> acct) {
  std::vector<std::function<void()>> ls;
  {
    // Both values change under one lock, and the listeners run after it for the same reason as in
    // announce().
    std::lock_guard g(mu_);
    authorization = std::move(auth);
    account = std::move(acct);
    ls = listeners_;
  }
  for (auto& l : ls) l();
}

}  // namespace qb::live
