"""The tools the end-to-end suite runs, each with the Debian package that brings it: the one list
of the test packages, which tools/install-deps --tests installs. A missing tool stops the whole
run at once with one line that names its package, rather than failing the cases that need it one
by one. Run as a script it prints that line and exits 1 (nothing and 0 when all are there). Its
arguments, NAME=PACKAGE, add what the caller found missing; with --packages it prints every test
package instead, one a line. It imports nothing that could be missing itself."""

import importlib.util
import os
import shutil
import sys

FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
INSTALL = "tools/install-deps --tests"

# (module, file or command, Debian package, whether only runs as root need it)
NEEDED = [
    ("module", "pytest", "python3-pytest", False),
    ("file", FAKETIME_LIBRARY, "libfaketime", False),
    ("command", "tmux", "tmux", False),
    ("command", "strace", "strace", False),
    ("command", "setpriv", "util-linux", False),
    ("command", "prlimit", "util-linux", False),
    ("command", "unshare", "util-linux", False),
    ("command", "cmake", "cmake", False),
    ("command", "cpack", "cmake", False),
    ("command", "file", "file", False),
    ("command", "dpkg-parsechangelog", "dpkg-dev", False),
    ("command", "readelf", "binutils", False),
    ("command", "groff", "groff-base", False),
    ("command", "man", "man-db", False),
    ("command", "systemd-analyze", "systemd", False),
    ("file", "/usr/sbin/logrotate", "logrotate", False),
    ("command", "mount", "mount", True),
    ("command", "umount", "mount", True),
    ("command", "losetup", "mount", True),
    ("command", "mkfs.ext4", "e2fsprogs", True),
]

# Packages the tests need that no tool above stands for: GoogleTest, which CMake looks for (and
# names when it is missing), and script(1), which the benchmark's terminal runs use.
ALSO_INSTALLED = ["libgtest-dev", "bsdutils"]


def packages():
    """Every package the tests need, each once, in the order of the lists."""
    return list(dict.fromkeys([package for _, _, package, _ in NEEDED] + ALSO_INSTALLED))


def present(kind, name):
    if kind == "module":
        return importlib.util.find_spec(name) is not None
    if kind == "file":
        return os.path.isfile(name)
    return shutil.which(name) is not None


def missing_line(also_missing=()):
    """The one line that names every missing tool and its package, or None; also_missing adds
    (name, package) pairs that the caller found missing."""
    root = os.geteuid() == 0
    by_package = {}
    for name, package in also_missing:
        by_package.setdefault(package, []).append(name)
    for kind, name, package, root_only in NEEDED:
        if (root or not root_only) and not present(kind, name):
            by_package.setdefault(package, []).append(name)
    if not by_package:
        return None
    missing = "; ".join(f"{', '.join(names)} (Debian package {package})"
                        for package, names in by_package.items())
    return f"missing test tools: {missing}; install them with {INSTALL}"


if __name__ == "__main__":
    if sys.argv[1:] == ["--packages"]:
        print("\n".join(packages()))
        sys.exit(0)
    line = missing_line([argument.split("=", 1) for argument in sys.argv[1:]])
    if line is not None:
        print(line)
        sys.exit(1)
