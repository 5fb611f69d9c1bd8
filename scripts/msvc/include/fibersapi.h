/* The fiber-local storage functions, which Wine's winbase.h declares. */
#pragma once
#include <windows.h>
