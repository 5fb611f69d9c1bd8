#include "link/module.h"

#include <dlfcn.h>

void pinLinkModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinLinkModule), &info) == 0 || info.dli_fname == nullptr) return;
    // Opened again with RTLD_NODELETE, the module is never unloaded; the
    // reference this takes is left on purpose.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
