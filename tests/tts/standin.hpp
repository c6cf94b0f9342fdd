#pragma once
// Stand-in programs for the speech engine, written by a test into its own folder.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/temp.hpp"
#include "tts/runner.hpp"

namespace qb::tts::testing {

// Writes an executable shell script `name` into `dir` and returns its path.
inline std::filesystem::path write_standin(const std::filesystem::path& dir, const std::string& name,
                                           const std::string& body) {
  auto path = dir / name;
  qb::testing::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// A speech command that runs the stand-in `body` in place of the shell (the script on its
// standard input is read and ignored).
inline SpeechCommand standin_command(const std::filesystem::path& dir, const std::string& body) {
  // The stand-in reads the script it is given before running, as the real shell does: one that
  // exited unread would make the runner's write fail, depending on which side runs first.
  return SpeechCommand{write_standin(dir, "speak", "cat > /dev/null\n" + body).string(), {}, {}};
}

// Speaks "hi" into the file and keeps the text it was given beside it, in "<file>.text".
inline constexpr const char* kRecordingSpeaker =
    "printf '%s' \"$QUIBBET_TTS_TEXT\" > \"$QUIBBET_TTS_OUT.text\"\n"
    "espeak-ng -w \"$QUIBBET_TTS_OUT\" -- hi\n";

}  // namespace qb::tts::testing
