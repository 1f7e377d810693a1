// SPDX-License-Identifier: MIT
// setup_box_probe: finds the launcher's message box (a dialog captioned
// "Setup") on the desktop it runs on, for the end-to-end tests.
//
//   setup_box_probe wait SECONDS   prints the box's text (UTF-8) once one
//                                  shows, within SECONDS; exit 1 if none
//   setup_box_probe press          presses its OK button; exit 1 if none
//   setup_box_probe none           exit 0 when no such box is shown
//
// A box that is not exactly one OK button and no icon is reported on
// standard error and gives exit code 4, so "wait" also checks the style.
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/win32/windows_api.h"

namespace {

constexpr int kBoxTextId = 0xFFFF;  // the static text of a message box

struct Search {
  HWND found = nullptr;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM context) {
  wchar_t class_name[64] = {};
  wchar_t caption[64] = {};
  ::GetClassNameW(window, class_name, 64);
  ::GetWindowTextW(window, caption, 64);
  if (std::wcscmp(class_name, L"#32770") == 0 && std::wcscmp(caption, L"Setup") == 0 &&
      ::IsWindowVisible(window)) {
    reinterpret_cast<Search*>(context)->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindSetupBox() {
  Search search;
  ::EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void Write(HANDLE out, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring WindowText(HWND window) {
  int n = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  n = ::GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return text;
}

struct Buttons {
  int count = 0;
  HWND ok = nullptr;
  bool icon = false;
};

BOOL CALLBACK LookAtChild(HWND child, LPARAM context) {
  auto* buttons = reinterpret_cast<Buttons*>(context);
  wchar_t class_name[64] = {};
  ::GetClassNameW(child, class_name, 64);
  if (!::IsWindowVisible(child)) return TRUE;
  if (_wcsicmp(class_name, L"Button") == 0) {
    ++buttons->count;
    if (::GetDlgCtrlID(child) == IDOK) buttons->ok = child;
  } else if (_wcsicmp(class_name, L"Static") == 0 &&
             (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
             ::SendMessageW(child, STM_GETICON, 0, 0) != 0) {
    buttons->icon = true;  // a box without an icon may still hold an empty icon control
  }
  return TRUE;
}

Buttons ButtonsOf(HWND box) {
  Buttons buttons;
  ::EnumChildWindows(box, LookAtChild, reinterpret_cast<LPARAM>(&buttons));
  return buttons;
}

int Wait(int seconds) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  for (int tries = 0; tries < seconds * 10; ++tries) {
    if (HWND box = FindSetupBox()) {
      ::Sleep(200);  // let the dialog finish painting before it is read
      Write(out, Utf8(WindowText(::GetDlgItem(box, kBoxTextId))) + "\n");
      Buttons buttons = ButtonsOf(box);
      if (buttons.count != 1 || buttons.ok == nullptr || buttons.icon) {
        Write(err, "setup_box_probe: the box has " + std::to_string(buttons.count) + " buttons" +
                       (buttons.ok ? "" : ", none of them OK") + (buttons.icon ? ", an icon" : "") +
                       "\n");
        return 4;
      }
      return 0;
    }
    ::Sleep(100);
  }
  Write(err, "setup_box_probe: no box captioned \"Setup\" showed\n");
  return 1;
}

int Press() {
  HWND box = FindSetupBox();
  if (box == nullptr) return 1;
  Buttons buttons = ButtonsOf(box);
  if (buttons.ok == nullptr) return 1;
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(buttons.ok));
  return 0;
}

int None() {
  HWND box = FindSetupBox();
  if (box == nullptr) return 0;
  Write(::GetStdHandle(STD_OUTPUT_HANDLE), Utf8(WindowText(::GetDlgItem(box, kBoxTextId))) + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "wait" && argc > 2) return Wait(std::atoi(argv[2]));
  if (mode == "press") return Press();
  if (mode == "none") return None();
  Write(::GetStdHandle(STD_ERROR_HANDLE), "usage: setup_box_probe wait SECONDS | press | none\n");
  return 2;
}
