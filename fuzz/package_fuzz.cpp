// Opens a workbook package from arbitrary bytes and walks every formula cell: whatever the
// bytes, the engine either reads them or refuses them with a description, and never crashes.
// A package it accepts holds exactly the entries libzip reads from the same bytes.

#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void sameEntriesAsLibzip(const std::string& bytes, const platform::ooxml::Package& package)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        std::fputs("the package accepted a zip directory libzip refuses\n", stderr);
        std::abort();
    }
    const auto& entries = package.entries();
    if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(entries.size())) {
        std::fputs("the package and libzip count different entries\n", stderr);
        std::abort();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, i, 0, &st) != 0 || entries[i].storedName != st.name ||
            entries[i].method != st.comp_method || entries[i].compressedSize != st.comp_size ||
            entries[i].size != st.size || entries[i].crc != st.crc) {
            std::fprintf(stderr, "entry %zu (%s) differs from libzip's\n", i, entries[i].storedName.c_str());
            std::abort();
        }
    }
    zip_discard(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::ooxml;
    try {
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        auto package = Package::fromBytes(bytes);
        sameEntriesAsLibzip(bytes, *package);
        auto workbook = OoxmlWorkbook::load("/fuzz/Book.xlsx", std::move(package));
        for (std::int32_t i = 1; i <= workbook->worksheetCount(); ++i) {
            auto& sheet = workbook->worksheet(i);
            int constants = 0;
            sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
                // A neighbour may be a constant: read it too.
                if (constants++ < 8)
                    (void)sheet.formula(cell.row, cell.column + 1);
                return true;
            });
            (void)workbook->sheet(sheet.name());
        }
    } catch (const Refusal&) {
    } catch (const platform::spreadsheet::EngineError&) {
    }
    return 0;
}
