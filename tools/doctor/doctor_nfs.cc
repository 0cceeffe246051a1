/*
 * Judges whether BBS files shared over NFS keep locks and writes visible to all sides, from the
 * configurations of ganesha servers and from the options of NFS mounts that hold the BBS paths.
 * Tokenize turns a configuration and its includes into one token list, and ParseBlock builds a
 * tree of GaneshaBlock from it. ReadServerSettings must run before FindGaneshaExports, which
 * copies the server's values into each finding. CheckNfs drives these steps and fills the
 * NfsReport that the text and JSON functions print. Trouble in a configuration is collected as
 * messages and does not end the check.
 */
#include "tools/doctor/doctor_nfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

#include "bbsdata/record_file.h"
#include "tools/doctor/doctor_share.h"
#include "tools/tool_json.h"

namespace {

// The main file has depth 0, so files down to depth 10 are read but their own includes are not
// followed. This also ends a file that includes itself.
constexpr int kMaxIncludeDepth = 10;
constexpr int kMaxFiles = 200;  // %dir in a loop multiplies: the files read in all
constexpr size_t kMaxConfigBytes = 1u << 20;
// Counts the tokens of the main file and its includes together, as they share one list.
constexpr size_t kMaxTokens = 200000;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// --- the configuration language --------------------------------------------------

struct Token {
  // Quoted text becomes a Word too, so a brace or semicolon inside quotes is never taken for
  // punctuation.
  enum Kind { Word, Open, Close, Equals, Semicolon, Comma } K = Word;
  std::string Text;
  // Each token carries its own place because tokens of included files lie in the same list as
  // those of the main file.
  std::string File;
  int Line = 0;
};

bool ReadCapped(const std::string& path, std::string* text, std::string* err) {
  return ReadRegularFile(path, kMaxConfigBytes, text, err);
}

// Gives "/etc" for "/etc/a.conf", "/" for "/a.conf" and "." for a bare name, so a "/" and a file
// name can be added to the result.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// Takes off one pair of matching quotes. A single quote character alone is left as it is, since it
// cannot be both ends.
std::string Unquote(std::string s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

// Where the tokens of the main file and of every file it includes go.
struct TokenSink {
  // Both lists belong to the caller and must outlive the sink.
  std::vector<Token>* Out;
  std::vector<std::string>* Problems;
  // Counts over the whole tree of inclusions, not per file or per directive.
  int FilesRead = 0;
};

// Declared ahead because Include and Tokenize call each other.
void Tokenize(const std::string& text, const std::string& file, int depth, TokenSink& sink);

// Reads the files a directive names and tokenizes each at once into the shared sink, before the
// including file goes on. Their tokens so land where the directive stood, even inside an open
// block.
void Include(const std::string& directive, const std::string& arg, const std::string& where,
             const std::string& file, int depth, TokenSink& sink) {
  std::vector<std::string>* problems = sink.Problems;
  if (depth >= kMaxIncludeDepth) {
    problems->push_back(where + ": %" + directive + " " + arg + " not followed: more than " +
                        std::to_string(kMaxIncludeDepth) + " levels of inclusion");
    return;
  }
  std::string target = Unquote(arg);
  // A relative name counts from the folder of the file holding the directive, not from doctor's
  // working folder: "sub/x.conf" in /etc/ganesha/ganesha.conf becomes /etc/ganesha/sub/x.conf.
  if (!target.empty() && target[0] != '/') target = FolderOf(file) + "/" + target;
  std::vector<std::string> files;
  if (directive == "include") {
    files.push_back(target);
  } else {
    DIR* dir = opendir(target.c_str());
    if (dir == nullptr) {
      problems->push_back(where + ": %dir " + target + " cannot be read");
      return;
    }
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      // The size must exceed 5, so a file named just ".conf" is left out.
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
        files.push_back(target + "/" + name);
    }
    closedir(dir);
    // readdir promises no order. Sorting makes the result repeatable, which matters because the
    // last of several equal settings wins.
    std::sort(files.begin(), files.end());
  }
  for (const std::string& f : files) {
    // Counted before the read, so files that fail use up the limit as well. Past it the rest of
    // this directive is dropped.
    if (++sink.FilesRead > kMaxFiles) {
      problems->push_back(where + ": " + f + " not read: more than " + std::to_string(kMaxFiles) +
                          " files included");
      return;
    }
    std::string text, err;
    if (!ReadCapped(f, &text, &err)) {
      problems->push_back(where + ": included " + f + " " + err);
      // One unreadable file is reported and the others of a %dir are still read.
      continue;
    }
    Tokenize(text, f, depth + 1, sink);
  }
}

// Splits one file into tokens appended to the sink. Each branch either moves i forward or leaves
// it on a newline for the newline branch, which alone counts lines.
void Tokenize(const std::string& text, const std::string& file, int depth, TokenSink& sink) {
  std::vector<Token>* out = sink.Out;
  std::vector<std::string>* problems = sink.Problems;
  int line = 1;
  size_t i = 0;
  bool lineStart = true;
  while (i < text.size()) {
    // The return ends this file only; an including file meets the same test as it goes on, because
    // the list is shared.
    if (out->size() > kMaxTokens) {
      problems->push_back(file + ": too many words; the rest is not read");
      return;
    }
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      lineStart = true;
      continue;
    }
    // lineStart is left as it is, so an indented % directive is still recognized.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    // A % after another token on the line does not reach this branch and becomes part of a word.
    if (c == '%' && lineStart) {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      std::string rest = text.substr(i + 1, end - i - 1);
      const size_t hash = rest.find(" #");
      // Only a '#' after a space starts a comment here, so "a#b.conf" remains a whole file name.
      if (hash != std::string::npos) rest.resize(hash);
      std::istringstream words(rest);
      std::string directive, arg;
      words >> directive >> arg;
      const std::string where = file + ":" + std::to_string(line);
      directive = Lower(directive);
      if ((directive == "include" || directive == "dir") && !arg.empty()) {
        Include(directive, arg, where, file, depth, sink);
      } else {
        problems->push_back(where + ": %" + directive + " not followed");
      }
      // Stops on the newline, not past it, so that the line is counted.
      i = end;
      continue;
    }
    lineStart = false;
    Token t;
    t.File = file;
    t.Line = line;
    if (c == '{' || c == '}' || c == '=' || c == ';' || c == ',') {
      t.K = c == '{'   ? Token::Open
            : c == '}' ? Token::Close
            : c == '=' ? Token::Equals
            : c == ';' ? Token::Semicolon
                       : Token::Comma;
      t.Text = std::string(1, c);
      ++i;
    } else if (c == '"' || c == '\'') {
      // A string also ends at the end of its line, so a forgotten quote cannot swallow the rest of
      // the file.
      size_t end = i + 1;
      while (end < text.size() && text[end] != c && text[end] != '\n') ++end;
      t.Text = text.substr(i + 1, end - i - 1);
      i = end < text.size() && text[end] == c ? end + 1 : end;
    } else {
      // The first character is none of the stop characters, as the branches above took those; the
      // word therefore has at least one character and the loop moves on.
      size_t end = i;
      while (end < text.size() &&
             std::string(" \t\r\n{}=;,#\"'").find(text[end]) == std::string::npos)
        ++end;
      t.Text = text.substr(i, end - i);
      i = end;
    }
    out->push_back(t);
  }
}

