// The subcommands of quillon-tool; each returns the process exit code (scan,
// add and import after the exit handlers of their run, through EndProgram).
#pragma once

int ToolInit(int argc, char** argv);       // tools/init.cc
int ToolList(int argc, char** argv);       // tools/list.cc
int ToolCheck(int argc, char** argv);      // tools/check.cc
int ToolRebalance(int argc, char** argv);  // tools/rebalance.cc
int ToolDoctor(int argc, char** argv);     // tools/doctor/doctor.cc
int ToolScan(int argc, char** argv);       // tools/scan.cc
int ToolAdd(int argc, char** argv);        // tools/add.cc
int ToolImport(int argc, char** argv);     // tools/import.cc
int ToolRepair(int argc, char** argv);     // tools/repair.cc
int ToolExport(int argc, char** argv);     // tools/export.cc
int ToolDupes(int argc, char** argv);      // tools/dupes.cc
int ToolRemove(int argc, char** argv);     // tools/remove.cc
int ToolPurge(int argc, char** argv);      // tools/purge.cc
int ToolMove(int argc, char** argv);       // tools/move.cc
int ToolEdit(int argc, char** argv);       // tools/edit.cc
int ToolRestore(int argc, char** argv);    // tools/restore.cc
int ToolNewFiles(int argc, char** argv);   // tools/newfiles.cc
