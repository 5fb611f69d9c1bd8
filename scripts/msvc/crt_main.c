// The entry of a console program: main with the UCRT's arguments.
#include "crt_start.h"

int __cdecl main(int argc, char** argv, char** environment);

int mainCRTStartup(void) {
    startRuntime(_crt_console_app);
    exit(main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment()));
}
