#pragma once
// A chained error: the outermost message first, then each cause in order.
// Displayed as "outer: cause: cause", the form every command answer and log line uses.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // Everything below the outermost message, outer to inner.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  const std::vector<std::string>& chain() const { return chain_; }

  // Wraps this error under a new outer message.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  // "outer: cause: cause"
  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_{std::string{}};
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The operating system's text for errno `errnum` ("No such file or directory").
Error os_error(int errnum);

// Context texts shared by every module.
std::string reading(const std::filesystem::path& p);
std::string writing(const std::filesystem::path& p);
std::string parsing(const std::filesystem::path& p);
std::string opening(const std::filesystem::path& p);
std::string copying(const std::filesystem::path& p);
std::string extracting_into(const std::filesystem::path& p);

// Adds an outer context to a failed result, leaving a success untouched.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::move(outer)));
  return r;
}

}  // namespace qb
