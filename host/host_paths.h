// Every name of the board opened from descriptors held open, one component at a time: a name is
// never looked at and then opened again, so that an account that owns a directory on the way
// cannot swap a link in between. Used by the rest of host/ only; above it the openings of
// host_files.h stand for it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/error_numbers.h"
#include "host/host_files.h"

// The host error that stands for a name that is no file of an allowed kind: the program reports
// it as it reports a directory.
inline constexpr int HostNotAFileError = EISDIR;

// What the walk ends with: an opened descriptor and its status, or why there is none. A walk
// asked for O_PATH only looks: it ends with the last component's status and no descriptor.
struct HostWalk {
  int Descriptor = -1;
  int HostError = 0;
  HostRefusal Refusal = HostRefusal::None;
  bool Untrusted = false;  // refused for a link another account planted (EACCES)
  struct stat Status {};
};

// Opens the path (absolute, or relative to the current directory) with the flags given, each
// component below the descriptor of the directory before it, O_NOFOLLOW throughout. A component
// spelled otherwise than its directory spells it is found ignoring ASCII letter case, as
// FindHostEntryIgnoringCase finds it. A symbolic link is read through its own descriptor and
// its target walked the same way, at most as many as the kernel follows; run as root, one is
// followed only when root owns it or its owner owns what it leads to (for a link to a file not
// made yet, the directory it would be made in): another account's link would make root write
// into a file that is not that account's. A path that ends in "/" names a directory.
//
// The last component is opened with O_NOFOLLOW and judged by its descriptor's status; a link
// there is opened as a link (O_PATH) and followed. A missing last component is created with O_CREAT | O_EXCL when asked, its directory
// synced, and that descriptor handed back; a failure of the creation is raised at `create`.
HostWalk WalkHostPath(const std::string& path, int flags,
                      HostCreation creation = HostCreation::Never, Location create = {0, 0});

// The same walk for a look that only reads names (a directory's entries, whether a directory is
// there), for the spelling of a name and the drive map: every link is followed, as the opening
// of a file below judges each link again, and it is the opening that refuses one.
HostWalk WalkHostPathForNames(const std::string& path, int flags);

// The names in a directory held open, in byte order, without "." and ".."; false when it cannot
// be listed.
bool ListHeldDirectory(int directory, std::vector<std::string>& names);

// What a look at the path finds, by the walk an opening makes: false, with the walk's refusal,
// when it finds nothing (host_lookups.cpp).
bool LookAtHostPath(const std::string& path, struct stat& status, HostWalk& walk);

// The host's own files, the kernel's table of locks and a serial port's device, are no names of
// the board: they are opened by name, again while a signal interrupts the opening; -1 with errno
// when it fails (host_open.cpp).
int OpenHostByName(const std::string& path, int flags);