// Blocks and parameters from the tokens, from *at to the closing brace of
// `block` (or the end). Recursion is bounded by the nesting of braces,
// which the token cap bounds; a nesting past 64 is refused.
void ParseBlock(const std::vector<Token>& tokens, size_t* at, GaneshaBlock* block, int nesting,
                std::vector<std::string>* problems) {
  while (*at < tokens.size()) {
    const Token& t = tokens[*at];
    if (t.K == Token::Close) {
      // At the top level there is no block to close, so the brace is reported and passed over, and
      // the blocks after it are still read.
      if (nesting == 0)
        problems->push_back(t.File + ":" + std::to_string(t.Line) + ": a '}' too many");
      ++*at;
      if (nesting > 0) return;
      continue;
    }
    if (t.K != Token::Word) {
      ++*at;  // a stray ';' or ','
      continue;
    }
    const size_t next = *at + 1;
    // The token after a word decides its meaning: '{' makes it a block, '=' a parameter, and with
    // anything else it is reported and skipped.
    if (next < tokens.size() && tokens[next].K == Token::Open) {
      GaneshaBlock sub;
      sub.Name = Lower(t.Text);
      sub.Where = t.File + ":" + std::to_string(t.Line);
      *at = next + 1;
      if (nesting >= 64) {
        problems->push_back(sub.Where + ": blocks nested too deep");
        return;
      }
      // The call moves *at past the closing brace of the sub-block, so this loop goes on with its
      // own next token.
      ParseBlock(tokens, at, &sub, nesting + 1, problems);
      block->Blocks.push_back(std::move(sub));
      continue;
    }
    if (next < tokens.size() && tokens[next].K == Token::Equals) {
      // The value runs to ';' or '}'; a value that goes on to a new line
      // without a comma ends where its line ended (a forgotten ';').
      std::string value;
      // "Clients = a," with "b;" on the next line gives "a,b", since the comma keeps the value
      // open. "Squash = None" followed by a line "Path = /x;" stops before Path and gives "None".
      // afterComma starts true, so a value may also begin on the line after its '='.
      size_t k = next + 1;
      int lastLine = tokens[next].Line;
      bool afterComma = true;
      while (k < tokens.size() && tokens[k].K != Token::Semicolon && tokens[k].K != Token::Close) {
        const Token& v = tokens[k];
        if (v.K == Token::Comma) {
          value += ",";
          afterComma = true;
        } else {
          if (!afterComma && v.Line != lastLine) break;
          // Words not parted by a comma are joined with one space. A stray '{' or '=' within the
          // value is passed over without being copied.
          if (v.K == Token::Word)
            value += (value.empty() || value.back() == ',' ? "" : " ") + v.Text;
          afterComma = false;
        }
        lastLine = v.Line;
        ++k;
      }
      // Repeated names are all kept in order; Param picks the last. Afterwards a ';' is consumed,
      // but a '}' is left in place because it must still close the block.
      block->Params.emplace_back(Lower(t.Text), value);
      *at = k < tokens.size() && tokens[k].K == Token::Semicolon ? k + 1 : k;
      continue;
    }
    problems->push_back(t.File + ":" + std::to_string(t.Line) + ": '" + t.Text +
                        "' is neither a block nor a parameter");
    ++*at;
  }
  // Reached inside a block only when the tokens run out. What was read of the block is still kept
  // by the caller.
  if (nesting > 0) problems->push_back(block->Where + ": block " + block->Name + " is not closed");
}

