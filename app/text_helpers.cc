#include "app/text_helpers.h"

#include <cstdint>
#include <limits>

#include "platform/host.h"
#include "platform/printable_text.h"

std::string Cut255(const std::string& s) {
  return s.size() > kMaxString ? s.substr(0, kMaxString) : s;
}

int16_t TodayWeekday() { return static_cast<int16_t>(Host.GetDate().Weekday); }
int16_t TodayMonth() { return static_cast<int16_t>(Host.GetDate().Month); }
int16_t TodayDay() { return static_cast<int16_t>(Host.GetDate().Day); }
int16_t TodayYear() { return static_cast<int16_t>(Host.GetDate().Year); }

int MeasureFileSize(const std::string& path, int32_t* size) {
  *size = 0;
  HostHandle h = kNoHandle;
  int rc = Host.Open(path, HostOpenMode::ReadOnly, &h);
  if (rc != kDosOk) return rc;
  int64_t length = 0;
  rc = Host.Size(h, &length);
  // The handle is open by now, so this exit must close it too; the close's own answer is dropped
  // and the caller gets the size error.
  if (rc != kDosOk) {
    Host.Close(h);
    return rc;
  }
  rc = Host.Close(h);
  if (rc != kDosOk) return rc;
  // DOS answers sizes in 32 bits; a larger host file would come out wrapped
  // and be announced and counted with a wrong size.
  if (length < 0 || length > std::numeric_limits<int32_t>::max()) return kRangeCheckError;
  *size = static_cast<int32_t>(length);
  return kDosOk;
}

std::string FormatThousands(int32_t value, uint8_t width) {
  std::string s = std::to_string(value);
  // The width applies before separators go in: 12345 in width 6 starts as " 12345" and ends as "
  // 12,345", seven characters.
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  // Positions below are 1-based as in the rule: a separator goes in front of
  // position i, chosen by the character at i - 1.
  for (int i = static_cast<int>(s.size()) - 2; i > 1; i -= 3) {
    // Working from right to left keeps the positions still to visit unshifted. i is at least 2
    // here, so the index never drops below 0.
    const char before = s[static_cast<size_t>(i - 2)];
    s.insert(static_cast<size_t>(i - 1), 1, before == ' ' ? ' ' : ',');
  }
  if (s.size() > kMaxString) s.resize(kMaxString);
  return s;
}

std::string TrimLeft(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  // Text of blanks alone needs its own answer, because substr throws for a start of npos.
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text) {
  size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

bool SearchFoundNothing(int dosError) {
  return dosError == kDosFileNotFound || dosError == kDosPathNotFound ||
         dosError == kDosNoMoreFiles;
}

bool FileExists(const std::string& path) {
  return !SearchFoundNothing(Host.FindFirst(path, nullptr));
}

namespace {

// The length of the control sequence at text[at] (an ESC), 0 when none is
// complete there: "[", parameters 0x30-0x3F, intermediates 0x20-0x2F, one
// final byte 0x40-0x7E.
size_t ControlSequenceLength(const std::string& text, size_t at) {
  size_t i = at + 1;
  if (i >= text.size() || text[i] != '[') return 0;
  ++i;
  while (i < text.size() && text[i] >= 0x30 && text[i] <= 0x3F) ++i;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
  if (i >= text.size() || text[i] < 0x40 || text[i] > 0x7E) return 0;
  return i + 1 - at;
}

}  // namespace

std::string CleanDescriptionText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') {
      const size_t length = ControlSequenceLength(text, i);
      if (length > 0) {
        i += length - 1;
        continue;
      }
    }
    out += IsControlByte(c) ? ' ' : c;
  }
  return out;
}

std::string PadToColumn(int16_t length, int16_t column) {
  if (column <= length) return std::string();
  // Two 16-bit values can lie up to 65535 apart, so the difference is taken in int before the cap.
  int count = int{column} - int{length};
  if (count > static_cast<int>(kMaxString)) count = static_cast<int>(kMaxString);
  return std::string(static_cast<size_t>(count), ' ');
}
