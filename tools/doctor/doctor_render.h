// doctor's report of what it found: the text for a terminal (every line
// made printable) or one JSON object with every byte kept, escaped.
#pragma once

#include <string>

#include "tools/doctor/doctor_state.h"

namespace doctor {

std::string DoctorText(const Doctor& d);
std::string DoctorJson(const Doctor& d);

}  // namespace doctor