// The last value of `key` in `block`; false when absent.
bool Param(const GaneshaBlock* block, const std::string& key, std::string* value) {
  // When the key is absent, *value is left untouched, so callers may preset it or ignore the
  // result. Keys must be given in lower case, as ParseBlock stores them.
  if (block == nullptr) return false;
  bool found = false;
  for (const auto& [k, v] : block->Params) {
    if (k == key) {
      *value = v;
      found = true;
    }
  }
  return found;
}

// Text of blanks alone gives an empty string; past that test there is a last non-blank character
// to find.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int BoolOf(const std::string& v) {  // 1 true, 0 false, -1 neither
  const std::string l = Lower(Trimmed(v));
  if (l == "true" || l == "yes" || l == "on" || l == "1") return 1;
  if (l == "false" || l == "no" || l == "off" || l == "0") return 0;
  return -1;
}

// The blocks named `name` at the top level, in order.
std::vector<const GaneshaBlock*> TopBlocks(const GaneshaBlock& root, const std::string& name) {
  // The pointers lead into root.Blocks, so they hold only while root lives and its list is
  // unchanged. `name` must be lower case.
  std::vector<const GaneshaBlock*> out;
  for (const GaneshaBlock& b : root.Blocks) {
    if (b.Name == name) out.push_back(&b);
  }
  return out;
}

// The value for an export: its own, else the last EXPORT_DEFAULTS', else the default.
std::string ExportValue(const GaneshaBlock& exp, const std::vector<const GaneshaBlock*>& defaults,
                        const std::string& key, const std::string& fallback) {
  std::string v;
  if (Param(&exp, key, &v)) return v;
  // Goes from the last block to the first, so a later block that does not set the key does not
  // hide an earlier one that does.
  for (auto it = defaults.rbegin(); it != defaults.rend(); ++it) {
    if (Param(*it, key, &v)) return v;
  }
  return fallback;
}

// Anything but "rw", in whatever letter case, counts as not writable, including None and words not
// known here.
bool ReadOnlyAccess(const std::string& access) {
  const std::string a = Lower(Trimmed(access));
  return a != "rw";
}

// Which uids a squash setting maps to the anonymous user.
enum class SquashKind { None, Root, All };
// Compares without letter case or outer blanks. A word in neither list gives None, and so no
// squash warning.
SquashKind SquashOf(const std::string& squash) {
  const std::string s = Lower(Trimmed(squash));
  if (s == "all" || s == "all_squash" || s == "allsquash" || s == "all_anonymous" ||
      s == "allanonymous" || s == "all_anomnymous") {
    return SquashKind::All;
  }
  if (s == "root" || s == "root_squash" || s == "rootsquash" || s == "rootid" ||
      s == "root_id_squash" || s == "rootidsquash") {
    return SquashKind::Root;
  }
  return SquashKind::None;
}

