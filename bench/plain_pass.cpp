// The floor the listing is measured against: inflate every worksheet part of each workbook and
// count its cell and formula elements, nothing more.
//
// Usage: plain_pass WORKBOOK...

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    std::size_t cells = 0, formulas = 0;
    std::vector<char> buffer;
    for (int i = 1; i < argc; ++i) {
        int error = 0;
        // A workbook that will not open is reported with libzip's error code and skipped; the
        // counts keep adding up over the workbooks that do open.
        zip_t* archive = zip_open(argv[i], ZIP_RDONLY, &error);
        if (archive == nullptr) {
            std::fprintf(stderr, "%s: cannot open (libzip error %d)\n", argv[i], error);
            continue;
        }
        zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t e = 0; e < count; ++e) {
            zip_stat_t st;
            // Only entries whose names begin with the 14 characters "xl/worksheets/" are read; an
            // entry whose status cannot be read is passed over.
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(e), 0, &st) != 0 ||
                std::strncmp(st.name, "xl/worksheets/", 14) != 0)
                continue;
            // One buffer serves every part, sized to the part's uncompressed size.
            buffer.resize(st.size);
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(e), 0);
            if (file == nullptr)
                continue;
            zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
            zip_fclose(file);
            // A failed read (got below 0) or an empty one leaves the view empty, so the part adds
            // nothing.
            std::string_view xml(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
            // Counts each '<' followed by 'c' or 'f' and then a space or '>': "<c r=" counts a
            // cell and "<f>" a formula, while "<col" and "</c>" count nothing; the at + 2 bound
            // keeps the look-ahead inside the text.
            for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
                if (at + 2 < xml.size() && xml[at + 1] == 'c' && (xml[at + 2] == ' ' || xml[at + 2] == '>'))
                    ++cells;
                else if (at + 2 < xml.size() && xml[at + 1] == 'f' &&
                         (xml[at + 2] == ' ' || xml[at + 2] == '>'))
                    ++formulas;
            }
        }
        zip_discard(archive);
    }
    std::printf("%zu cells, %zu formula elements\n", cells, formulas);
    return 0;
}
