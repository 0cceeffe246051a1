// The NFS part of quillon-tool doctor, for nodes on other Linux PCs that
// mount the BBS folder over NFS: the nfs-ganesha exports that hold the BBS
// files here, and the NFS mount the BBS files are on when Quillon itself
// runs on a client.
//
// ganesha (FSAL VFS) turns a node's LOCK into an OFD lock on the file, where
// Quillon meets it, and back (testing/interop/nfs_interop.py). What breaks
// that, or the freshness of what a node reads:
//   Attr_Expiration_Time   ganesha's attribute cache (default 60 s): a node
//                          is told an old size after Quillon's append
//   FSAL other than VFS    the nodes' locks need not reach this kernel
//   Delegations            a delegated node caches the file; Quillon's local
//                          writes recall nothing
//   Access_Type, Squash    read-only, or the nodes' user mapped to one that
//                          cannot write the files
//   Lease_Lifetime         a node that dies holding the lock keeps it until
//                          its lease ends: past Quillon's wait, a run misses it
// On a client mount: nolock and local_lock keep the locks on that PC;
// attribute caching without noac/actimeo=0 serves old sizes.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// One block of a ganesha configuration; names and keys in lower case,
// values as written, quotes taken off.
struct GaneshaBlock {
  std::string Name;
  std::string Where;  // "FILE:LINE" of its opening
  std::vector<std::pair<std::string, std::string>> Params;
  std::vector<GaneshaBlock> Blocks;
};

// Parses ganesha's configuration language: NAME { ... } blocks, KEY = VALUE;
// parameters (lists with commas), '#' comments, quoted strings, and the
// %include FILE and %dir FOLDER lines (FOLDER's *.conf files in name
// order), relative names taken from the including file's folder. At most
// 10 levels of inclusion, 200 files and 1 MiB per file. What cannot be read or
// parsed goes to *problems and the rest is still used.
void ParseGaneshaConfig(const std::string& text, const std::string& fileName, GaneshaBlock* root,
                        std::vector<std::string>* problems);
// The same for a file; false with *err when the file itself cannot be read.
bool ReadGaneshaConfig(const std::string& path, GaneshaBlock* root,
                       std::vector<std::string>* problems, std::string* err);

struct GaneshaServer {
  std::vector<pid_t>
      Pids;  // running ganesha.nfsd processes with this configuration; none: --ganesha-conf
  std::string Config;     // the file read
  std::string ReadError;  // the file could not be read
  std::vector<std::string> Problems;
  int LeaseLifetime = 60;
  bool ServerDelegations = false;  // NFSv4 { Delegations }
};

struct NfsExportFinding {
  std::string Config;  // the configuration file
  std::string Where;   // "FILE:LINE" of the EXPORT block
  std::string ExportId, Path, Pseudo;
  std::vector<std::string> BbsPaths;
  std::string Fsal;                // FSAL { Name }, as written
  std::string AttrExpiration;      // empty: not set (ganesha's default, 60)
  std::string AccessType;          // effective
  std::string Squash;              // effective
  std::string AnonymousUid;        // effective
  std::string Delegations;         // effective export setting
  bool ServerDelegations = false;  // NFSv4 { Delegations }
  int LeaseLifetime = 60;
  std::vector<std::string> Warnings;
  std::vector<std::string> Notes;
};

struct NfsMountFinding {
  std::string Mount, Type, Source, Options;
  std::vector<std::string> BbsPaths;
  std::vector<std::string> Warnings;
};

struct NfsReport {
  std::vector<GaneshaServer> Servers;
  std::vector<NfsExportFinding> Exports;
  std::vector<NfsMountFinding> Mounts;
};

// The NFSv4 block's Lease_Lifetime and Delegations.
void ReadServerSettings(const GaneshaBlock& config, GaneshaServer* server);

// The running ganesha.nfsd processes and the configuration each reads (its
// -f argument, default /etc/ganesha/ganesha.conf, relative to its working
// folder), one entry per configuration.
std::vector<GaneshaServer> FindGaneshaServers();

// The EXPORT blocks of `config` whose Path holds one of bbsLinuxPaths, with
// EXPORT_DEFAULTS and ganesha's defaults filled in and the warnings and
// notes set. ownerUid: the owner of the BBS files, the user the nodes must
// act as. waitMethod: CONFIG.SL2's, which sets how long a run waits for a
// lock (the lease note's figure).
void FindGaneshaExports(const GaneshaBlock& config, const GaneshaServer& server,
                        const std::vector<std::string>& bbsLinuxPaths, uid_t ownerUid,
                        uint8_t waitMethod, std::vector<NfsExportFinding>* out);

// The warnings for an nfs or nfs4 mount with these options.
std::vector<std::string> NfsMountWarnings(const std::string& options);

// Everything: ganesha servers found running, plus the one named by
// ganeshaConf (when not empty), their exports holding the BBS files; the NFS
// mounts the BBS files are on.
// `waitMethod` (CONFIG.SL2's) sets how long a run waits for a lock, which a
// server's lease is measured against.
NfsReport CheckNfs(const std::vector<std::string>& bbsLinuxPaths, const std::string& ganeshaConf,
                   uint8_t waitMethod);

// Text for people (empty when there is nothing NFS to say), and one JSON
// object.
std::string FormatNfsReport(const NfsReport& r);
std::string NfsReportJson(const NfsReport& r);
