#include "app/dos_names.h"

#include <cstring>

#include "platform/ascii_case.h"

namespace {

constexpr size_t kMaxBase = 8;
constexpr size_t kMaxExtension = 3;

std::string CharacterText(unsigned char c) {
  if (c < 0x20 || c == 0x7F) {
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("control byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
  }
  return std::string("character '") + static_cast<char>(c) + "'";
}

// DOS opens the device for these whatever the extension: a download of
// AUX.ZIP would read the serial port. Every list line's name is checked:
// only a base of a device's length is compared, in place.
bool IsDeviceName(const std::string& name, size_t baseLength) {
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // The shortest device names have 3 characters and the longest, CLOCK$, has 6.
  if (baseLength < 3 || baseLength > 6) return false;
  for (const char* d : kDevices) {
    // Equal lengths are required, so a base such as CONS does not match CON.
    if (std::strlen(d) != baseLength) continue;
    size_t i = 0;
    while (i < baseLength && UpperAscii(name[i]) == d[i]) ++i;
    if (i == baseLength) return true;
  }
  return false;
}

// The bytes no DOS name holds besides the controls (DEL among them) and the
// blank.
struct ForbiddenBytes {
  bool Is[256] = {};
  constexpr ForbiddenBytes() {
    for (int c = 0; c <= ' '; ++c) Is[c] = true;
    Is[0x7F] = true;
    for (const char* p = "\"*+,/:;<=>?[\\]|"; *p != 0; ++p)
      Is[static_cast<unsigned char>(*p)] = true;
  }
};

}  // namespace

bool CheckDosFileName(const std::string& name, std::string* reason) {
  reason->clear();
  if (name.empty()) {
    *reason = "empty name";
    return false;
  }
  if (name == "." || name == "..") {
    *reason = "\"" + name + "\" is not a file name";
    return false;
  }
  // Built by the compiler: a read-only table, no guard, nothing to set up.
  static constexpr ForbiddenBytes kForbidden;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (kForbidden.Is[c]) {
      *reason = CharacterText(c) + " not allowed in DOS names";
      return false;
    }
  }
  const size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) {
    *reason = "more than one dot";
    return false;
  }
  const size_t baseLength = dot == std::string::npos ? name.size() : dot;
  if (baseLength == 0) {
    *reason = "nothing before the dot";
    return false;
  }
  if (baseLength > kMaxBase) {
    *reason = "name longer than 8 characters";
    return false;
  }
  if (dot != std::string::npos) {
    const size_t extensionLength = name.size() - dot - 1;
    if (extensionLength == 0) {
      *reason = "nothing after the dot";
      return false;
    }
    if (extensionLength > kMaxExtension) {
      *reason = "extension longer than 3 characters";
      return false;
    }
  }
  if (IsDeviceName(name, baseLength)) {
    *reason = UpperAscii(name.substr(0, baseLength)) + " is a DOS device name";
    return false;
  }
  return true;
}
