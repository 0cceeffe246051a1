/*
 * Records host calls by replacing entries of the Host table with wrappers that note a text line
 * and pass the call on to the saved table. Open supplies the handle-to-path map the other wrappers
 * look up, and Exit writes the collected text. ReadCallLog turns such a file back into LoggedCall
 * values, so its parsing must stay in step with the format in Note.
 */
#include "testing/call_log.h"

#include <cstdlib>
#include <map>

#include "testing/test_support.h"

namespace live {

namespace {
namespace calllog {
HostServices Below;
// Entries are not removed; a handle value given out again takes the path of its newest successful
// Open.
std::map<HostHandle, std::string> Paths;
std::string Text;
std::string LogFile;

// A ReadAt of 256 bytes at 268 adds its operation number and then "l 268 256" and the path. The
// path comes last because it may contain blanks; a handle with no known path is logged as "?".
void Note(HostOp op, HostHandle h, bool unlock = false, int64_t pos = -1, uint32_t count = 0) {
  auto it = Paths.find(h);
  Text += std::to_string(static_cast<int>(op)) + (unlock ? " u " : " l ") + std::to_string(pos) +
          " " + std::to_string(count) + " " + (it == Paths.end() ? std::string("?") : it->second) +
          "\n";
}
// Adds no line of its own, so CallsOf finds nothing for HostOp::Open in a log written here.
int Open(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  const int rc = Below.Open(dosPath, mode, out);
  if (rc == kDosOk) Paths[*out] = dosPath;
  return rc;
}
int ReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  // Noted before the call is passed on, so failing calls appear too, with the bytes asked for and
  // not those done.
  Note(HostOp::ReadAt, h, false, pos, count);
  return Below.ReadAt(h, buf, pos, count, done);
}
int WriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Note(HostOp::WriteAt, h, false, pos, count);
  return Below.WriteAt(h, buf, pos, count, done);
}
int Write(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  Note(HostOp::Write, h, false, -1, count);
  return Below.Write(h, buf, count, done);
}
int Size(HostHandle h, int64_t* size) {
  Note(HostOp::Size, h);
  return Below.Size(h, size);
}
int LockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  Note(HostOp::LockRange, h, mode == HostLockMode::Unlock, pos, static_cast<uint32_t>(len));
  return Below.LockRange(h, mode, pos, len);
}
[[noreturn]] void Exit(int code) {
  // The log has to be written first, as Below.Exit does not come back.
  WriteFileBytes(LogFile, Text);
  Below.Exit(code);
}
}  // namespace calllog
}  // namespace

void InstallCallLog(const std::string& logFile) {
  // The copy must precede the replacements. Installing twice over the same table would put the
  // wrappers into Below, and each would then call itself without end.
  calllog::Below = Host;
  calllog::Paths.clear();
  calllog::Text.clear();
  calllog::LogFile = logFile;
  Host.Open = calllog::Open;
  Host.ReadAt = calllog::ReadAt;
  Host.WriteAt = calllog::WriteAt;
  Host.Write = calllog::Write;
  Host.Size = calllog::Size;
  Host.LockRange = calllog::LockRange;
  Host.Exit = calllog::Exit;
}

std::vector<LoggedCall> ReadCallLog(const std::string& logFile) {
  std::vector<LoggedCall> out;
  const std::string text = ReadFileBytes(logFile);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // "op l|u position count path"
    const size_t a = line.find(' ');
    // In "5 u 100 4 A B", `a` is 1, the position starts at a + 3 = 4, `b` is 7 and `c` is 9, which
    // leaves "A B" whole as the path.
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 3);
    const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    // A missing blank passes npos down to `c`, so an incomplete line is skipped.
    if (c == std::string::npos) continue;
    LoggedCall call;
    call.Op = static_cast<HostOp>(std::atoi(line.substr(0, a).c_str()));
    call.Unlock = line[a + 1] == 'u';
    call.Position = std::atoll(line.substr(a + 3, b - a - 3).c_str());
    call.Count =
        static_cast<uint32_t>(std::strtoul(line.substr(b + 1, c - b - 1).c_str(), nullptr, 10));
    call.Path = line.substr(c + 1);
    out.push_back(call);
  }
  return out;
}

std::vector<LoggedCall> CallsOf(const std::vector<LoggedCall>& log, HostOp op) {
  std::vector<LoggedCall> out;
  for (const LoggedCall& c : log)
    if (c.Op == op) out.push_back(c);
  return out;
}

}  // namespace live
