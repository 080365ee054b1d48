// The error table: the text of each error number, and the location in hexadecimal.
#include "runtime/errors.h"

#include <cstdio>

// Supplies the two variable parts of a failure's report line: FailureReportLine joins the text
// chosen here by error number with the address that LocationText formats. Both functions depend on
// their argument alone and keep no state.
std::string ErrorText(int number) {
  switch (number) {
    case ErrIllegalFunctionCall: return "Illegal function call";
    case ErrOverflow: return "Overflow";
    case ErrOutOfMemory: return "Out of memory";
    case ErrTypeMismatch: return "Type mismatch";
    case ErrOutOfStringSpace: return "Out of string space";
    case ErrDeviceTimeout: return "Device timeout";
    case ErrDeviceFault: return "Device fault";
    case ErrOutOfPaper: return "Out of paper";
    case ErrFileNotFound: return "File not found";
    case ErrBadFileMode: return "Bad file mode";
    case ErrFileAlreadyOpen: return "File already open";
    case ErrDeviceIo: return "Device I/O error";
    case ErrDiskFull: return "Disk full";
    case ErrInputPastEnd: return "Input past end of file";
    case ErrBadFileName: return "Bad file name";
    case ErrTooManyFiles: return "Too many files";
    case ErrDeviceUnavailable: return "Device unavailable";
    case ErrPermissionDenied: return "Permission denied";
    case ErrDiskNotReady: return "Disk not ready";
    case ErrDiskMediaError: return "Disk-media error";
    case ErrPathFileAccess: return "Path/File access error";
    case ErrPathNotFound: return "Path not found";
    // A number without a case still gets a text, so the report line is never left without one.
    default: return "Unprintable error";
  }
}

std::string LocationText(Location where) {
  // Four digits, the colon, four digits and the closing NUL fill exactly ten bytes. Segment 0x2100
  // with offset 0x0060 gives 2100:0060, the zeros coming from the padded width.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(where.Segment),
                static_cast<unsigned>(where.Offset));
  return text;
}
