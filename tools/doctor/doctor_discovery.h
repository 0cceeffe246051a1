// Where doctor finds the BBS's home, as the run finds it (the current
// folder, then DIZER; or the HOME argument), and what CONFIG.SL2 says.
#pragma once

#include <string>

#include "tools/doctor/doctor_state.h"

namespace doctor {

// The search of OpenConfigFiles: the current folder, then DIZER (cut to 60),
// or `homeArgument` given as a DOS path; then, with the home found,
// CONFIG.SL2 read (size, version, the folders and node settings).
void DiscoverHome(Doctor& d, const std::string& homeArgument);

}  // namespace doctor
