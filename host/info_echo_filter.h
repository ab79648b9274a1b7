// After a firmware update the loader shows the information text it received,
// one byte at a time, right after "Server received firmware information as
// follows:\n". That text is the technician's own and may say anything, also
// "Failed to update firmware"; waits that judge the loader's verdict are shown
// the console without it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

inline constexpr std::string_view kInfoEchoHeader = "Server received firmware information as follows:\n";

class InfoEchoFilter {
 public:
  // Console text in, the same text without the echo of `served` (the
  // information text this tool sent last) out. Texts may arrive in any split.
  std::string Filter(std::string_view text, std::string_view served);

 private:
  std::string recent_;       // the last characters passed, to find the header across pieces
  std::size_t skipLeft_ = 0;  // echoed characters still to come
};

}  // namespace host
