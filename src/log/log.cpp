/*
 * Sends each message through spdlog. write() finds or creates the module's logger in one
 * process-wide Registry, and the loggers share a single distributing sink that feeds standard
 * output, the live captures and, once open_file() succeeds, the size-capped file. Loggers stand at
 * info level, so debug records stop before they reach a sink, captures included.
 */
#include "log/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace qb::log {

struct Capture::Impl {
  mutable std::mutex mu;
  std::vector<Record> records;
};

namespace {

// The log file stays small; older lines rotate into one backup.
constexpr std::size_t kLogFileBytes = 40'000;

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void attach(Capture::Impl* c) {
    std::lock_guard g(captures_mu_);
    captures_.push_back(c);
  }
  // Takes the lock that sink_it_ holds while delivering, so once this returns no write can still
  // reach `c` and its owner may delete it.
  void detach(Capture::Impl* c) {
    std::lock_guard g(captures_mu_);
    std::erase(captures_, c);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level = Level::info;
    switch (msg.level) {
      case spdlog::level::warn: level = Level::warn; break;
      case spdlog::level::err:
      case spdlog::level::critical: level = Level::error; break;
      case spdlog::level::debug:
      case spdlog::level::trace: level = Level::debug; break;
      default: break;
    }
    // The message only views its name and text, so both are copied into strings that outlast the
    // call.
    Record r{level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
             std::string(msg.payload.begin(), msg.payload.end())};
    // Lock order is the list first, then the single capture; the capture's own readers take only
    // the second.
    std::lock_guard g(captures_mu_);
    for (auto* c : captures_) {
      std::lock_guard cg(c->mu);
      c->records.push_back(r);
    }
  }
  void flush_() override {}

 private:
  // Needed beside the base sink's mutex, which attach and detach do not take.
  std::mutex captures_mu_;
  std::vector<Capture::Impl*> captures_;
};

// The log file, rotating into one backup ("quibbet.log" → "quibbet.1.log"). Its own sink
// because spdlog's opens the file inheritable, and WebKit's helpers and every program the app
// starts would hold it.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(std::filesystem::path file) : file_(std::move(file)) {
    // A name without an extension works too: "quibbet" gives "quibbet.1".
    auto backup = file_;
    backup.replace_extension();
    backup += ".1" + file_.extension().string();
    backup_ = std::move(backup);
    if (!open()) throw spdlog::spdlog_ex("opening " + file_.string(), errno);
  }
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With 39,950 bytes written, a 50-byte line still fits and a 51-byte one rotates first. An
    // empty file is never rotated, so a line longer than the cap is written whole.
    if (size_ > 0 && size_ + line.size() > kLogFileBytes) rotate();
    // Rotation may have failed to reopen the file; the line is then dropped.
    if (fd_ < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses lines, never the app
      p += n;
      left -= static_cast<std::size_t>(n);
      size_ += static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}  // every write goes straight to the file

 private:
  bool open() {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    struct stat st {};
    // An existing file is appended to, so what earlier runs wrote counts toward the cap.
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    return true;
  }
  // The descriptor follows a renamed file, so without closing and reopening, new lines would go on
  // into the backup. The rename replaces the previous backup.
  void rotate() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::rename(file_.c_str(), backup_.c_str());
    open();
  }

  std::filesystem::path file_;
  std::filesystem::path backup_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// `mu` guards the logger map and `file_open`. Loggers hold the shared distributing sink, not its
// members, so a sink added later also serves loggers made before it.
struct Registry {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool file_open = false;

  Registry() {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    sinks->add_sink(out);
    sinks->add_sink(capture);
  }

  spdlog::logger& get(std::string_view module) {
    std::lock_guard g(mu);
    auto it = loggers.find(module);
    if (it == loggers.end()) {
      auto lg = std::make_shared<spdlog::logger>(target_name(module), sinks);
      lg->set_level(spdlog::level::info);
      // Every record reaches the file at once: the log is read while the app runs (diagnostics
      // reports, people following it), and a quiet app would otherwise hold its last lines back.
      lg->flush_on(spdlog::level::info);
      it = loggers.emplace(std::string(module), std::move(lg)).first;
    }
    // The reference stays valid after the lock is released because loggers are never removed from
    // the map.
    return *it->second;
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging may run during static teardown
  return *r;
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

std::string target_name(std::string_view module) {
  if (module.empty()) return "app_lib";
  return "app_lib::" + std::string(module);
}

// The message arrives already formatted and goes on as plain text, so braces in it are not read as
// placeholders.
void write(Level level, std::string_view module, std::string_view message) {
  registry().get(module).log(to_spd(level), message);
}

void open_file(const std::filesystem::path& file) {
  auto& r = registry();
  std::lock_guard g(r.mu);
  // Once a file is open, later calls do nothing, even with another path; after a failed opening
  // the flag is still false and a call tries again.
  if (r.file_open) return;
  std::error_code ec;
  // An error here is ignored, since a missing directory shows up when the sink opens the file.
  std::filesystem::create_directories(file.parent_path(), ec);
  try {
    auto sink = std::make_shared<FileSink>(file);
    sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    r.sinks->add_sink(sink);
    r.file_open = true;
  } catch (const spdlog::spdlog_ex& e) {
    // Logging to standard output still works; the caller learns nothing else can be done.
    fmt::print(stderr, "log file {} could not be opened: {}\n", file.string(), e.what());
  }
}

Capture::Capture() : impl_(new Impl) { registry().capture->attach(impl_); }
Capture::~Capture() {
  registry().capture->detach(impl_);
  delete impl_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard g(impl_->mu);
  return impl_->records;
}

// An empty needle is found in every message, so it counts all records of that level.
std::size_t Capture::count(Level level, std::string_view needle) const {
  std::lock_guard g(impl_->mu);
  std::size_t n = 0;
  for (const auto& r : impl_->records)
    if (r.level == level && r.message.find(needle) != std::string::npos) ++n;
  return n;
}

void Capture::clear() {
  std::lock_guard g(impl_->mu);
  impl_->records.clear();
}

}  // namespace qb::log
