// The trace window on Win32: a window of its own class whose client area is an edit
// control, and the few edit operations the trace needs.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "ko/testhooks.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr char kClassName[] = "KoTraceClass";
constexpr char kTitle[] = "Kestrel Trace Window";
constexpr SIZE_T kEditMemoryBytes = 2048;
constexpr WPARAM kEditLimit = 32767;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                             ES_AUTOHSCROLL | ES_AUTOVSCROLL;

std::atomic<bool> gClassRegistered{false};

LRESULT CALLBACK traceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_SIZE) return DefWindowProcA(window, message, wParam, lParam);
  if (HWND edit = GetWindow(window, GW_CHILD)) MoveWindow(edit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
  return 0;
}

bool registerClass(HINSTANCE module) {
  if (gClassRegistered.load(std::memory_order_acquire)) return true;
  WNDCLASSA wc{};
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = traceWindowProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = module;
  wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  // A library loaded again finds its class still there: that is the class it wants.
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  gClassRegistered.store(true, std::memory_order_release);
  return true;
}

bool makeEdit(HWND window, HINSTANCE instance, TraceWindow* out) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kEditMemoryBytes);
  if (!memory) return false;
  out->editMemory = memory;
  RECT client;
  GetClientRect(window, &client);
  HWND edit = CreateWindowExA(0, "Edit", "", kEditStyle, 0, 0, client.right, client.bottom, window, nullptr,
                              instance, nullptr);
  if (!edit) return false;
  out->edit = edit;
  // The control gives up the storage it made for itself and takes the block instead.
  HLOCAL own = reinterpret_cast<HLOCAL>(SendMessageA(edit, EM_GETHANDLE, 0, 0));
  SendMessageA(edit, EM_SETHANDLE, reinterpret_cast<WPARAM>(memory), 0);
  if (own && own != memory) LocalFree(own);
  SendMessageA(edit, EM_LIMITTEXT, kEditLimit, 0);
  return true;
}

}  // namespace

bool traceWindowCreate(void* module, void* instance, void* trace, TraceWindow* out) {
  *out = TraceWindow{};
  if (!registerClass(static_cast<HINSTANCE>(module))) return false;
  HWND focus = GetFocus();
  HWND window = CreateWindowExA(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, static_cast<HINSTANCE>(instance),
                                nullptr);
  if (!window) return false;
  out->window = window;
  SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(trace));
  bool made = makeEdit(window, static_cast<HINSTANCE>(instance), out);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetFocus(focus);
  return made;
}

void traceWindowDestroy(TraceWindow* w) {
  HGLOBAL memory = static_cast<HGLOBAL>(w->editMemory);
  if (w->edit) {
    // The control frees the storage it holds when it is destroyed, and may have moved ours
    // while growing: take ours back (handing it a small block of its own) and free it
    // here. Without that block it keeps ours and frees it itself.
    // The control is emptied first: handed a new block, Wine's control measures the lines
    // of the text it had in the new block, reading past its end (a fault on 64-bit).
    HWND edit = static_cast<HWND>(w->edit);
    SetWindowTextA(edit, "");
    HLOCAL current = reinterpret_cast<HLOCAL>(SendMessageA(edit, EM_GETHANDLE, 0, 0));
    HLOCAL spare = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 16);
    if (spare) SendMessageA(edit, EM_SETHANDLE, reinterpret_cast<WPARAM>(spare), 0);
    memory = spare ? current : nullptr;
  }
  if (w->window) DestroyWindow(static_cast<HWND>(w->window));
  if (memory) GlobalFree(memory);
  *w = TraceWindow{};
}

uint32_t traceEditText(void* edit, char* buffer, uint32_t capacity) {
  if (!capacity) return 0;
  buffer[0] = '\0';
  int length = GetWindowTextA(static_cast<HWND>(edit), buffer, static_cast<int>(capacity));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

void traceEditDropLines(void* edit, uint32_t lines) {
  HWND h = static_cast<HWND>(edit);
  // Positions are the control's own (characters, where the system keeps wide text), so
  // the end of the dropped lines is asked of the control rather than computed in bytes.
  LRESULT count = SendMessageA(h, EM_GETLINECOUNT, 0, 0);
  LRESULT end = static_cast<LRESULT>(lines) < count ? SendMessageA(h, EM_LINEINDEX, lines, 0) : -1;
  SendMessageA(h, EM_SETSEL, 0, end);
  SendMessageA(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
}

void traceEditAppend(void* edit, const char* text) {
  HWND h = static_cast<HWND>(edit);
  // At least the length in characters: the control takes any position past its end as
  // the end.
  WPARAM end = static_cast<WPARAM>(GetWindowTextLengthA(h));
  SendMessageA(h, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageA(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void traceEditRedraw(void* edit, bool on) {
  HWND h = static_cast<HWND>(edit);
  SendMessageA(h, WM_SETREDRAW, on ? TRUE : FALSE, 0);
  if (on) InvalidateRect(h, nullptr, TRUE);
}

void traceWindowTopMost(void* window, bool topMost) {
  SetWindowPos(static_cast<HWND>(window), topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace platform

bool koTestInspectTraceWindow(void* window, KoTestTraceWindow* out) {
  std::memset(out, 0, sizeof *out);
  HWND h = static_cast<HWND>(window);
  if (!h || !IsWindow(h) || !GetClassNameA(h, out->className, sizeof out->className)) return false;
  if (std::strcmp(out->className, platform::kClassName) != 0) return false;
  GetWindowTextA(h, out->title, sizeof out->title);
  out->trace = reinterpret_cast<void*>(GetWindowLongPtrA(h, 0));
  out->visible = IsWindowVisible(h) ? 1 : 0;
  out->topMost = (GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0;
  HWND edit = GetWindow(h, GW_CHILD);
  out->edit = edit;
  if (!edit) return true;
  LONG style = GetWindowLongA(edit, GWL_STYLE);
  out->editReadOnly = (style & ES_READONLY) ? 1 : 0;
  out->editMultiLine = (style & ES_MULTILINE) ? 1 : 0;
  out->editBothScrollBars = (style & WS_HSCROLL) && (style & WS_VSCROLL) ? 1 : 0;
  RECT client, area;
  GetClientRect(h, &client);
  GetWindowRect(edit, &area);
  MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&area), 2);
  out->editFillsClient = EqualRect(&client, &area) ? 1 : 0;
  out->editLimit = static_cast<uint32_t>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0));
  return true;
}

uint32_t koTestWindowText(void* window, char* buffer, uint32_t capacity) {
  return platform::traceEditText(window, buffer, capacity);
}

bool koTestResizeWindow(void* window, int32_t width, int32_t height) {
  return SetWindowPos(static_cast<HWND>(window), nullptr, 0, 0, width, height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}
