// Writes seed files for the Matroska fuzz target: WebM files of several shapes.

#include <string>

#include "opus_webm/webm_writer.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  using qb::testing::Lacing;
  int n = 0;
  for (int shape = 0; shape < 6; ++shape) {
    qb::testing::WebmSpec s;
    s.duration_ms = 60;
    s.channels = shape % 2 + 1;
    s.lacing = shape == 1 ? Lacing::xiph : shape == 2 ? Lacing::ebml : shape == 3 ? Lacing::fixed : Lacing::none;
    s.cbr = shape == 3;
    s.unknown_sizes = shape == 4;
    s.video_track = shape == 5;
    qb::testing::write_bytes(dir + "/seed-" + std::to_string(n++) + ".webm", qb::testing::build_webm(s).bytes);
  }
  return 0;
}