// Adds the access and squash warnings for one set of permissions. FindGaneshaExports calls it for
// the export itself with an empty scope, and again for a CLIENT block with overrides, whose
// clients the scope then names.
void AddExportWarnings(NfsExportFinding& f, uid_t owner, const std::string& scope) {
  const std::string in = scope.empty() ? "" : " (" + scope + ")";
  if (ReadOnlyAccess(f.AccessType)) {
    f.Warnings.push_back("Access_Type = " + f.AccessType + in +
                         ": the nodes cannot write the BBS files (set Access_Type = RW)");
  }
  const SquashKind squash = SquashOf(f.Squash);
  // ganesha takes -2 as the 32-bit uid 4294967294.
  long long anon = -2;
  // Base 0 takes decimal, 0x hexadecimal and octal numbers. A value that is no number throws, and
  // -2 stands.
  try {
    anon = std::stoll(Trimmed(f.AnonymousUid), nullptr, 0);
  } catch (...) {
  }
  // Cut to 32 bits, -2 and 4294967294 are the same uid.
  const bool ownerIsAnon = static_cast<uint32_t>(owner) == static_cast<uint32_t>(anon);
  // Root squash matters only when uid 0 owns the files; all-squash matters unless the owner is the
  // anonymous user. With owner 1000, Root_Squash gives no warning, All_Squash with Anonymous_uid
  // -2 gives one, and All_Squash with Anonymous_uid 1000 gives none.
  if ((squash == SquashKind::All && !ownerIsAnon) || (squash == SquashKind::Root && owner == 0)) {
    f.Warnings.push_back(
        "Squash = " + f.Squash + in + ": the nodes' user (uid " + std::to_string(owner) +
        ", the owner of the BBS files) is mapped to Anonymous_uid " + f.AnonymousUid +
        ", which cannot write them (set Squash = No_Root_Squash, or make the files "
        "writable for the anonymous user)");
  }
}

}  // namespace

void ParseGaneshaConfig(const std::string& text, const std::string& fileName, GaneshaBlock* root,
                        std::vector<std::string>* problems) {
  *root = GaneshaBlock();
  root->Where = fileName;
  std::vector<Token> tokens;
  // All includes are followed before any parsing starts, so a block may take part of its contents
  // from another file.
  TokenSink sink{&tokens, problems};
  Tokenize(text, fileName, 0, sink);
  size_t at = 0;
  // Nesting 0 marks the top level, where the end of the tokens is no error.
  ParseBlock(tokens, &at, root, 0, problems);
}

// False means the main file itself could not be read, with the reason in *err. Trouble with
// included files or syntax goes to `problems`, and the result is still true.
bool ReadGaneshaConfig(const std::string& path, GaneshaBlock* root,
                       std::vector<std::string>* problems, std::string* err) {
  std::string text, why;
  if (!ReadCapped(path, &text, &why)) {
    *err = why;
    return false;
  }
  ParseGaneshaConfig(text, path, root, problems);
  return true;
}

// Goes through the NFSv4 blocks in order, so a later one overrides. A setting that is absent
// leaves the value in *s as it was.
void ReadServerSettings(const GaneshaBlock& config, GaneshaServer* s) {
  for (const GaneshaBlock* v4 : TopBlocks(config, "nfsv4")) {
    std::string v;
    if (Param(v4, "lease_lifetime", &v)) {
      try {
        // stoi throws for text that is no number and for one too large for an int; either is
        // reported and the former lifetime stays.
        s->LeaseLifetime = std::stoi(Trimmed(v));
      } catch (...) {
        s->Problems.push_back(v4->Where + ": Lease_Lifetime = " + v + " is no number");
      }
    }
    // A value that is neither true nor false counts as off.
    if (Param(v4, "delegations", &v)) s->ServerDelegations = BoolOf(v) == 1;
  }
}

