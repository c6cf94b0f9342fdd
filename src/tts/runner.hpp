#pragma once
// Runs one speech script in a child process made for it: the script goes to the child's standard
// input, both output pipes are collected, and the whole run has a time limit. Nothing outside
// ever reaches a shell command line: outside texts travel only in the child's environment.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace qb::tts {

// The program that runs a speech script, with its arguments and the variables added to the
// application's environment for this one child (the application's own is never changed).
struct SpeechCommand {
  std::string program;  // searched on PATH when it has no "/"
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// "sh -s": the shell reads the script from its standard input.
SpeechCommand speech_command();

struct ScriptOutput {
  std::uint32_t exit_code = 0;  // 128 + the signal number when a signal ended it
  std::string out;
  std::string err;
};

// How one kind of script reports its failures.
struct ScriptUse {
  std::string_view timeout_text;
  std::string_view start_context;  // a start or pipe failure: this text, caused by the system's
  std::string_view failure_text;   // a non-zero exit; "{}" stands for the trimmed standard error
};

inline constexpr ScriptUse kVoiceListUse{"listing voices took longer than 20 seconds", "running espeak-ng voice list",
                                         "listing voices failed: {}"};
inline constexpr ScriptUse kSpeechUse{"text-to-speech took longer than 20 seconds", "running espeak-ng speech",
                                      "speech synthesis failed: {}"};

inline constexpr std::chrono::milliseconds kScriptLimit{20'000};

// Starts the command, writes the script, reads both pipes to their ends and waits for the exit,
// all within `limit` (counted from the call). Blocks its thread: callers run it on the blocking
// pool. Whatever way it ends, no process of the child's group is left behind.
//   limit reached -> the use's time-out text alone
//   start/pipe failure -> the use's start context, caused by the system's error
//   exit code != 0 -> the use's failure text with the trimmed standard error (lossy UTF-8)
Result<ScriptOutput> run_limited_script(const SpeechCommand& command, std::string_view script, const ScriptUse& use,
                                        std::chrono::milliseconds limit = kScriptLimit);

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qb::tts
