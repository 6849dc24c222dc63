#pragma once

// libzip, loaded the first time something needs it. It reads the packages this program's own
// zip reader leaves to it (unusual compression methods, damaged or zip64 directories) and says
// what is wrong with them, and writes the list workbook; loading it, with the cryptography
// library it links, at every start would cost most programs a few milliseconds for nothing.
//
//     const ZipLibrary& zip = zipLibrary();
//     zip_t* archive = zip.zip_open_from_source(source, ZIP_RDONLY, &error);

#include <zip.h>

namespace platform::zip {

#define QUILLON_ZIP_FUNCTIONS(X)                                                                             \
    X(zip_close)                                                                                             \
    X(zip_discard)                                                                                           \
    X(zip_error_code_zip)                                                                                    \
    X(zip_error_fini)                                                                                        \
    X(zip_error_init)                                                                                        \
    X(zip_error_init_with_code)                                                                              \
    X(zip_error_strerror)                                                                                    \
    X(zip_fclose)                                                                                            \
    X(zip_file_add)                                                                                          \
    X(zip_file_get_error)                                                                                    \
    X(zip_fopen_index)                                                                                       \
    X(zip_fread)                                                                                             \
    X(zip_get_error)                                                                                         \
    X(zip_get_num_entries)                                                                                   \
    X(zip_open)                                                                                              \
    X(zip_open_from_source)                                                                                  \
    X(zip_source_buffer)                                                                                     \
    X(zip_source_buffer_create)                                                                              \
    X(zip_source_filep)                                                                                      \
    X(zip_source_free)                                                                                       \
    X(zip_stat_index)                                                                                        \
    X(zip_stat_init)                                                                                         \
    X(zip_strerror)

// The functions this program calls, under their own names.
struct ZipLibrary
{
#define QUILLON_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
    QUILLON_ZIP_FUNCTIONS(QUILLON_ZIP_MEMBER)
#undef QUILLON_ZIP_MEMBER
};

// Loads libzip on the first call, from any thread. Throws Refusal when it cannot be loaded
// (libzip is part of what the program needs installed).
const ZipLibrary& zipLibrary();

} // namespace platform::zip
