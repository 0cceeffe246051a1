// The checks of doctor after discovery, each on the Doctor it fills: NODES.SL2,
// FILEDIR.SL2 and every directory it lists with its folders, TextPath and
// NewFiles.Txt, the drives all of them name, the file systems (OFD locks),
// who has the BBS files open or locked, and the Samba shares that hold them.
//
// A new check is a function in doctor_checks.cc (or a module of its own
// beside doctor_samba) that looks at places through Look and Require and
// adds findings with Doctor::Add, called from RunDoctorChecks at the point
// where what it needs is known: the findings' order is the report's.
#pragma once

#include "tools/doctor/doctor_state.h"

namespace doctor {

void RunDoctorChecks(Doctor& d);

}  // namespace doctor