// Makes one entry for each configuration, not for each process: two servers started with the same
// file share an entry holding both PIDs.
std::vector<GaneshaServer> FindGaneshaServers() {
  std::vector<GaneshaServer> out;
  for (pid_t pid : ProcessesNamed("ganesha.nfsd")) {
    std::vector<std::string> args;
    if (!ProcessArguments(pid, &args)) continue;
    std::string conf = OptionValue(args, "-f", true);
    if (conf.empty()) conf = "/etc/ganesha/ganesha.conf";
    conf = PathOfProcess(pid, conf);
    // Another user's working folder is hidden from us: the name alone then says nothing.
    const bool hidden = conf[0] != '/';
    // Canonical, so that different spellings of one path compare equal in the search below.
    if (!hidden) conf = CanonicalPath(conf);
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const GaneshaServer& s) { return s.Config == conf; });
    if (same == out.end()) {
      out.push_back(GaneshaServer());
      out.back().Config = conf;
      if (hidden) {
        // Setting ReadError here also keeps CheckNfs from opening the relative name, which would
        // be looked up in doctor's own folder.
        out.back().ReadError = "is named relative to the working folder of PID " +
                               std::to_string(pid) +
                               ", which this user cannot see (run doctor as root, or name it with "
                               "--ganesha-conf)";
      }
      // push_back may move the elements and invalidate the old iterator, so it is set anew.
      same = out.end() - 1;
    }
    same->Pids.push_back(pid);
  }
  return out;
}

// Appends a finding for each EXPORT whose Path holds at least one BBS path. Permissions come from
// the export, then EXPORT_DEFAULTS, then the built-in fallback; CLIENT blocks are judged
// afterwards on a copy.
void FindGaneshaExports(const GaneshaBlock& config, const GaneshaServer& server,
                        const std::vector<std::string>& bbsLinuxPaths, uid_t ownerUid,
                        uint8_t waitMethod, std::vector<NfsExportFinding>* out) {
  const std::vector<const GaneshaBlock*> defaults = TopBlocks(config, "export_defaults");
  std::vector<std::string> wanted;
  // Index i stands for the same path in both lists: the canonical form is used to compare, the
  // form given by the caller to report.
  for (const std::string& p : bbsLinuxPaths) wanted.push_back(CanonicalPath(p));
  for (const GaneshaBlock* exp : TopBlocks(config, "export")) {
    std::string path;
    if (!Param(exp, "path", &path) || path.empty()) continue;
    NfsExportFinding f;
    const std::string folder = CanonicalPath(path);
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (PathHolds(folder, wanted[i])) f.BbsPaths.push_back(bbsLinuxPaths[i]);
    }
    // Exports that have nothing to do with the BBS are left out of the report.
    if (f.BbsPaths.empty()) continue;
    f.Config = server.Config;
    f.Where = exp->Where;
    f.Path = path;
    Param(exp, "export_id", &f.ExportId);
    Param(exp, "pseudo", &f.Pseudo);
    for (const GaneshaBlock& sub : exp->Blocks) {
      if (sub.Name == "fsal") Param(&sub, "name", &f.Fsal);
    }
    // The glue of the NFSv4 name space serves no file of its own.
    if (Lower(Trimmed(f.Fsal)) == "pseudo") continue;
    // The empty fallback marks the setting as absent, which the warning, the text report and the
    // JSON each show differently from a given value. The fallbacks below are printed as if they
    // had been configured.
    f.AttrExpiration = ExportValue(*exp, defaults, "attr_expiration_time", "");
    f.AccessType = ExportValue(*exp, defaults, "access_type", "None");
    f.Squash = ExportValue(*exp, defaults, "squash", "Root_Squash");
    f.AnonymousUid = ExportValue(*exp, defaults, "anonymous_uid", "-2");
    f.Delegations = ExportValue(*exp, defaults, "delegations", "None");
    f.ServerDelegations = server.ServerDelegations;
    f.LeaseLifetime = server.LeaseLifetime;

    // Compared as text, so only a plain "0" passes.
    if (Trimmed(f.AttrExpiration).empty() || Trimmed(f.AttrExpiration) != "0") {
      f.Warnings.push_back(
          (f.AttrExpiration.empty()
               ? std::string("Attr_Expiration_Time not set (ganesha's default is 60)")
               : "Attr_Expiration_Time = " + f.AttrExpiration) +
          ": ganesha answers the nodes from its attribute cache, so after Quillon's append a node "
          "is told the old size (for up to a minute by default) and reads short (set "
          "Attr_Expiration_Time = 0)");
    }
    if (Lower(Trimmed(f.Fsal)) != "vfs") {
      f.Warnings.push_back(
          "FSAL " + (f.Fsal.empty() ? std::string("not named") : f.Fsal) +
          ": only FSAL VFS is known to turn the nodes' locks into local locks that "
          "Quillon meets (set FSAL { Name = VFS; })");
    }
    const std::string deleg = Lower(Trimmed(f.Delegations));
    // Delegations take effect only when both the server's switch and the export allow them, so
    // either one being off is enough to avoid the warning.
    if (f.ServerDelegations && deleg != "none" && !deleg.empty()) {
      f.Warnings.push_back(
          "Delegations = " + f.Delegations +
          " with NFSv4 Delegations = true: a node holding a delegation caches the BBS "
          "files and Quillon's local writes recall nothing (set Delegations = false "
          "in NFSv4)");
    }
    AddExportWarnings(f, ownerUid, "");
    // A CLIENT block overrides the export's permissions for its clients.
    for (const GaneshaBlock& sub : exp->Blocks) {
      if (sub.Name != "client") continue;
      std::string clients;
      Param(&sub, "clients", &clients);
      // Starts from the export's values so that a block setting only Squash is judged with the
      // export's access and anonymous uid. Only the warnings of this copy are kept.
      NfsExportFinding c = f;
      c.Warnings.clear();
      std::string v;
      bool own = false;
      // The comma operator puts both assignments under the if.
      if (Param(&sub, "access_type", &v)) c.AccessType = v, own = true;
      if (Param(&sub, "squash", &v)) c.Squash = v, own = true;
      if (Param(&sub, "anonymous_uid", &v)) c.AnonymousUid = v, own = true;
      // A block without overrides has the export's permissions, and judging it would only repeat
      // the same warnings.
      if (!own) continue;
      AddExportWarnings(c, ownerUid,
                        "for clients " + (clients.empty() ? std::string("?") : clients));
      for (const std::string& w : c.Warnings) {
        // Two CLIENT blocks with the same clients and values would otherwise give the same warning
        // twice.
        if (std::find(f.Warnings.begin(), f.Warnings.end(), w) == f.Warnings.end())
          f.Warnings.push_back(w);
      }
    }
    const int waitSeconds = LockRetryWaitSeconds(waitMethod);
    // With a lease of 60 and a wait of 20 seconds the note appears; when the two are equal it does
    // not. It is a note and not a warning, so the export can still be reported as ok.
    if (f.LeaseLifetime > waitSeconds) {
      const std::string wait =
          waitSeconds == 0
              ? "46 tries without waiting, WaitMethod " + std::to_string(waitMethod)
              : "46 tries of WaitTicks(9), about " + std::to_string(waitSeconds) + " s";
      f.Notes.push_back("Lease_Lifetime = " + std::to_string(f.LeaseLifetime) +
                        ": a node that dies holding the lock keeps it until its lease ends, "
                        "longer than Quillon waits for a lock (" +
                        wait +
                        "); a run then skips its additions (set Lease_Lifetime = 10 in NFSv4)");
    }
    out->push_back(std::move(f));
  }
}

