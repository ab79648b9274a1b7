// One line on standard error per run of the benchmark: what runs, written
// before it starts, and how it went, once it ended. A run of a 2 MB update
// at time scale 1 takes minutes.
#pragma once

#include <string>

namespace bench {

void BeginNote(const std::string& what);
void EndNote(const std::string& outcome);

}  // namespace bench
