// Benchmark fixtures: directory files, FILEDIR.SL2 lists, list files and the
// files they name, built in memory in one pass.
//
// A directory of 100,000 entries added one by one through AddFileEntry
// takes minutes; these builders lay the records, the name tree, the date
// chain and the free run out directly, exactly as that sequence of
// insertions would leave them (record n = the n-th insertion, the tree of
// that insertion order, the newest-first chain, the file grown 16 records
// at a time with the records not yet taken chained from FreeHead).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using BenchRandom = std::mt19937_64;

// A random 8.3 file name in upper case ("K3XQ.ZIP"), 5 to 12 characters.
std::string RandomFileName(BenchRandom& rng);
// `count` distinct names, none of them in `avoid`.
std::vector<std::string> DistinctNames(BenchRandom& rng, size_t count,
                                       const std::vector<std::string>& avoid = {});
// A description of `minLength` to `maxLength` characters of words.
std::string RandomDescription(BenchRandom& rng, size_t minLength, size_t maxLength);

// The bytes of a directory file whose first 268 bytes (FileHeader and
// DirectoryHeader) are `emptyFile`'s, holding `names` inserted in that
// order, dated at random between 1995 and 2023.
std::string BuildDirectoryFile(const std::string& emptyFile, const std::vector<std::string>& names,
                               BenchRandom& rng);

// A FILEDIR.SL2 (RecordSize 160, FirstRecordOffset 24) of file subboards
// named `names`, inserted in that order; every DataPath is `dataPath`,
// every FilePath `filePathPrefix` + name + "\".
std::string BuildFileDirList(const std::vector<std::string>& names, const std::string& dataPath,
                             const std::string& filePathPrefix);

// A list line in the processor's format "%3:-13/%1:-160": the name padded to
// 13 columns, "/", the description.
std::string ListLineFor(const std::string& name, const std::string& description);

// Whole-file helpers; a failure ends the benchmark with a message.
void WriteWholeFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);
void MakeFolders(const std::string& path);
void RemoveTree(const std::string& path);
