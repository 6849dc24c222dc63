#pragma once

// Tiny workbooks written into temporary folders for the tests that run the real built-in engine:
// each sheet is given as the inner XML of its <sheetData>, the rest of the package is the least
// a spreadsheet application accepts.

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xlsxfixture {

struct Sheet
{
    std::string name;
    std::string sheetData; // <row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row>...
};

inline void addEntry(zip_t* archive, const std::string& name, const std::string& text)
{
    // libzip keeps the buffer until zip_close; the copy it owns is freed by it.
    void* copy = std::malloc(text.size());
    std::memcpy(copy, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(archive, copy, text.size(), 1);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw std::runtime_error("cannot add " + name);
    }
}

inline void writeXlsx(const std::string& path, const std::vector<Sheet>& sheets)
{
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" "
                        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string book = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><workbook xmlns=\"" +
                       ns + "\" xmlns:r=\"" + rel + "\"><sheets>";
    std::string bookRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types +=
            "<Override PartName=\"/xl/worksheets/sheet" + n +
            ".xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        book += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        bookRels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel +
                    "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    types += "</Types>";
    book += "</sheets></workbook>";
    bookRels += "</Relationships>";

    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("cannot create " + path);
    addEntry(archive, "[Content_Types].xml", types);
    addEntry(archive, "_rels/.rels",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" +
                 rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    addEntry(archive, "xl/workbook.xml", book);
    addEntry(archive, "xl/_rels/workbook.xml.rels", bookRels);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        addEntry(archive, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"" + ns +
                     "\"><sheetData>" + sheets[i].sheetData + "</sheetData></worksheet>");
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path);
    }
}

// One entry of a package, inflated; empty when the package or the entry cannot be read.
inline std::string readEntry(const std::string& path, const std::string& name)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr)
        return {};
    std::string text;
    if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(file);
    }
    zip_discard(archive);
    return text;
}

// Gives an entry of a package new content, as another program saving the package would.
inline void replaceEntry(const std::string& path, const std::string& name, const std::string& text)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &error);
    if (archive == nullptr)
        throw std::runtime_error("cannot open " + path);
    void* copy = std::malloc(text.size());
    std::memcpy(copy, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(archive, copy, text.size(), 1);
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (source == nullptr || index < 0 ||
        zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) < 0) {
        zip_source_free(source);
        zip_discard(archive);
        throw std::runtime_error("cannot replace " + name + " in " + path);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path);
    }
}

// Replaces the first occurrence of `from` in `text`; throws when there is none, so that a test
// never goes on with an edit that did not happen.
inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("no '" + from + "' to replace");
    return text.replace(at, from.size(), to);
}

} // namespace xlsxfixture
