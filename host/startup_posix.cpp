// The program start-up on this platform: main hands the program to WinMain
// with the module's instance handle, the command line after the program name
// and the show command a start without start-up information gets.
#include <string>

#include "host/win_names.h"

extern "C" char __executable_start;  // the first byte of the program's image

int main(int argc, char** argv) {
    std::string rest;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) rest += ' ';
        rest += argv[i];
    }
    auto instance = reinterpret_cast<HINSTANCE>(&__executable_start);
    return WinMain(instance, nullptr, rest.data(), SW_SHOWDEFAULT);
}
