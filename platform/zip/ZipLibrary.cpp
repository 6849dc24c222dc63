/*
 * Loads libzip at run time on first use and looks up each function in the list into a ZipLibrary
 * table, or keeps the reason it failed so callers get a Refusal.
 */
#include "platform/zip/ZipLibrary.h"

#include "platform/zip/Package.h"

#include <dlfcn.h>

#include <string>

namespace platform::zip {

namespace {

// Loaded once; empty `error` means every function was found.
struct Loaded
{
    ZipLibrary library;
    std::string error;
};

Loaded load()
{
    Loaded loaded;
    // RTLD_LOCAL keeps libzip's symbols out of the global namespace, so they are reached only
    // through dlsym below.
    void* handle = ::dlopen(QUILLON_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        loaded.error = reason != nullptr ? reason : QUILLON_LIBZIP_SONAME " cannot be loaded";
        return loaded;
    }
// Only the first missing function is named, since error is set only while still empty; the other
// lookups still run.
#define QUILLON_ZIP_LOAD(name)                                                                               \
    loaded.library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                       \
    if (loaded.library.name == nullptr && loaded.error.empty())                                              \
        loaded.error = QUILLON_LIBZIP_SONAME " has no " #name;
    QUILLON_ZIP_FUNCTIONS(QUILLON_ZIP_LOAD)
#undef QUILLON_ZIP_LOAD
    return loaded;
}

} // namespace

const ZipLibrary& zipLibrary()
{
    // load() runs once and is never retried: after a failure, every call throws the same refusal.
    static const Loaded loaded = load();
    if (!loaded.error.empty())
        throw Refusal("the zip library cannot be loaded (" + loaded.error + ")");
    return loaded.library;
}

} // namespace platform::zip
