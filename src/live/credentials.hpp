#pragma once
// Where the tip session's credentials come from: the service address of this build, the device
// credential "Device {id}:{key}" and the key of the service account the device belongs to. Each
// is asked anew at every use, so a sign-in is seen by the next one. The secret never reaches a log.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qb::live {

class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;
  // The service API base; none: this build has no tip service.
  virtual std::optional<std::string> api_base() = 0;
  // "Device {id}:{key}"; none without an address or a readable device key.
  virtual std::optional<std::string> device_authorization() = 0;
  virtual std::optional<std::string> current_account_key() = 0;
  // Called after the credential or the account key changed (the supervisor reconnects).
  virtual void on_change(std::function<void()> listener) = 0;
};

// The device's own credential, made on first use from the OS random source and kept in
// "trune-device.json" in the data folder, readable by the user alone. Until an account is
// signed in the device is its own account (the account key is the device id).
class DeviceCredentials final : public CredentialProvider {
 public:
  DeviceCredentials(std::filesystem::path data_dir, std::string api_base);

  std::optional<std::string> api_base() override;
  std::optional<std::string> device_authorization() override;
  std::optional<std::string> current_account_key() override;
  void on_change(std::function<void()> listener) override;

  // Signs the device in to another account (none: back to its own); saved, then announced.
  bool set_account_key(std::optional<std::string> key);

  struct Stored {
    std::string id;
    std::string key;
    std::optional<std::string> account;
  };

 private:
  std::optional<Stored> load_or_create();
  void announce();

  std::filesystem::path file_;
  std::string api_base_;
  std::mutex mu_;
  std::optional<Stored> kept_;  // the file as last read or written
  std::vector<std::function<void()>> listeners_;
};

// A provider whose values a test sets.
class FixedCredentials final : public CredentialProvider {
 public:
  std::optional<std::string> base;
  std::optional<std::string> authorization;
  std::optional<std::string> account;

  std::optional<std::string> api_base() override;
  std::optional<std::string> device_authorization() override;
  std::optional<std::string> current_account_key() override;
  void on_change(std::function<void()> listener) override;
  // Changes the values and tells the listeners, as a sign-in would.
  void change(std::optional<std::string> authorization, std::optional<std::string> account);

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace qb::live
