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

} // namespace xlsxfixture
