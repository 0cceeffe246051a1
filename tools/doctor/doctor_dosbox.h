// The DOSBox-X part of quillon-tool doctor: the configuration of each
// running DOSBox-X (its -conf arguments) and of those named with
// --dosbox-conf, and whether it lets its nodes and Quillon exclude each
// other and see each other's writes:
//   [dos] share                true (DOSBox-X's default): INT 21h 5Ch takes
//                              classic host locks, which Quillon's OFD locks
//                              meet; false: no host lock at all
//   [dos] file access tries    0 (the default): reads and writes go through
//                              the emulator's own file cache, so a node may
//                              read what it had before Quillon's write; 3
//                              makes each access go to the host file
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct DosboxConfig {
  std::vector<std::string> Files;  // read in order, a later one overriding
  std::vector<pid_t> Pids;         // DOSBox-X processes started with them; none: named
  std::string ReadError;
  bool ShareSet = false;
  bool Share = true;
  bool TriesSet = false;
  long FileAccessTries = 0;
  std::vector<std::string> Problems;  // values that are not a boolean or a number
  std::vector<std::string> Warnings;
};

// Applies one configuration's text: [section] lines, key = value lines,
// '#' and ';' comments; [autoexec] holds commands and is skipped. Keys and
// sections compare without letter case.
void ApplyDosboxConfig(const std::string& text, const std::string& fileName, DosboxConfig* config);
// Sets the warnings from the settings.
void AddDosboxWarnings(DosboxConfig* config);

// The running DOSBox-X processes with their configuration files (-conf
// FILE, relative to the process's folder; without one, dosbox-x.conf there
// when it exists), then one entry for each file of `named`; each read.
std::vector<DosboxConfig> CheckDosboxConfigs(const std::vector<std::string>& named);

std::string FormatDosboxConfigs(const std::vector<DosboxConfig>& configs);
std::string DosboxConfigsJson(const std::vector<DosboxConfig>& configs);
