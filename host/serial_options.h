// The line settings a serial port is opened with when it takes the run log.
#pragma once

// 0 leaves a setting as the port has it.
struct SerialOptions {
  long Speed = 0;    // bits per second
  char Parity = 0;   // 'N', 'E', 'O', 'M' (mark) or 'S' (space)
  int DataBits = 0;  // 5 to 8
  int StopBits = 0;  // 1 or 2
};
