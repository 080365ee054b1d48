// The switch from root to the account that owns the board's configuration.
#include "host/host_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/host_calls.h"

namespace {

// The account's supplementary groups and its own group: from its entry in the user database, or
// none and the file's group when it has no entry.
bool GroupsOf(uid_t user, gid_t fileGroup, gid_t& group, std::vector<gid_t>& groups) {
  constexpr std::size_t EntryBufferSize = 16 * 1024;
  std::vector<char> buffer(EntryBufferSize);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int result;
  while ((result = HostCalls.GetpwuidR(user, &entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0) return false;
  groups.clear();
  if (found == nullptr) {
    group = fileGroup;
    return true;
  }
  group = entry.pw_gid;
  // The kernel's own limit on supplementary groups: a list longer than that cannot be set.
  constexpr int GroupLimit = 65536;
  int count = 16;
  for (;;) {
    groups.resize(static_cast<std::size_t>(count));
    int asked = count;
    if (HostCalls.Getgrouplist(entry.pw_name, group, groups.data(), &count) >= 0) break;
    // Too small: count now holds the number needed; grow at least twice over.
    count = count > asked ? count : asked * 2;
    if (count > GroupLimit) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return true;
}

}  // namespace

void BecomeOwnerOfConfig(int descriptor, Location where) {
  if (HostCalls.Geteuid() != 0) return;
  struct stat status;
  if (HostCalls.Fstat(descriptor, &status) != 0) RaiseError(ErrPathFileAccess, where);
  if (status.st_uid == 0) {
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) RaiseError(ErrPathFileAccess, where);
    return;
  }
  gid_t group = 0;
  std::vector<gid_t> groups;
  if (!GroupsOf(status.st_uid, status.st_gid, group, groups) ||
      HostCalls.Setgroups(groups.size(), groups.data()) != 0 ||
      HostCalls.Setresgid(group, group, group) != 0 ||
      HostCalls.Setresuid(status.st_uid, status.st_uid, status.st_uid) != 0) {
    RaiseError(ErrPathFileAccess, where);
  }
}
