// One small BBS whose files the damage tests and the fuzz targets start
// from: every structure has something to walk.
//
//   CONFIG.SL2        NodeCount 2 (so every insertion takes the lock),
//                     NodeNumber 1, SystemDataPath "DATA\", WaitMethod 3,
//                     every uninterpreted byte non-zero
//   DATA\NODES.SL2    3 records
//   DATA\FILEDIR.SL2  SL200 (record 1, the root), FILES (2, its Left),
//                     UPLOADS (3, its Right); FilePath FILES\NAME\ each
//   DATA\SL200.SL2    seven entries whose name tree is three levels deep
//                       1 MMM: Left 2 DDD (Left 4 AAA, Right 5 GGG),
//                              Right 3 TTT (Left 6 PPP, Right 7 ZZZ)
//                     dated so that four of them lie after today: a new
//                     entry walks the date chain 3, 7, 1, 5 and goes in
//                     before 2; records 8 and 9 free (FreeHead 8, then 9).
// A new NEWFILE.ZIP goes under 6 as its Left; a lookup of GGG.ZIP walks
// 1, 2, 5.
#pragma once

#include <string>

constexpr const char* kSampleConfigPath = "CONFIG.SL2";
constexpr const char* kSampleNodesPath = "DATA\\NODES.SL2";
constexpr const char* kSampleFileDirPath = "DATA\\FILEDIR.SL2";
constexpr const char* kSampleDirectoryPath = "DATA\\SL200.SL2";
constexpr const char* kSampleFilePath = "FILES\\SL200\\";

std::string SampleConfigBytes();
std::string SampleNodesBytes();
std::string SampleFileDirBytes();
std::string SampleDirectoryBytes();
