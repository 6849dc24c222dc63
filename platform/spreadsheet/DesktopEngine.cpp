// The desktop engine lives in a module of its own, loaded the first time a program needs it: its
// LibreOffice libraries would otherwise be loaded and relocated at every start of every program,
// most of which never open a workbook LibreOffice must read, and a machine without LibreOffice
// could not start them at all.

#include "platform/spreadsheet/DesktopEngine.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Defined by the module; a program that links the engine's objects itself (its tests) defines it
// too, and then nothing is loaded.
extern "C" platform::spreadsheet::Engine* quillon_desktop_engine() noexcept __attribute__((weak));

namespace platform::spreadsheet {

namespace {

// The module's place relative to the running program's folder: build/bin and
// build/lib/quillon/engines in the build tree, PREFIX/bin and PREFIX/lib/quillon/engines once
// installed.
std::string modulePath()
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    std::string folder(exe, static_cast<std::size_t>(n));
    folder.erase(folder.find_last_of('/') + 1);
    return folder + "../lib/quillon/engines/" QUILLON_DESKTOP_ENGINE_MODULE;
}

Engine* loadModule() noexcept
{
    if (quillon_desktop_engine != nullptr)
        return quillon_desktop_engine();
    const std::string path = modulePath();
    // Built without the LibreOffice SDK: no module, no engine.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return nullptr;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // LibreOffice's libraries missing is LibreOffice not installed, which the callers explain;
        // anything else is a broken installation of this program, worth one line.
        const char* error = ::dlerror();
        if (error != nullptr && std::strstr(error, "cannot open shared object file") == nullptr)
            std::fprintf(stderr, "the desktop engine %s cannot be loaded: %s\n", path.c_str(), error);
        return nullptr;
    }
    auto entry = reinterpret_cast<Engine* (*)() noexcept>(::dlsym(module, "quillon_desktop_engine"));
    return entry != nullptr ? entry() : nullptr;
}

} // namespace

Engine* desktopEngine() noexcept
{
    static Engine* const engine = loadModule();
    return engine;
}

} // namespace platform::spreadsheet