// Takes the comma-separated option list of one mount. Options that act together are collected
// first and judged after the loop, since they may come in any order.
std::vector<std::string> NfsMountWarnings(const std::string& options) {
  std::vector<std::string> out;
  bool noac = false, acregmin0 = false, acregmax0 = false, actimeo0 = false;
  std::string localLock;
  std::istringstream list(options);
  std::string opt;
  while (std::getline(list, opt, ',')) {
    if (opt == "nolock") {
      out.push_back(
          "nolock: this PC's locks stay on this PC: the nodes on the server's side and "
          "other PCs do not see them, nor they this PC's (mount without nolock)");
    } else if (opt.rfind("local_lock=", 0) == 0) {
      // "local_lock=" has 11 characters, so the rest is the value; if it is given twice, the later
      // one counts.
      localLock = opt.substr(11);
    } else if (opt == "noac") {
      noac = true;
    } else if (opt == "actimeo=0") {
      actimeo0 = true;
    } else if (opt == "acregmin=0") {
      acregmin0 = true;
    } else if (opt == "acregmax=0") {
      acregmax0 = true;
    }
  }
  if (!localLock.empty() && localLock != "none") {
    out.push_back("local_lock=" + localLock +
                  ": locks of this PC stay on this PC (for posix or all: byte-range locks): the "
                  "server and the other PCs do not see them (set local_lock=none)");
  }
  // Any one of noac, actimeo=0 or the pair acregmin=0 and acregmax=0 is enough. "rw,acregmin=0"
  // alone still gives the warning.
  if (!noac && !actimeo0 && !(acregmin0 && acregmax0)) {
    out.push_back(
        "attributes are cached (no noac or actimeo=0): this PC may use an old size of a "
        "BBS file for up to a minute after another PC's write (mount with noac)");
  }
  return out;
}

