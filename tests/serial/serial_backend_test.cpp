// The host ends of a serial line: the setting grammar, a round trip through a
// UART for every kind of endpoint, the line outliving power-on children,
// a pty nobody has open, and a server's client coming back.
//
// Grammar cases: each kind with and without its argument, bracketed IPv6,
// empty host, options that a kind does not take, nowait on a pty and
// without server, out-of-range port and descriptor numbers, empty log name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "board/clock.h"
#include "board/line/backend.h"
#include "board/line/setting.h"
#include "board/uart16550.h"
#include "tests/serial/uart_test_support.h"

namespace {

using namespace std::chrono_literals;
using board::SerialEndpoint;
using board::SerialKind;
using board::LineSetting;

// --- Grammar ---

struct SettingCase {
  // Becomes the end of the test's name through PrintTo, so it must be unique in the suite and hold
  // nothing but letters, digits and underscores.
  const char* name;
  const char* text;
  bool valid;
  // Invalid cases leave this at its default: the test returns before it reads the field.
  LineSetting expected{};
};
// googletest finds this by argument-dependent lookup, and PrintToStringParamName turns whatever it
// prints into the test's name. Without it the name would come from a dump of the struct's bytes.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

// The defaults are what the parser must leave in fields the text does not mention, such as fd -1
// and port 0. The values are passed on by position, so the order has to match the members of
// LineSetting. The unplug span is not set here; Unplugged adds it.
LineSetting Setting(SerialKind kind, std::string path = {}, std::string host = {}, std::uint16_t port = 0, int fd = -1,
                bool server = false, bool nowait = false, bool strict = false, std::string log = {}) {
  return LineSetting{kind, std::move(path), std::move(host), port, fd, server, nowait, strict, std::move(log)};
}
// Takes its setting by value, so it edits a copy and can wrap a Setting call directly. The text
// "unplug=0.5+1.25" corresponds to at 0.5 and length 1.25.
LineSetting Unplugged(LineSetting setting, double at, double length) {
  setting.unplug = board::UnplugSpan{at, length};
  return setting;
}

class LineSettingTest : public ::testing::TestWithParam<SettingCase> {};

// Checks every field, not just those the text names, so an option that spills into a neighbouring
// field is caught. For refused texts it asks only that some message was given, not which one.
TEST_P(LineSettingTest, parses_or_names_the_fault) {
  const SettingCase& c = GetParam();
  std::string error;
  const std::optional<LineSetting> setting = board::ParseLineSetting(c.text, error);
  // Has to be fatal: the comparisons below dereference the optional.
  ASSERT_EQ(setting.has_value(), c.valid) << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(setting->kind, c.expected.kind);
  EXPECT_EQ(setting->path, c.expected.path);
  EXPECT_EQ(setting->host, c.expected.host);
  EXPECT_EQ(setting->port, c.expected.port);
  EXPECT_EQ(setting->fd, c.expected.fd);
  EXPECT_EQ(setting->server, c.expected.server);
  EXPECT_EQ(setting->nowait, c.expected.nowait);
  EXPECT_EQ(setting->strict, c.expected.strict);
  EXPECT_EQ(setting->logPath, c.expected.logPath);
  // Also fatal, because the block below dereferences both spans once the expected one is present.
  ASSERT_EQ(setting->unplug.has_value(), c.expected.unplug.has_value());
  if (c.expected.unplug) {
    EXPECT_DOUBLE_EQ(setting->unplug->atSeconds, c.expected.unplug->atSeconds);
    EXPECT_DOUBLE_EQ(setting->unplug->forSeconds, c.expected.unplug->forSeconds);
  }
}

// The refused numbers sit at the edges: port 0 and port 65536, the first value that no longer fits
// 16 bits and would wrap to 0, and descriptor -1, which equals the default for "no descriptor".
// The same option can be valid for one kind and refused for another: nowait stands alone on a pty,
// but a Unix socket needs server with it.
INSTANTIATE_TEST_SUITE_P(
    Grammar, LineSettingTest,
    ::testing::Values(
        SettingCase{"none", "none", true, Setting(SerialKind::kNone)},
        SettingCase{"pty_without_link", "pty", true, Setting(SerialKind::kPty)},
        SettingCase{"pty_with_link_and_log", "pty:/tmp/com1,log=/tmp/sent", true,
                 Setting(SerialKind::kPty, "/tmp/com1", {}, 0, -1, false, false, false, "/tmp/sent")},
        SettingCase{"pty_nowait", "pty:/tmp/com1,nowait", true,
                 Setting(SerialKind::kPty, "/tmp/com1", {}, 0, -1, false, true)},
        SettingCase{"pty_without_link_nowait", "pty,nowait", true, Setting(SerialKind::kPty, {}, {}, 0, -1, false, true)},
        SettingCase{"unix_server_nowait", "unix:/tmp/s,server,nowait", true,
                 Setting(SerialKind::kUnix, "/tmp/s", {}, 0, -1, true, true)},
        SettingCase{"tcp_empty_host", "tcp::4555,server", true, Setting(SerialKind::kTcp, {}, {}, 4555, -1, true)},
        SettingCase{"tcp_ipv6_literal", "tcp:[::1]:23", true, Setting(SerialKind::kTcp, {}, "::1", 23)},
        SettingCase{"fd_strict", "fd:5,strict", true, Setting(SerialKind::kFd, {}, {}, 0, 5, false, false, true)},
        SettingCase{"pty_unplugged_at_each_reset", "pty:/tmp/com1,unplug=0+2", true,
                    Unplugged(Setting(SerialKind::kPty, "/tmp/com1"), 0, 2)},
        SettingCase{"pty_unplugged_later_with_fractions_nowait", "pty:/tmp/com1,unplug=0.5+1.25,nowait", true,
                    Unplugged(Setting(SerialKind::kPty, "/tmp/com1", {}, 0, -1, false, true), 0.5, 1.25)},
        SettingCase{"empty", "", false},
        SettingCase{"unplug_not_for_a_socket", "unix:/tmp/s,server,unplug=0+2", false},
        SettingCase{"unplug_not_for_a_descriptor", "fd:3,unplug=0+2", false},
        SettingCase{"unplug_twice", "pty,unplug=0+2,unplug=1+1", false},
        SettingCase{"unplug_of_no_time", "pty,unplug=0+0", false},
        SettingCase{"unplug_without_length", "pty,unplug=3", false},
        SettingCase{"unplug_before_the_reset", "pty,unplug=-1+2", false},
        SettingCase{"unknown_kind", "serial:/dev/ttyS0", false},
        SettingCase{"none_with_argument", "none:x", false},
        SettingCase{"unix_without_path", "unix", false},
        SettingCase{"pty_with_empty_link", "pty:", false},
        SettingCase{"tcp_without_port", "tcp:localhost", false},
        SettingCase{"tcp_port_zero", "tcp:localhost:0", false},
        SettingCase{"tcp_port_too_large", "tcp:localhost:65536", false},
        SettingCase{"fd_negative", "fd:-1", false},
        SettingCase{"fd_not_a_number", "fd:x", false},
        SettingCase{"pty_cannot_serve", "pty,server", false},
        SettingCase{"nowait_without_server", "unix:/tmp/s,nowait", false},
        SettingCase{"fd_cannot_wait", "fd:3,nowait", false},
        SettingCase{"empty_log_name", "fd:3,log=", false},
        SettingCase{"unknown_option", "fd:3,fast", false}),
    ::testing::PrintToStringParamName());

// --- Endpoints ---

// A fresh folder, short enough for Unix socket paths.
class TempDir {
 public:
  // mkdtemp overwrites the six X's in place, which is why the pattern is a writable array and not
  // a pointer to a literal. The result is 24 characters long, so with "/board.sock" a path takes
  // 35 of the 108 bytes Linux has for a socket address.
  TempDir() {
    char pattern[] = "/tmp/mr417-serial-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  // Tests declare the folder before the endpoint, so it is destroyed after it and the endpoint can
  // still remove its own files. A forked child leaves through _exit and never gets here, or it
  // would delete the folder under its parent.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Gives a plain string because callers paste it into setting texts.
  [[nodiscard]] std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The test's end of the line.
struct Peer {
  // Null when opening failed; tests check it before use.
  std::unique_ptr<SerialEndpoint> endpoint;
  // Not closed by Peer: the test that asked for it closes it. Stays -1 if the far end could not be
  // opened.
  int fd = -1;
};

// Parses and opens in one step for settings that are meant to work. Failures are reported with
// EXPECT, since fatal assertions need a function returning void, and the caller gets null to
// check. For a server or a pty without nowait the call blocks until the far side arrives, so
// something else must be connecting meanwhile.
std::unique_ptr<SerialEndpoint> OpenEndpoint(const std::string& text) {
  std::string error;
  const std::optional<LineSetting> setting = board::ParseLineSetting(text, error);
  EXPECT_TRUE(setting.has_value()) << text << ": " << error;
  if (!setting) return nullptr;
  std::unique_ptr<SerialEndpoint> endpoint = SerialEndpoint::Open(*setting, "COM1", error);
  EXPECT_NE(endpoint, nullptr) << text << ": " << error;
  return endpoint;
}

// The address starts zeroed and one byte less than the field is copied, so the path stays
// null-terminated whatever its length.
sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Connects, retrying while the server is not listening yet.
int ConnectTo(const sockaddr* address, socklen_t length) {
  // 500 tries 10 ms apart give the server about five seconds to appear.
  for (int attempt = 0; attempt < 500; ++attempt) {
    // Each try needs a new socket, as the state of one whose connect failed is unspecified. On
    // success the caller owns the descriptor.
    const int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
    if (::connect(fd, address, length) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

int ConnectUnix(const std::string& path) {
  const sockaddr_un address = UnixAddress(path);
  return ConnectTo(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// socket is closed again so that the endpoint can bind the same number, and as it never carried a
// connection no TIME_WAIT state is left. Nothing reserves the number afterwards, so it is fetched
// right before it is used.
std::uint16_t FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One write call; a partial write counts as failure just like an error. That is enough for the few
// bytes the tests send. The size is cast to signed so that a result of -1 compares as -1.
bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Reads count bytes or whatever came within a generous host-time limit.
std::string ReadSome(int fd, std::size_t count) {
  std::string text;
  // Bounds the whole read, not each poll, so a slow trickle of bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // The 100 ms timeout brings the loop back to the deadline check regularly. An interrupted poll
    // is retried in the same way as one that timed out.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[64];
    // Asks for no more than is still missing, so bytes beyond count stay queued for the next call:
    // with count 4 and 3 bytes read, it requests 1.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), count - text.size()));
    // End of file or an error ends the read early; the caller's comparison then shows the
    // shortened text.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// One way of setting up both ends of a line. Cases whose endpoint blocks while opening run the far
// end on a second thread and join it before they return, so tests always get a finished Peer.
struct EndpointCase {
  const char* name;
  // Opens the board's endpoint (its setting ends with log) and the test's end.
  std::function<Peer(const TempDir& dir, const std::string& log)> open;
};
void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }

const EndpointCase kSocketPair{"fd_socketpair", [](const TempDir&, const std::string& log) {
                                 int ends[2];
                                 ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
                                 // The pair is connected from birth, so neither side waits. The
                                 // log argument brings its own comma: descriptor 7 gives
                                 // "fd:7,log=...".
                                 return Peer{OpenEndpoint("fd:" + std::to_string(ends[0]) + log), ends[1]};
                               }};
const EndpointCase kUnixClient{"unix_client", [](const TempDir& dir, const std::string& log) {
                                 const std::string path = dir / "host.sock";
                                 // Here the endpoint is the client, so the listener must be bound
                                 // and listening before the endpoint opens.
                                 const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                 const sockaddr_un address = UnixAddress(path);
                                 ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
                                 ::listen(listener, 1);
                                 Peer peer{OpenEndpoint("unix:" + path + log), -1};
                                 // The endpoint's connect already completed against the listen
                                 // queue, which is why one thread can do both sides in turn.
                                 peer.fd = ::accept(listener, nullptr, nullptr);
                                 ::close(listener);
                                 return peer;
                               }};
const EndpointCase kUnixServerWaits{"unix_server_waits_for_its_client",
                                    [](const TempDir& dir, const std::string& log) {
                                      const std::string path = dir / "board.sock";
                                      int fd = -1;
                                      // Opening blocks until a client connects, so the client
                                      // needs its own thread. It may start before the socket
                                      // exists; ConnectUnix retries until it does.
                                      std::thread client([&] { fd = ConnectUnix(path); });
                                      Peer peer{OpenEndpoint("unix:" + path + ",server" + log), -1};
                                      // The join must come before fd is read: it is a plain int
                                      // written by the client thread.
                                      client.join();
                                      peer.fd = fd;
                                      return peer;
                                    }};
const EndpointCase kUnixServerNowait{"unix_server_nowait", [](const TempDir& dir, const std::string& log) {
                                       const std::string path = dir / "board.sock";
                                       // With nowait the call returns without a client, so the
                                       // same thread can connect afterwards.
                                       Peer peer{OpenEndpoint("unix:" + path + ",server,nowait" + log), -1};
                                       peer.fd = ConnectUnix(path);
                                       return peer;
                                     }};
const EndpointCase kTcpServerNowait{
    "tcp_server_nowait", [](const TempDir&, const std::string& log) {
      const std::uint16_t port = FreeTcpPort();
      Peer peer{OpenEndpoint("tcp:127.0.0.1:" + std::to_string(port) + ",server,nowait" + log), -1};
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      peer.fd = ConnectTo(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
      return peer;
    }};
// Opens the pty through its link once the link is there (generous host limit).
int OpenLinkWhenMade(const std::string& link) {
  // 2000 tries 10 ms apart, about 20 seconds.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

const EndpointCase kPtyViaLink{"pty_waits_until_opened_through_its_link",
                               [](const TempDir& dir, const std::string& log) {
                                 const std::string link = dir / "com1";
                                 int fd = -1;
                                 // Same arrangement as the waiting Unix server: the endpoint is
                                 // released only when this thread opens the pty.
                                 std::thread terminal([&] { fd = OpenLinkWhenMade(link); });
                                 Peer peer{OpenEndpoint("pty:" + link + log), -1};
                                 terminal.join();
                                 peer.fd = fd;
                                 return peer;
                               }};
const EndpointCase kPtyNowait{"pty_nowait", [](const TempDir& dir, const std::string& log) {
                                const std::string link = dir / "com1";
                                Peer peer{OpenEndpoint("pty:" + link + ",nowait" + log), -1};
                                // No retries here: the link has to exist by the time a nowait
                                // endpoint has been opened.
                                peer.fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
                                return peer;
                              }};

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, bytes_cross_both_ways_and_the_sent_ones_are_logged) {
  TempDir dir;
  const std::string log = dir / "sent.log";
  // The comma is part of the argument because each case appends it to its own setting text.
  Peer peer = GetParam().open(dir, ",log=" + log);
  ASSERT_NE(peer.endpoint, nullptr);
  ASSERT_GE(peer.fd, 0);
  // Board time runs ten times as fast as host time. A character at divisor 1 and 8N1 lasts about
  // 87 us on the board, so under 9 us on the host.
  board::Clock clock(10.0);
  {
    // Lives in its own block so that the UART is gone before the log is read back. No interrupt
    // callback is given, since the helpers poll.
    board::Uart16550 uart(board::kUartPorts[0], clock, nullptr);
    uart.Connect(peer.endpoint->NewBackend());
    serial_test::SetLine(uart, 1, board::uart::kLcr8N1);
    ASSERT_TRUE(WriteAll(peer.fd, "ping"));
    EXPECT_EQ(serial_test::ReceivePolled(uart, 4), "ping");
    serial_test::SendPolled(uart, "pong");
    EXPECT_EQ(ReadSome(peer.fd, 4), "pong");
  }
  std::ifstream sent(log, std::ios::binary);
  std::stringstream logged;
  logged << sent.rdbuf();
  // An exact match also shows that the received "ping" did not go into the log.
  EXPECT_EQ(logged.str(), "pong");
  ::close(peer.fd);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndpointTest,
                         ::testing::Values(kSocketPair, kUnixClient, kUnixServerWaits, kUnixServerNowait,
                                           kTcpServerNowait, kPtyViaLink, kPtyNowait),
                         ::testing::PrintToStringParamName());

// Each power-on is a child process that inherits the endpoint: the host's
// end must stay connected across them.
class PowerOnChildrenTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(PowerOnChildrenTest, line_outlives_each_power_on) {
  TempDir dir;
  Peer peer = GetParam().open(dir, "");
  ASSERT_NE(peer.endpoint, nullptr);
  ASSERT_GE(peer.fd, 0);
  // The children answer 'b' and then 'd', so a byte left over from the first round cannot pass for
  // the second answer.
  for (char request : {'a', 'c'}) {
    SCOPED_TRACE(request);
    // Any helper thread used for opening has been joined by now. Parent and child both hold the
    // endpoint and the test's descriptor from here on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Power-on: answer one byte with the next letter.
      board::Clock clock(10.0);
      // Declared outside the block because the exit status needs it after the UART is destroyed.
      // The child must end with _exit: a normal return would run the inherited destructors and the
      // rest of the test program a second time.
      std::string got;
      {
        board::Uart16550 uart(board::kUartPorts[0], clock, nullptr);
        uart.Connect(peer.endpoint->NewBackend());
        // Half of the 20 seconds ReadSome allows, so a child that gets nothing gives up before its
        // parent does.
        got = serial_test::ReceivePolled(uart, 1, std::chrono::seconds(10));
        // For 'a' this sends 'b'. The loop below then waits until the transmitter is empty, so
        // that the UART is not destroyed with the answer still inside.
        if (got.size() == 1) serial_test::SendPolled(uart, std::string(1, static_cast<char>(got[0] + 1)));
        while (!(uart.Read8(board::uart::kLsr) & board::uart::kLsrTxEmpty)) std::this_thread::yield();
      }
      ::_exit(got.size() == 1 ? 0 : 1);
    }
    // There is no need to wait for the child to be ready: the byte stays queued in the host's line
    // until the child's backend reads it.
    ASSERT_TRUE(WriteAll(peer.fd, std::string(1, request)));
    EXPECT_EQ(ReadSome(peer.fd, 1), std::string(1, static_cast<char>(request + 1)));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::close(peer.fd);
}

// A nowait server's client belongs to the power-on that accepted it, so
// only the endpoints connected before the first power-on are listed.
INSTANTIATE_TEST_SUITE_P(Kinds, PowerOnChildrenTest,
                         ::testing::Values(kSocketPair, kUnixClient, kUnixServerWaits, kPtyViaLink),
                         ::testing::PrintToStringParamName());

TEST(PtyEndpointTest, drops_what_is_sent_while_nobody_has_it_open_and_removes_its_link) {
  TempDir dir;
  const std::string link = dir / "com2";
  std::unique_ptr<SerialEndpoint> endpoint = OpenEndpoint("pty:" + link + ",nowait");
  ASSERT_NE(endpoint, nullptr);
  // The link must hold exactly the path the endpoint reports, not merely resolve to the same
  // device.
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), endpoint->PtyPath());
  board::Clock clock(10.0);
  {
    board::Uart16550 uart(board::kUartPorts[1], clock, nullptr);
    uart.Connect(endpoint->NewBackend());
    // At this rate 8192 characters take about 711 ms of board time, so roughly 71 ms on the host.
    serial_test::SetLine(uart, 1, board::uart::kLcr8N1);
    // A full pty buffer would hold the transmitter back; nobody listening must not.
    serial_test::SendPolled(uart, std::string(8192, 'x'));
    while (!(uart.Read8(board::uart::kLsr) & board::uart::kLsrTxEmpty)) std::this_thread::yield();
    // Opened only after the loop above has seen the transmitter empty; otherwise a late 'x' could
    // still arrive ahead of "kept".
    const int terminal = ::open(endpoint->PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    serial_test::SendPolled(uart, "kept");
    // The first four bytes are compared, so a single 'x' kept from before the open would show up
    // here.
    EXPECT_EQ(ReadSome(terminal, 4), "kept");
    ::close(terminal);
  }
  endpoint.reset();
  // symlink_status looks at the link itself. A plain exists would follow it, and a leftover link
  // to a vanished pty would pass as removed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(PtyEndpointTest, opening_waits_until_someone_opens_the_far_side) {
  TempDir dir;
  const std::string link = dir / "com1";
  // Atomic because it is read while the board thread still runs. The endpoint itself needs no such
  // care, as it is read only after the join.
  std::atomic<bool> opened{false};
  std::unique_ptr<SerialEndpoint> endpoint;
  std::thread board([&] {
    endpoint = OpenEndpoint("pty:" + link);
    opened = true;
  });
  // The link is there while the endpoint waits; nothing has opened it yet.
  for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i) std::this_thread::sleep_for(10ms);
  // Gives an endpoint that wrongly does not wait the time to return and set the flag. A slow host
  // can only make this check more lenient, never fail it.
  std::this_thread::sleep_for(200ms);
  // Not fatal, so that the test goes on to open the link, which is what releases the board thread.
  EXPECT_FALSE(opened) << "the endpoint did not wait for its terminal";
  const int terminal = OpenLinkWhenMade(link);
  ASSERT_GE(terminal, 0);
  board.join();
  ASSERT_NE(endpoint, nullptr);
  ::close(terminal);
}

TEST(ServerEndpointTest, takes_a_new_client_after_the_first_hangs_up) {
  TempDir dir;
  const std::string path = dir / "board.sock";
  std::unique_ptr<SerialEndpoint> endpoint = OpenEndpoint("unix:" + path + ",server,nowait");
  ASSERT_NE(endpoint, nullptr);
  board::Clock clock(10.0);
  // One UART and one backend serve both rounds, so the second client has to be picked up without a
  // new power-on.
  board::Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  uart.Connect(endpoint->NewBackend());
  // Both words have three letters, matching the count received below, and they differ so that the
  // second cannot be an echo of the first.
  for (const char* word : {"one", "two"}) {
    SCOPED_TRACE(word);
    // Success only means the connection reached the listen queue. That the board took the client
    // is shown by its word arriving at the UART.
    const int client = ConnectUnix(path);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WriteAll(client, word));
    EXPECT_EQ(serial_test::ReceivePolled(uart, 3), word);
    ::close(client);
  }
}

// A script waits for the socket file and then connects once: the file must
// not show before the board listens. A watcher connects the moment it sees
// the file, without retrying, over many openings.
TEST(ServerEndpointTest, socket_file_appears_only_once_it_listens) {
  TempDir dir;
  const std::string path = dir / "board.sock";
  // The moment between creating a socket file and listening on it is very short, so one opening
  // would seldom hit it; many repeats make a hit likely.
  constexpr int kOpenings = 4000;
  for (int round = 0; round < kOpenings; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> connected{-2};  // -2: the file never showed
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      // Spins without sleeping on purpose: a pause could step right over the moment being looked
      // for.
      while (!done && ::access(path.c_str(), F_OK) != 0) {
      }
      if (done) return;
      const sockaddr_un address = UnixAddress(path);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      // A failure is kept as a negative errno, for example -111 for a refused connection on Linux,
      // and the check below negates it again for strerror.
      connected = ok ? 1 : -errno;
      ::close(fd);
    });
    std::unique_ptr<SerialEndpoint> endpoint = OpenEndpoint("unix:" + path + ",server,nowait");
    // Set only when opening failed and no file will come. After a success the file ends the
    // watcher's loop, and setting the flag then could make it leave without trying to connect.
    if (endpoint == nullptr) done = true;
    // Joined before the fatal check, because returning with a joinable thread would terminate the
    // program.
    watcher.join();
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(connected, 1) << "connect: " << std::strerror(-connected);
    // Must come before the check and the next round: a file still at the path would satisfy the
    // next watcher before the new endpoint opens.
    endpoint.reset();
    // Looks at the whole folder, so a leftover under a different name is found too.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(path).parent_path())) << "a socket file was left";
  }
}

// Something other than a socket at the path is the user's, not stale: the
// board refuses to listen there and leaves it as it was.
TEST(ServerEndpointTest, leaves_a_file_that_is_not_a_socket_alone) {
  TempDir dir;
  const std::string path = dir / "board.sock";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // board looks at the path.
  std::ofstream(path) << "notes";
  std::string error;
  // Calls the parser and Open directly, since OpenEndpoint would report the expected refusal as a
  // failure. The setting itself is valid; only opening it may fail.
  const std::optional<LineSetting> setting = board::ParseLineSetting("unix:" + path + ",server,nowait", error);
  ASSERT_TRUE(setting.has_value()) << error;
  EXPECT_EQ(SerialEndpoint::Open(*setting, "COM1", error), nullptr);
  EXPECT_NE(error.find("cannot listen on unix:" + path), std::string::npos) << error;
  std::ifstream kept(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "notes");
  const std::filesystem::directory_iterator entries(std::filesystem::path(path).parent_path());
  // The one entry is the user's own file.
  EXPECT_EQ(std::distance(entries, std::filesystem::directory_iterator{}), 1)
      << "no private socket left beside it";
}

}  // namespace
