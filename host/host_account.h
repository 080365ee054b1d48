// A run as root on a board another account owns becomes that account, as cron runs a crontab
// as its owner: the account that wrote QALSWEEP.CFG can then make the run write nothing it could
// not write itself.
#pragma once

#include "host/error_numbers.h"

// Run as root, with the configuration file open on the descriptor: a file another account owns
// makes the process that account for good (its supplementary groups from the user database, its
// group, the file's group where the database has no entry for it, then its user id, real,
// effective and saved alike); a file of root's that its group or others may write is refused,
// as sshd and logrotate refuse such files, because any of them could steer root. Either failure
// is "Path/File access error" at the given step. Run as any other user, nothing happens.
void BecomeOwnerOfConfig(int descriptor, Location where);
