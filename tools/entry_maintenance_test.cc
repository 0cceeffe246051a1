// The rules the maintenance commands decide by, without a directory: the
// masks a replacing copy may bring, what a purge takes, and the journal read
// back from its text.
#include "tools/entry_maintenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/date_chain.h"
#include "tools/entry_journal.h"

namespace {

// Runs each mask through CheckReplacesMask and checks two things: the verdict and, for a refusal,
// that a reason was written to the string. The line between "ABC*.*" and "AB*.ZIP" is three
// literal characters before the dot; wildcards do not count towards them, so "A?C*.ZIP" has only
// two.
TEST(ReplacesMask, RefusesPathsEverythingAndShortStems) {
  struct {
    const char* Mask;
    bool Accepted;
  } cases[] = {
      {"GAME100.ZIP", true},   // a name: its own replacement
      {"GAME10?.ZIP", true},   // a .TIC's usual mask
      {"game*.zip", true},     // letter case is the matcher's business
      {"ABC*.*", true},        // three literal characters before the dot
      {"ABC", true},           // no dot: the whole mask counts
      {"*", false},            // everything
      {"*.*", false},          // everything
      {"AB*.ZIP", false},      // two literal characters
      {"A?C*.ZIP", false},     // "?" is no literal: two
      {"*.ZIP", false},        // no literal before the dot
      {"???.ZIP", false},      // three, but no literal
      {"ABC/X.ZIP", false},    // a path
      {"..\\ABC.ZIP", false},  // a path
      {"C:ABCD.ZIP", false},   // a drive
      {"", false},             // nothing
      {"AB\x01.ZIP", false},   // a control byte
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(CheckReplacesMask(c.Mask, &why), c.Accepted) << c.Mask << ": " << why;
    if (!c.Accepted) {
      EXPECT_FALSE(why.empty()) << c.Mask;
    }
  }
}

// PackedDate keeps the year as one byte counted from 1900, so 2024 is stored as 124. The casts do
// not check anything: a year outside 1900 to 2155 would wrap.
PackedDate Day(int year, int month, int day) {
  return PackedDate{static_cast<uint8_t>(year - 1900), static_cast<uint8_t>(month),
                    static_cast<uint8_t>(day)};
}

// A subject is a name, the date added, its place counted from the newest (0 is the newest) and
// whether its file is missing. Rules combine by "and": "old, file present" and "missing, but new"
// each meet only one of two rules and stay. The last rows show names that stay even when the rules
// given would take them.
TEST(PurgeRules, EveryRuleGivenMustTakeTheEntry) {
  // The fixed day the ages are counted from. February 29 is 31 days before it and is taken by a
  // limit of 30; March 1 is exactly 30 days before it and stays, so the limit itself is not yet
  // too old.
  const uint16_t today = DayNumber(Day(2024, 3, 31));
  PurgeRules age;
  age.OlderThanDays = 30;
  PurgeRules missing;
  missing.Missing = true;
  PurgeRules ageAndMissing = age;
  ageAndMissing.Missing = true;
  // Builds on the age rule, so place 1 is kept although it dates from 2020, while place 2, the
  // third newest, is taken.
  PurgeRules keep2 = age;
  keep2.KeepNewest = 2;
  PurgeRules excluded = age;
  // One pattern with wildcards and one plain name. The subject "keepme.zip" is in lower case, so
  // the match has to ignore letter case.
  excluded.Excludes = {"KEEP*.*", "X.ZIP"};
  struct {
    const char* What;
    // Only a reference: the rule sets above must live as long as this table.
    const PurgeRules& Rules;
    PurgeSubject Subject;
    bool Taken;
  } cases[] = {
      {"31 days old", age, {"OLD.ZIP", Day(2024, 2, 29), 5, false}, true},
      {"exactly 30 days old", age, {"OLD.ZIP", Day(2024, 3, 1), 5, false}, false},
      {"added today", age, {"NEW.ZIP", Day(2024, 3, 31), 0, false}, false},
      {"missing file", missing, {"GONE.ZIP", Day(2024, 3, 31), 0, true}, true},
      {"file present", missing, {"HERE.ZIP", Day(2000, 1, 1), 9, false}, false},
      {"old and missing", ageAndMissing, {"GONE.ZIP", Day(2023, 1, 1), 3, true}, true},
      {"old, file present", ageAndMissing, {"HERE.ZIP", Day(2023, 1, 1), 3, false}, false},
      {"missing, but new", ageAndMissing, {"GONE.ZIP", Day(2024, 3, 30), 3, true}, false},
      {"among the newest 2", keep2, {"OLD.ZIP", Day(2020, 1, 1), 1, false}, false},
      {"third newest", keep2, {"OLD.ZIP", Day(2020, 1, 1), 2, false}, true},
      {"excluded by wildcard", excluded, {"keepme.zip", Day(2020, 1, 1), 4, false}, false},
      {"excluded by name", excluded, {"X.ZIP", Day(2020, 1, 1), 4, false}, false},
      {"not excluded", excluded, {"Y.ZIP", Day(2020, 1, 1), 4, false}, true},
      {"a list file", age, {"FILES.BBS", Day(2020, 1, 1), 4, false}, false},
      {"a list file, lower case", missing, {"files.bbs", Day(2020, 1, 1), 4, true}, false},
      {"FILE_ID.DIZ", age, {"FILE_ID.DIZ", Day(2020, 1, 1), 4, false}, false},
      {"a BBS file", age, {"CONFIG.SL2", Day(2020, 1, 1), 4, false}, false},
      {"the announcement", missing, {"NEWFILES.TXT", Day(2020, 1, 1), 4, true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PurgeTakes(c.Rules, c.Subject, today), c.Taken) << c.What;
  }
}

FileEntry Entry(const std::string& name, const std::string& desc) {
  FileEntry e;
  // Fills the record with a pattern in which neighbouring bytes differ: 1, 8, 15 and so on. As 7
  // is odd, a value comes back only after 256 bytes, so a shifted or dropped byte shows in the
  // comparison. The status, name and description are set afterwards, or the pattern would
  // overwrite them.
  for (int i = 0; i < kFileEntrySize; ++i) e.Bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  e.Bytes[kStatusAt] = 0;
  SetEntryFileName(e, name);
  SetEntryDescLine1(e, desc);
  return e;
}

// The text a journal holds, without a directory: its head and entry lines
// as OpenEntryJournal and JournalEntries write them.
std::string JournalText(const std::vector<JournalEntry>& entries, bool closed) {
  std::string text =
      "{\"journal\": \"quillon-tool\", \"version\": 1, \"command\": \"remove\", \"directory\": "
      "\"SL200\",\n \"directory_file\": \"C:\\\\BBS\\\\DATA\\\\SL\\u00e9200.SL2\", \"written\": "
      "\"2024-03-31 12:00:00\",\n \"entries\": [\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string hex;
    char b[3];
    for (uint8_t byte : entries[i].Entry.Bytes) {
      // Two digits per byte, with room in the buffer for the terminating zero.
      std::snprintf(b, sizeof b, "%02x", byte);
      hex += b;
    }
    // The comma goes before each entry but the first, so a text that stops after an entry has no
    // comma left hanging.
    text += (i == 0 ? "  " : ",\n  ") + EntryJson(entries[i], ", \"bytes\": \"" + hex + "\"");
  }
  if (closed) text += "\n]}\n";
  return text;
}

// Records 7 and 3 are out of number order on purpose of the check: they must come back in the
// order written. The second round leaves out the closing brackets, as when writing stopped after
// the last entry.
TEST(EntryJournal, ReadsBackEveryByteEvenWhenCutShort) {
  std::vector<JournalEntry> entries = {{7, Entry("A.ZIP", "first \"quoted\" \\ line")},
                                       {3, Entry("B.ZIP", "second")}};
  for (bool closed : {true, false}) {
    JournalContents back;
    std::string problem;
    ASSERT_TRUE(ParseEntryJournal(JournalText(entries, closed), back, &problem)) << problem;
    EXPECT_EQ(back.Command, "remove");
    EXPECT_EQ(back.DirName, "SL200");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \xe9200 would be read as one number.
    EXPECT_EQ(back.DirDosPath,
              "C:\\BBS\\DATA\\SL\xe9"
              "200.SL2");
    ASSERT_EQ(back.Entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(back.Entries[i].Record, entries[i].Record);
      EXPECT_EQ(std::string(back.Entries[i].Entry.Bytes, back.Entries[i].Entry.Bytes + 256),
                std::string(entries[i].Entry.Bytes, entries[i].Entry.Bytes + 256));
    }
  }
}

TEST(EntryJournal, RefusesWhatIsNoJournalOrHoldsNoWholeEntry) {
  std::vector<JournalEntry> one = {{1, Entry("A.ZIP", "x")}};
  const std::string good = JournalText(one, true);
  // The search text is 10 characters long, so this is the place of the first hex digit.
  const size_t hex = good.find("\"bytes\": \"") + 10;
  std::string shortEntry = good;
  // Two digits less is one byte less, which leaves the entry a byte short of whole.
  shortEntry.erase(hex, 2);
  std::string badDigit = good;
  // Offset 5 is the second digit of the third byte, so the entry keeps its length and only the
  // digit is wrong.
  badDigit[hex + 5] = 'g';
  std::string freeRecord = good;
  // A first byte of ff makes the record a free one, which is no entry to put back.
  freeRecord.replace(hex, 2, "ff");
  JournalEntry unnamed = {1, Entry("", "x")};
  struct {
    const char* What;
    std::string Text;
  } cases[] = {
      {"empty", ""},
      {"another JSON file", "{\"files\": []}\n"},
      {"an entry cut short", shortEntry},
      {"a byte that is no hex", badDigit},
      {"a free record", freeRecord},
      {"an entry without a name", JournalText({unnamed}, true)},
      {"no directory file", "{\"journal\": \"quillon-tool\", \"version\": 1}\n]}\n"},
      {"a line beyond any entry's length", good.substr(0, hex) + std::string(5000, '0')},
  };
  for (const auto& c : cases) {
    JournalContents back;
    std::string problem;
    // Each case gets a fresh result and message, so a reason left from the case before cannot
    // satisfy the check below.
    EXPECT_FALSE(ParseEntryJournal(c.Text, back, &problem)) << c.What;
    EXPECT_FALSE(problem.empty()) << c.What;
  }
}

}  // namespace
