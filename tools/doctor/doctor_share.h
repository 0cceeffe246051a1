// What doctor's checks of the servers and emulators that share the BBS files
// have in common: the one form of a host path that two spellings of a
// folder compare equal in, whether a shared folder holds a path, the mount
// a file is on, and the arguments a running process was started with.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Absolute, symbolic links and dot segments resolved as far as the path
// exists, no trailing slash.
std::string CanonicalPath(const std::string& path);
// True when `path` is `folder` or lies under it (both canonical).
bool PathHolds(const std::string& folder, const std::string& path);

// The bytes of a regular file of at most `cap` bytes, opened without
// blocking (a FIFO named where a configuration belongs would hang an open
// that waits). False with the reason in *err ("cannot be read: ...", "is
// not a regular file", "is larger than ...").
bool ReadRegularFile(const std::string& path, size_t cap, std::string* text, std::string* err);

// /proc/PID/cmdline split at its NULs; false when it cannot be read or is
// empty (its arguments are not known).
bool ProcessArguments(pid_t pid, std::vector<std::string>* args);
// The value of option `name` in args[1..]: "NAME VALUE", or "NAMEVALUE" when
// `joined` (getopt's short options); empty when absent.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name, bool joined);
// `path` as process `pid` names it: a relative path is taken from its
// working folder (/proc/PID/cwd).
std::string PathOfProcess(pid_t pid, const std::string& path);
// One line of /proc/self/mountinfo: mount point, type, source and the mount
// and super-block options joined. False for a line of another form.
struct MountEntry {
  std::string Device;  // "MAJOR:MINOR"
  std::string Point, Type, Source, Options;
};
bool ParseMountInfoLine(const std::string& line, MountEntry* out);
// The entry of the file system with these device numbers (the last one
// mounted); false when none.
bool MountOfDevice(dev_t dev, MountEntry* out);

// The processes whose name (comm, or argv[0] without its folder) starts
// with `program`, letter case ignored.
std::vector<pid_t> ProcessesNamed(const std::string& program);
