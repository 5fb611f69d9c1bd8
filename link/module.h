// The library's own module, kept loaded once a link has run: the exchange
// thread runs the library's code, and unloading the library under it (dlclose,
// FreeLibrary) while a link runs would crash the process.
#pragma once

// Pins the module that holds the link for the rest of the process; repeated calls cost little.
void pinLinkModule();
