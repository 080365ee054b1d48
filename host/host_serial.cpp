// The serial ports as run log targets, opened with their options, and the raw output of a
// terminal named as a file.
#include "host/host_files.h"

#include <fcntl.h>
#include <termios.h>

#include <cerrno>
#include <string>

#include "host/host_calls.h"
#include "host/host_errors.h"
#include "host/host_paths.h"

namespace {

// Only speeds listed in the table match, with no rounding to a near one: 9600 gives B9600, 9601
// gives false and leaves `constant` untouched.
bool SpeedConstant(long speed, speed_t& constant) {
  struct Pair {
    long Speed;
    speed_t Constant;
  };
  static constexpr Pair Speeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Pair& pair : Speeds) {
    if (pair.Speed == speed) {
      constant = pair.Constant;
      return true;
    }
  }
  return false;
}

// An option left at 0 keeps what the device is already set to; the line control flags at the end
// are set whatever the options say.
void ApplySerialOptions(struct termios& settings, const SerialOptions& options, speed_t speed) {
  if (options.Speed != 0) {
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
  }
  if (options.Parity != 0) {
    // All three bits are cleared first, so that a parity set earlier cannot mix with the new one;
    // a letter without a case below thus ends with parity off.
    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (options.Parity) {
      case 'E':
        settings.c_cflag |= PARENB;
        break;
      case 'O':
        settings.c_cflag |= PARENB | PARODD;
        break;
      case 'M':
        // With CMSPAR the parity bit is constant: 1 when PARODD is set as well, 0 without it.
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case 'S':
        settings.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
  }
  if (options.DataBits != 0) {
    static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    // DataBits must be 5 to 8 here, as it indexes the table: 8 takes Sizes[3], CS8.
    settings.c_cflag |= Sizes[options.DataBits - 5];
  }
  if (options.StopBits == 1) settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  if (options.StopBits == 2) settings.c_cflag |= CSTOPB;
  // Output only: no carrier, no handshake and no translation stands between a line and the port.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
}

}  // namespace

// Ports count from 1, the device names from 0: port 1 is /dev/ttyS0.
std::string HostSerialDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

// Judges the speed alone; 0 passes, as it asks for no change.
bool AreHostSerialOptions(const SerialOptions& options) {
  speed_t speed = B0;
  return options.Speed == 0 || SpeedConstant(options.Speed, speed);
}

int OpenHostSerialPort(int port, const SerialOptions& options, Location where) {
  const std::string device = HostSerialDevice(port);
  if (!AreHostSerialOptions(options)) RaiseError(ErrBadFileName, where);
  speed_t speed = B0;
  if (options.Speed != 0) SpeedConstant(options.Speed, speed);
  // O_NONBLOCK keeps the opening from waiting for a carrier; it is taken off again below, once
  // CLOCAL is in force, so that writes wait for room.
  int descriptor = OpenHostByName(device, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    // A port the machine does not have is an unavailable device, not a missing path.
    if (errno == ENOENT) RaiseError(ErrDeviceUnavailable, where);
    RaiseHostError(errno, HostStep::Open, where);
  }
  struct termios settings;
  if (HostCalls.Tcgetattr(descriptor, &settings) != 0) {
    DiscardHostFile(descriptor);
    RaiseError(ErrDeviceIo, where);
  }
  ApplySerialOptions(settings, options, speed);
  int flags = HostCalls.Fcntl(descriptor, F_GETFL, 0);
  if (HostCalls.Tcsetattr(descriptor, TCSANOW, &settings) != 0 || flags < 0 ||
      HostCalls.Fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    DiscardHostFile(descriptor);
    RaiseError(ErrDeviceIo, where);
  }
  return descriptor;
}

bool IsHostTerminal(int descriptor) { return HostCalls.Isatty(descriptor) == 1; }

// Hands back the whole set of output flags as it was, for RestoreHostOutput; the descriptor stays
// the caller's, on failure too.
std::uint64_t SetHostRawOutput(int descriptor, Location where) {
  struct termios settings;
  if (HostCalls.Tcgetattr(descriptor, &settings) != 0) RaiseError(ErrDeviceIo, where);
  std::uint64_t before = settings.c_oflag;
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (HostCalls.Tcsetattr(descriptor, TCSANOW, &settings) != 0) RaiseError(ErrDeviceIo, where);
  return before;
}

// The settings are read afresh so that only the output flags go back and other changes made
// meanwhile stay.
bool RestoreHostOutput(int descriptor, std::uint64_t outputFlags) {
  struct termios settings;
  if (HostCalls.Tcgetattr(descriptor, &settings) != 0) return false;
  settings.c_oflag = static_cast<tcflag_t>(outputFlags);
  // TCSADRAIN lets output already written leave untranslated before the old flags apply.
  return HostCalls.Tcsetattr(descriptor, TCSADRAIN, &settings) == 0;
}
