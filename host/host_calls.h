// Every system call of the host layer (files, console, clock) goes through one table of named
// entries, as SQLite's Unix layer routes its own: a test can put an entry in place that fails on
// its Nth use with a chosen host error, or takes a write only in part, without leaving the process.
// The entries are written once, in host_call_list.h.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

// An entry of the table: a pointer to a function of the entry's type.
template <typename Function>
using HostCall = Function*;

struct HostCallTable {
#define HOST_CALL(name, type, system) HostCall<type> name;
#include "host/host_call_list.h"
#undef HOST_CALL
};

// A call made again while a signal interrupts it (EINTR) before it has done anything, from the
// result of a try already made or from its first try. Every call retried so returns a negative
// value, with errno, when it fails.
template <typename Call, typename Result>
Result Uninterrupted(Call call, Result tried) {
  while (tried < 0 && errno == EINTR) tried = call();
  return tried;
}
template <typename Call>
auto Uninterrupted(Call call) {
  return Uninterrupted(call, call());
}

// The table in use, and the system's own calls it starts with.
extern HostCallTable HostCalls;
extern const HostCallTable SystemHostCalls;
