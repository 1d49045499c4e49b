/*
 * Checks the message catalogue that winGetString reads, from three sides: a table written out by
 * hand, the names generated from ko/messages.def, and ids that lie outside the catalogue. Each
 * test reads into a buffer of kWinGetStringMax + 1 chars. Each relies on winGetString returning
 * the text's length and writing a terminating zero right after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "ko/messages.h"
#include "ko/wingetst.h"

namespace {

// The catalogue as hosts see it, written out independently of the list it is built from.
struct Entry {
  // The id passed to winGetString, and the exact bytes it must yield. Placeholders such as %s1 and
  // %n1 are left unfilled, and blanks are kept as they are, e.g. the two spaces after "failed!"
  // and the trailing space of 2704.
  uint32_t id;
  const char* text;
} const kExpected[] = {
    {1500, "Not enough memory for data transfer - message truncated."},
    {1501, "Cannot create file '%s1'."},
    {1502, "Cannot delete file: '%s1'."},
    {1503, "Not enough memory for this command."},
    {1504, "Cannot set current working directory to '%s1'."},
    {1506, "Insufficient disk space."},
    {1507, "Invalid file handle."},
    {1508, "Access to file denied '%s1'."},
    {1509, "File not found '%s1'."},
    {1510, "Path not found '%s1'."},
    {1511, "You must run SHARE when locking is enabled or you must set Locking=NONE in your ODBC.INI file."},
    {1512, "Whole or part of the region has already been locked."},
    {1513, "Unable to unlock record."},
    {1514, "Lock failed!  SHARE buffers have been exceeded."},
    {1515, "Unable to load help file."},
    {1516, "Not a DOS disk"},
    {1517, "Invalid Parameter"},
    {1518, "File read locks not supported"},
    {1519, "Not owner of resource access has been denied."},
    {1520, "File currently exist."},
    {1521, "File dead lock has been detected."},
    {1522, "No file lock resource exist."},
    {1523, "Unable to load DLL %s1 because of %s2."},
    {1524, "File name is too long: '%s1'."},
    {2700, "Token too big: %s1"},
    {2701, "Number too large: %s1"},
    {2702, "Number contains an invalid character: %s1"},
    {2703, "Unmatched quote character: %s1"},
    {2704, "Error parsing connect string at offset %n1. "},
    {2705, "Error parsing %s2 at offset %n1."},
    {2706, " Attribute '%s1' specified more than once."},
    {2707, " Attribute specified twice using keywords '%s1' and '%s2'."},
    {2708, "Invalid hexidecimal character found during conversion."},
    {2709, "Quicksort stack overflow"},
    {2710, "Too many sort keys."},
    {2716, "Cannot handle strings larger than 65500 bytes."},
    {2717, "Initialization file is not open."},
    {2719, "Could not create trace window."},
    {2720, "Error parsing first line of query file: %s1"},
    {2721, "Could not get needed access to '%s1'."},
    {2722, "Can not increase internal array size past 16000."},
    {2723, "Statement is nested too deeply."},
    {2724, "Statement is too complex to parse."},
    {2725, "'%s1' was saved but could not be opened again: %s2"},
    {2726, "The temporary file space is full."},
    {30040, "Cannot open file '%s1'."},
    {30041, "Error on input or output to a file."},
    {30042, "Cannot rename '%s1' to '%s2'."},
    {30043, "Not enough memory for this command."},
    {30045, "The maximum number of files are already open."},
    {30047, "Reserved file name cannot be opened '%s1'."},
    {30048, "Insufficient memory to start Kestrel."},
    {30049, "File system is Read Only."},
    {30050, "%s Additional Information %s."},
    {30051, "Out of file handles.  Cannot open file '%s1'."},
    {30190, "Out of memory."},
};

// Compares by returned length and then looks at the terminator separately, so a wrong length and a
// missing zero fail as two distinct checks.
TEST(MessageCatalogue, EveryTextExactToTheByte) {
  char buffer[kWinGetStringMax + 1];
  for (const Entry& e : kExpected) {
    uint32_t length = winGetString(buffer, e.id);
    // Building the string from buffer and length rather than up to the first zero makes a length
    // that disagrees with the text fail here.
    EXPECT_EQ(std::string(e.text), std::string(buffer, length)) << e.id;
    EXPECT_EQ('\0', buffer[length]) << e.id;
  }
}

// Every name of ko/messages.h finds its text in the catalogue this target loads (the DLL's
// string table, the Linux table searched in id order): an entry out of order or left out of
// the resource fails here under its name.
TEST(MessageCatalogue, EveryNameLoadsItsText) {
  // The X-macro turns each KO_MESSAGE(id, name, text) entry into its kMsg<name> enumerator, the
  // name spelled as a string for failure messages, and the text.
  struct Named {
    KoMessage id;
    const char* name;
    const char* text;
  } const kNamed[] = {
#define KO_MESSAGE(id, name, text) {kMsg##name, #name, text},
#include "ko/messages.def"
#undef KO_MESSAGE
  };
  char buffer[kWinGetStringMax + 1];
  for (const Named& m : kNamed) {
    uint32_t length = winGetString(buffer, m.id);
    // A failure is reported under the entry's name, so a misplaced or missing resource entry is
    // easy to find.
    EXPECT_EQ(std::string(m.text), std::string(buffer, length)) << m.name;
  }
}

TEST(MessageCatalogue, UnknownIdsGiveAnEmptyString) {
  // Each id sits in a gap or at an edge of the catalogue: 1505 between 1504 and 1506, 2711 and
  // 2718 inside the 27xx run, 30044 and 30046 inside the 300xx run, 30189 just below 30190, and 0
  // and 65535 at the ends of the 16-bit range.
  for (uint32_t id : {0u, 1505u, 2711u, 2718u, 30044u, 30046u, 30189u, 65535u}) {
    // Pre-filled so the test proves the buffer is overwritten with an empty string rather than
    // left untouched.
    char buffer[kWinGetStringMax + 1] = "left over";
    EXPECT_EQ(0u, winGetString(buffer, id)) << id;
    EXPECT_STREQ("", buffer) << id;
  }
}

}  // namespace
