// Test hooks: fault injection and allocation counting. Tests walk every failure point of an
// operation by failing its 1st, 2nd, ... memory request until it succeeds, and check that
// the count of live allocations returns to where it was. Unarmed, they cost nothing.
//
// The hooks are not part of the library's API: the shared library does not export them,
// and ko/ko.h does not include this header. The test, benchmark and fuzz programs link the
// library's objects (kocore_link_objects in src/CMakeLists.txt) and include it themselves.
#ifndef KO_TESTHOOKS_H
#define KO_TESTHOOKS_H

#include "ko/kodefs.h"

// Makes the nth memory request from now fail (1 = the next one); 0 disarms. With
// persistent set, every request from the nth on fails until disarmed.
void koTestFailMemory(uint32_t nth, bool persistent = false);
// True once the armed memory fault has fired.
bool koTestMemoryFaultFired();
// Chunks, huge buffers and 64 KB buffers currently handed out by the allocator, and the
// blocks that the platform's own services (the Linux registry and initialisation files)
// hold.
int32_t koTestLiveAllocations();
// Forces the answer of the largest-free-block query (0xFFFFFFFF: ask the system again).
void koTestSetLargestFree(uint32_t bytes);
// The catalogue message that the string layer reported last (0: none since the last clear)
// and the text of its first placeholder. Tests see through it which report a failure made.
uint32_t koTestLastMessage(const char** text = nullptr);
void koTestClearLastMessage();
// Switches the parser's memo (what it remembers of productions and choices while choices
// are open) off and on again for every parse that starts afterwards, so that tests can
// check that it changes no result and see the step limit stop a search on its own.
void koTestParserMemo(bool on);
// Switches the parser's compiled dispatch (the transition a token takes, looked up by its
// class where nothing is left to decide) off and on again for every parse that starts
// afterwards, so that tests can check that it changes no result.
void koTestParserDispatch(bool on);

// File hooks. The nth file operation from now among the kinds in the mask fails (1 = the
// next one); 0 disarms; persistent: every one from the nth on, until disarmed. An open
// (temporary files included) fails as if too many files were open, a read with an I/O
// error, a write as on a full disk: it writes nothing, or half of its bytes when the mask
// holds KoTestIoPartial. Giving a saved file its old one's permissions (Linux) counts as a
// write and fails as an I/O error.
enum KoTestIo : uint32_t { KoTestIoOpen = 1, KoTestIoRead = 2, KoTestIoWrite = 4, KoTestIoPartial = 0x100 };
void koTestFailIo(uint32_t kinds, uint32_t nth, bool persistent = false);
// True once the armed file fault has fired.
bool koTestIoFaultFired();
// Descriptors opened by the file layer and not yet closed.
int32_t koTestOpenFiles();
// Sets (null: removes) a variable of the process environment as the library reads it.
bool koTestSetEnv(const char* name, const char* value);
// Queues a key-down message for the calling thread (false where there is no message queue).
bool koTestQueueKey(uint32_t virtualKey);

// The ODBC installer library that the profile calls load (null: the platform's own) for
// tests with it missing; unloads a loaded one, so the next call loads by the new name.
void koTestSetInstallerLibrary(const char* name);

// Platform semaphores cannot be made while fail is set: new locks become spin locks.
void koTestFailSemaphoreCreation(bool fail);
// Diagnostic message boxes go to sink (title, text) instead of the screen or standard
// error; null shows them again. The sink may be called from any thread.
typedef void (*KoTestBoxSink)(const char* title, const char* text);
void koTestDivertMessageBoxes(KoTestBoxSink sink);

// The path operations (bosfpath, bospath, bosmpath, bosParseName, bosgtcwd) follow the DOS
// rules of the Windows build ("\", drive letters, upper-casing) with currentDirectory
// (such as "C:\WORK") as the current directory of its drive and the roots as those of the
// other drives, whatever the platform; null returns them to the platform's rules and
// directory. File operations are not affected.
void koTestUseDosPaths(const char* currentDirectory);

// Last catalogue message reported by the file layer on the calling thread, with the native
// system error and the placeholder texts (empty when not given). id 0: none since the last
// clear. Kept beside the thread's error list, so that tests see every report of the layer
// whatever list (or none) is installed.
struct KoTestReport {
  uint16_t id;
  int32_t native;
  char text1[260];
  char text2[260];
};
void koTestLastReport(KoTestReport* out);
void koTestClearLastReport();

// The trace window as the system sees it (ko/kotrace.h): false when window is no window of
// the trace class (always on Linux, which has none). The edit control's text is read with
// koTestWindowText.
struct KoTestTraceWindow {
  char className[64];
  char title[64];
  void* trace;               // the window's extra data
  void* edit;                // its child edit control
  uint32_t visible;
  uint32_t topMost;
  uint32_t editReadOnly;
  uint32_t editMultiLine;
  uint32_t editBothScrollBars;
  uint32_t editFillsClient;  // the control covers the client area exactly
  uint32_t editLimit;        // bytes the control takes at most
};
bool koTestInspectTraceWindow(void* window, KoTestTraceWindow* out);
// The text of a window or control, cut to capacity - 1 bytes and terminated; its length
// (0 where there is no window).
uint32_t koTestWindowText(void* window, char* buffer, uint32_t capacity);
// Gives a top-level window a new outer size, as a user dragging its frame would.
bool koTestResizeWindow(void* window, int32_t width, int32_t height);

#endif
