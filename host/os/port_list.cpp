/*
 * Builds the listing text in the order given, adding the device, holder and problem only when they
 * say something new, so a free COM3 shows just its name and description.
 */
#include "host/os/port_list.h"

namespace host {

std::string DescribeSerialPorts(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::string text;
  for (const SerialPortInfo& port : ports) {
    text += port.name;
    if (port.name != port.device) text += "  (" + port.device + ")";
    text += "  " + port.description;
    if (!port.holder.empty()) text += "  [in use by " + port.holder + "]";
    if (!port.problem.empty()) text += "  [cannot be opened: " + port.problem + "]";
    text += "\n";
  }
  return text;
}

}  // namespace host
