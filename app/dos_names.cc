#include "app/dos_names.h"
#include "platform/ascii_case.h"

#include <cstring>

namespace {

constexpr size_t kMaxBase = 8;
constexpr size_t kMaxExtension = 3;

std::string CharacterText(unsigned char c) {
  if (c < 0x20) {
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("control byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
  }
  return std::string("character '") + static_cast<char>(c) + "'";
}

// DOS opens the device for these whatever the extension: a download of
// AUX.ZIP would read the serial port.
bool IsDeviceName(const std::string& base) {
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1",  "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  const std::string upper = UpperAscii(base);
  for (const char* d : kDevices)
    if (upper == d) return true;
  return false;
}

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
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == ' ' || (c != 0 && std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr)) {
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
  if (IsDeviceName(name.substr(0, baseLength))) {
    *reason = UpperAscii(name.substr(0, baseLength)) + " is a DOS device name";
    return false;
  }
  return true;
}