// Checks both roles this PC can have: server, through the ganesha configurations, and client,
// through the mounts. Either part of the report may stay empty.
NfsReport CheckNfs(const std::vector<std::string>& bbsLinuxPaths, const std::string& ganeshaConf,
                   uint8_t waitMethod) {
  NfsReport r;
  r.Servers = FindGaneshaServers();
  if (!ganeshaConf.empty()) {
    const std::string named = CanonicalPath(ganeshaConf);
    bool known = false;
    // A configuration already found through its process gets no second entry. The comparison works
    // because both names are canonical; an entry with a hidden folder keeps its relative name and
    // does not match.
    for (const GaneshaServer& s : r.Servers) known = known || s.Config == named;
    if (!known) {
      GaneshaServer s;
      s.Config = named;
      r.Servers.push_back(s);
    }
  }
  uid_t owner = 0;
  // Kept apart from `owner` because 0 is itself a real uid, root, and would bring up the root
  // squash warning. The first path that stat can read supplies the owner for all of them.
  bool ownerKnown = false;
  for (const std::string& p : bbsLinuxPaths) {
    struct stat st;
    if (!ownerKnown && stat(p.c_str(), &st) == 0) {
      owner = st.st_uid;
      ownerKnown = true;
    }
  }
  for (GaneshaServer& s : r.Servers) {
    GaneshaBlock config;
    // An entry that already has a ReadError is not opened. Skipped servers stay in r.Servers, so
    // the report still shows why.
    if (!s.ReadError.empty() || !ReadGaneshaConfig(s.Config, &config, &s.Problems, &s.ReadError))
      continue;
    // Must come first: the export findings copy the lease lifetime and the delegation switch from
    // s.
    ReadServerSettings(config, &s);
    if (ownerKnown) FindGaneshaExports(config, s, bbsLinuxPaths, owner, waitMethod, &r.Exports);
  }
  for (const std::string& p : bbsLinuxPaths) {
    struct stat st;
    MountEntry m;
    // The mount is looked up by the device number of the path, so a path that does not exist is
    // passed over.
    if (stat(p.c_str(), &st) != 0 || !MountOfDevice(st.st_dev, &m)) continue;
    if (m.Type != "nfs" && m.Type != "nfs4") continue;
    // One finding for each mount point; further BBS paths on the same mount are only added to its
    // list.
    auto same = std::find_if(r.Mounts.begin(), r.Mounts.end(),
                             [&](const NfsMountFinding& f) { return f.Mount == m.Point; });
    if (same == r.Mounts.end()) {
      NfsMountFinding f;
      f.Mount = m.Point;
      f.Type = m.Type;
      f.Source = m.Source;
      f.Options = m.Options;
      f.Warnings = NfsMountWarnings(m.Options);
      r.Mounts.push_back(f);
      same = r.Mounts.end() - 1;
    }
    same->BbsPaths.push_back(p);
  }
  return r;
}

