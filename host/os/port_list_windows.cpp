/*
 * Lists the COM ports by joining two sources: the registry's SERIALCOMM key decides which ports
 * appear, and the device manager supplies only their descriptions. ListSerialPorts builds the
 * friendly-name map first, looks up each present port in it, then probes the port by briefly
 * opening it. A failure in the device manager therefore costs descriptions, never ports. Text is
 * read as UTF-16 and converted to UTF-8 before it serves as a map key, so both sides compare
 * alike.
 */
#include <windows.h>
// setupapi.h needs the types of windows.h first.
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>

#include "host/os/port_list.h"

namespace host {
namespace {

// Where Windows lists every serial port that exists now, device name to COM name.
constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const wchar_t* kPortsClass = L"Ports";
constexpr const wchar_t* kPortNameValue = L"PortName";
// Longest registry value name or data read here, in wide characters.
constexpr DWORD kValueCapacity = 512;

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the size counts the terminator: "COM3" gives 5 and a string of 4. Zero means
  // failure and 1 an empty text.
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
  wchar_t data[kValueCapacity] = {};
  DWORD type = 0;
  // The buffer starts zeroed and its last character is never offered, so at most 1022 of 1024
  // bytes are filled and the text always ends.
  DWORD bytes = sizeof data - sizeof(wchar_t);  // room for a terminator the registry may omit
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return data;
}

// COM name to friendly name, from the device manager's "Ports" class.
std::map<std::string, std::string> FriendlyNames() {
  std::map<std::string, std::string> names;
  GUID guids[1];
  DWORD count = 0;
  if (!SetupDiClassGuidsFromNameW(kPortsClass, guids, 1, &count) || count == 0) return names;
  HDEVINFO devices = SetupDiGetClassDevsW(&guids[0], nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &info); ++i) {
    HKEY key = SetupDiOpenDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // A device skipped here or below is still listed if the registry names it, described as
    // "serial port".
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring port = ReadString(key, kPortNameValue);
    RegCloseKey(key);
    if (port.empty()) continue;
    wchar_t friendly[kValueCapacity] = {};
    if (SetupDiGetDeviceRegistryPropertyW(devices, &info, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t),
                                          nullptr)) {
      names[Narrow(port.c_str())] = Narrow(friendly);
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
  return names;
}

// Every COM name that exists now.
std::vector<std::string> PresentPorts() {
  std::vector<std::string> ports;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
  for (DWORD i = 0;; ++i) {
    wchar_t name[kValueCapacity];
    wchar_t data[kValueCapacity] = {};
    // Both lengths are set anew on each pass, because the call overwrites them with the sizes it
    // found.
    DWORD nameLength = kValueCapacity;
    DWORD bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result =
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS && type == REG_SZ && data[0] != L'\0') ports.push_back(Narrow(data));
  }
  RegCloseKey(key);
  return ports;
}

// A COM port opened by another program refuses a second open.
void CheckHolder(SerialPortInfo& port) {
  const std::wstring path = L"\\\\.\\" + std::wstring(port.device.begin(), port.device.end());
  // Share mode 0 asks for sole use. Success means the port is free, so the handle is closed at
  // once and holder and problem stay empty.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    port.holder = "another program";
  } else {
    port.problem = "error " + std::to_string(error);
  }
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const PortListRoots&) {
  const auto friendly = FriendlyNames();
  std::vector<SerialPortInfo> ports;
  for (const std::string& com : PresentPorts()) {
    SerialPortInfo port;
    port.name = com;
    port.device = com;
    const auto found = friendly.find(com);
    port.description = found != friendly.end() ? found->second : "serial port";
    CheckHolder(port);
    ports.push_back(std::move(port));
  }
  // COM2 before COM10.
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    // Shorter names come first and equal lengths compare as text; text order alone would put COM10
    // first, since '1' sorts before '2'.
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return ports;
}

}  // namespace host
