// Leaving root for the BBS's own user.
//
// Quillon often runs from a file processor's hook as root, while the BBS
// files and the folders it writes are writable by the emulator's or Samba's
// user. As root every link, hard link or name planted there by that user
// would reach files the user may not touch. So a run started as root acts as
// the owner of the home's CONFIG.SL2 before it opens any other BBS file:
// that user's supplementary groups (getgrouplist), primary group and user,
// all from the user database (never the file's group, which the BBS's user
// may have left root's), set in that order and checked, then verified
// irreversible. An owner that is root leaves the run as it is.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/host.h"

struct PrivilegeChoice {
  bool Root = false;    // the process runs as root now
  bool Switch = false;  // it would act as Uid/Gid (the owner is not root)
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string
      Problem;        // the owner file could not be looked at, or the owner has no user entry: why
  std::string Owner;  // the file whose owner it is, for messages
};

// Who a run started now would act as for a file of `ownerUid`: that user,
// with the primary group of its user database entry. A uid without an entry
// has no groups to take: Problem says so, and ApplyPrivilege refuses.
PrivilegeChoice PrivilegeForOwner(uid_t ownerUid);

// Who a run started now would act as, for the owner of `hostPath`: the
// file's, or, when it is a link that root does not own, the link's. Writes
// nothing.
PrivilegeChoice ChoosePrivilege(const std::string& hostPath);

// Carries the choice out. True when nothing was to be done or the switch is
// done and cannot be undone; false with *why when a step failed (the
// process may then hold some of the new ids: the caller stops).
bool ApplyPrivilege(const PrivilegeChoice& choice, std::string* why);

// "user bbs (uid 1000, gid 1000)" for messages ("uid 1000 (...)" for a
// user without a name); looks the name up, so only for messages.
std::string PrivilegeInWords(const PrivilegeChoice& choice);

// The ids the choice's user takes: its groups as at login. False with *why
// when they cannot be read.
bool PrivilegeIdentity(const PrivilegeChoice& choice, HostIdentity* who, std::string* why);

// "chown bbs:bbs '/srv/bbs/TEXT/NEWFILES.TXT'": gives the path to the
// choice's user and group (numbers where they have no name).
std::string ChownCommand(const PrivilegeChoice& choice, const std::string& hostPath);

// The switch this process made (ApplyPrivilege), for the words of a later
// refusal; null while it acts as it started.
const PrivilegeChoice* AppliedPrivilege();

// For a refusal of `hostPath` after the switch: " (started as root, this
// acts as user bbs (uid 1000, gid 1000), the owner of CONFIG.SL2: chown
// bbs:bbs '/srv/bbs/TEXT' mends it)", naming the file, or the folder of one
// that is not there, when another user owns it. Empty without a switch.
std::string AccessDeniedMend(const std::string& hostPath);
// The system's words for errno `err` on `hostPath`, with AccessDeniedMend
// for a refusal (EACCES, EPERM).
std::string SystemErrorWords(int err, const std::string& hostPath);
