// The Win32 names of the host's interface. On Windows they are Windows' own;
// elsewhere our own small definitions, so that a controller written against
// the host compiles unchanged on both.
#pragma once

#ifdef _WIN32

#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>

#else

#  include <cstdint>

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HWND__;  // a window of the window layer (window.h)
using HWND = HWND__*;

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;

constexpr UINT BN_CLICKED = 0;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr std::uint16_t LOWORD(WPARAM value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
constexpr std::uint16_t HIWORD(WPARAM value) { return static_cast<std::uint16_t>((value >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(std::uint16_t low, std::uint16_t high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

// The graphical program entry; the start-up (host/startup_posix.cpp here)
// calls it with the module's instance and the show command.
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);

#endif