// Prints servers, exports and mounts in that order, each with its problems or warnings indented
// below it.
std::string FormatNfsReport(const NfsReport& r) {
  std::string out;
  for (const GaneshaServer& s : r.Servers) {
    std::string pids;
    for (pid_t p : s.Pids) pids += (pids.empty() ? "" : ", ") + std::to_string(p);
    out += "ganesha " +
           (pids.empty() ? std::string("configuration") : "PID " + pids + ", configuration") + " " +
           s.Config + (s.ReadError.empty() ? "" : ": not read: " + s.ReadError) + "\n";
    for (const std::string& p : s.Problems) out += "  problem: " + p + "\n";
  }
  for (const NfsExportFinding& f : r.Exports) {
    out += "ganesha EXPORT " + (f.ExportId.empty() ? std::string("?") : f.ExportId) + " (Path " +
           f.Path + (f.Pseudo.empty() ? "" : ", Pseudo " + f.Pseudo) + ", " + f.Where + ") holds " +
           std::to_string(f.BbsPaths.size()) +
           (f.BbsPaths.size() == 1 ? " BBS path\n" : " BBS paths\n");
    out += "  FSAL " + (f.Fsal.empty() ? std::string("(none)") : f.Fsal) + ", Access_Type " +
           f.AccessType + ", Squash " + f.Squash + ", Attr_Expiration_Time " +
           (f.AttrExpiration.empty() ? std::string("(default 60)") : f.AttrExpiration) + "\n";
    out += "  Delegations " + f.Delegations + " (NFSv4 Delegations " +
           (f.ServerDelegations ? "true" : "false") + "), Lease_Lifetime " +
           std::to_string(f.LeaseLifetime) + "\n";
    for (const std::string& w : f.Warnings) out += "  warning: " + w + "\n";
    for (const std::string& n : f.Notes) out += "  note: " + n + "\n";
    // Depends on the warnings alone, so it can follow a note about the lease lifetime.
    if (f.Warnings.empty()) out += "  ok: nodes and Quillon see each other's locks and writes\n";
  }
  if (!r.Servers.empty() && r.Exports.empty()) out += "ganesha: no EXPORT holds the BBS files\n";
  for (const NfsMountFinding& m : r.Mounts) {
    out += "NFS mount " + m.Mount + " (" + m.Type + " from " + m.Source + ") holds " +
           std::to_string(m.BbsPaths.size()) +
           (m.BbsPaths.size() == 1 ? " BBS path\n" : " BBS paths\n");
    out += "  options " + m.Options + "\n";
    for (const std::string& w : m.Warnings) out += "  warning: " + w + "\n";
    if (m.Warnings.empty()) out += "  ok: locks reach the server and sizes are fresh\n";
  }
  return out;
}

namespace {

// An empty list gives "[]", so the key before it still has a valid value.
std::string JsonList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + JsonHostString(items[i]);
  return s + "]";
}

}  // namespace

// Writes the three lists even when they are empty, so a reader can count on the keys ganesha,
// exports and mounts.
std::string NfsReportJson(const NfsReport& r) {
  std::string o = "{\"ganesha\": [";
  for (size_t i = 0; i < r.Servers.size(); ++i) {
    const GaneshaServer& s = r.Servers[i];
    o += std::string(i ? ", " : "") + "{\"pids\": [";
    for (size_t k = 0; k < s.Pids.size(); ++k) o += (k ? ", " : "") + std::to_string(s.Pids[k]);
    o += "], \"config\": " + JsonHostString(s.Config) + ", \"read_error\": " +
         (s.ReadError.empty() ? std::string("null") : JsonHostString(s.ReadError)) +
         ", \"problems\": " + JsonList(s.Problems) + "}";
  }
  o += "], \"exports\": [";
  for (size_t i = 0; i < r.Exports.size(); ++i) {
    const NfsExportFinding& f = r.Exports[i];
    // An absent Attr_Expiration_Time becomes null, while other absent texts, such as the pseudo
    // path, become empty strings.
    o += std::string(i ? ", " : "") + "{\"config\": " + JsonHostString(f.Config) +
         ", \"export_id\": " + JsonHostString(f.ExportId) +
         ", \"path\": " + JsonHostString(f.Path) + ", \"pseudo\": " + JsonHostString(f.Pseudo) +
         ", \"bbs_paths\": " + JsonList(f.BbsPaths) + ", \"fsal\": " + JsonHostString(f.Fsal) +
         ", \"access_type\": " + JsonHostString(f.AccessType) +
         ", \"squash\": " + JsonHostString(f.Squash) + ", \"attr_expiration_time\": " +
         (f.AttrExpiration.empty() ? std::string("null") : JsonHostString(f.AttrExpiration)) +
         ", \"delegations\": " + JsonHostString(f.Delegations) +
         ", \"server_delegations\": " + (f.ServerDelegations ? "true" : "false") +
         ", \"lease_lifetime\": " + std::to_string(f.LeaseLifetime) +
         ", \"warnings\": " + JsonList(f.Warnings) + ", \"notes\": " + JsonList(f.Notes) + "}";
  }
  o += "], \"mounts\": [";
  for (size_t i = 0; i < r.Mounts.size(); ++i) {
    const NfsMountFinding& m = r.Mounts[i];
    // The separator goes before each entry but the first, which leaves no trailing comma for JSON
    // to reject.
    o += std::string(i ? ", " : "") + "{\"mount\": " + JsonHostString(m.Mount) +
         ", \"type\": " + JsonHostString(m.Type) + ", \"source\": " + JsonHostString(m.Source) +
         ", \"options\": " + JsonHostString(m.Options) +
         ", \"bbs_paths\": " + JsonList(m.BbsPaths) + ", \"warnings\": " + JsonList(m.Warnings) +
         "}";
  }
  return o + "]}";
}
