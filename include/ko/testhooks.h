// Test hooks of the platform layer: fault injection for memory and file requests, the
// environment, the message queue, semaphores, message boxes and the trace window. Tests
// walk every failure point of an operation by failing its 1st, 2nd, ... memory request or
// file operation until it succeeds. Unarmed, they cost nothing. The layers above declare
// their own hooks beside them: ko/corehooks.h (allocator, string reports), ko/oshooks.h
// (the os layer's reports and path rules), ko/parsehooks.h (the parser's memo),
// ko/fileshooks.h (the profile settings' installer library).
//
// The hooks (these and the layers' *hooks.h) are not part of the library's API: the shared
// library does not export them, and ko/ko.h does not include them. The test, benchmark and
// fuzz programs link the library's objects (kocore_link_objects in src/CMakeLists.txt) and
// include them themselves. Arm and read them from one thread at a time; the per-thread
// ones say so.
#ifndef KO_TESTHOOKS_H
#define KO_TESTHOOKS_H

#include "ko/kodefs.h"

// Makes the nth memory request from now fail (1 = the next one); 0 disarms. With
// persistent set, every request from the nth on fails until disarmed.
void koTestFailMemory(uint32_t nth, bool persistent = false);
// True once the armed memory fault has fired.
bool koTestMemoryFaultFired();
// Forces the answer of the largest-free-block query (0xFFFFFFFF: ask the system again).
void koTestSetLargestFree(uint32_t bytes);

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
// Descriptors opened by the platform's file backend and not yet closed.
int32_t koTestOpenFiles();
// Sets (null: removes) a variable of the process environment as the library reads it.
bool koTestSetEnv(const char* name, const char* value);
// Queues a key-down message for the calling thread (false where there is no message queue).
bool koTestQueueKey(uint32_t virtualKey);

// Platform semaphores cannot be made while fail is set: new locks become spin locks.
void koTestFailSemaphoreCreation(bool fail);
// Diagnostic message boxes go to sink (title, text) instead of the screen or standard
// error; null shows them again. The sink may be called from any thread.
typedef void (*KoTestBoxSink)(const char* title, const char* text);
void koTestDivertMessageBoxes(KoTestBoxSink sink);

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
