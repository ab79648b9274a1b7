/*
 * Writes a run's progress line to standard error in two halves, around the run.
 */
#include "bench/progress_note.h"

#include <cstdio>

namespace bench {

void BeginNote(const std::string& what) {
  std::fprintf(stderr, "... %s: ", what.c_str());
  std::fflush(stderr);
}

void EndNote(const std::string& outcome) { std::fprintf(stderr, "%s\n", outcome.c_str()); }

}  // namespace bench
