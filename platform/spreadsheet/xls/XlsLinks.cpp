#include "platform/spreadsheet/xls/XlsLinks.h"

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/xls/Biff.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <sys/stat.h>

namespace platform::xls {

namespace ss = platform::spreadsheet;

namespace {

// ExternName flags: the name is an item of an OLE link (not of a DDE link).
constexpr std::uint16_t OleLinkItem = 0x0010;

bool isFile(const std::string& path)
{
    struct stat st
    {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path of this machine, not a network one ("//server/...").
std::string localFile(const std::string& shown)
{
    if (shown.empty() || shown.front() != '/' || (shown.size() > 1 && shown[1] == '/'))
        return {};
    return shown;
}

} // namespace

std::vector<ss::WorkbookLink> workbookLinks(const XlsWorkbook& workbook)
{
    const Globals& globals = workbook.globals();
    std::vector<ss::WorkbookLink> links;
    if (globals.biffVersion != 8)
        return links;
    const ss::formula::Notation notation = workbook.notation();
    // The DDE and OLE links' own texts (program, then topic), and whether their items are OLE
    // ones, from the records: the globals keep a file path only.
    std::vector<std::string> storedOf;
    std::vector<bool> oleOf;
    for (const Record& r : workbook.records()) {
        if (r.type == record::Eof)
            break;
        if (r.type == record::SupBook) {
            std::string stored;
            if (r.data.size() >= 4 && u16(r.data, 2) != 0x0401 && u16(r.data, 2) != 0x3A01) {
                std::size_t at = 2;
                try {
                    stored = readUnicodeString(r, at, false);
                } catch (const BiffError&) {
                    // The globals' reader has taken this record; what it could not read names nothing.
                }
            }
            storedOf.push_back(std::move(stored));
            oleOf.push_back(false);
        } else if (r.type == record::ExternName && !oleOf.empty() && r.data.size() >= 2 &&
                   (u16(r.data, 0) & OleLinkItem) != 0) {
            oleOf.back() = true;
        }
    }
    for (std::size_t i = 0; i < globals.books.size(); ++i) {
        const LinkedBook& book = globals.books[i];
        if (book.linkNumber == 0)
            continue;
        ss::WorkbookLink link;
        link.number = book.linkNumber;
        const std::string stored = i < storedOf.size() ? storedOf[i] : std::string();
        if (book.kind == LinkedBook::Kind::External) {
            link.kind = ss::WorkbookLink::Kind::Workbook;
            link.stored = book.path;
            link.shown = ss::formula::linkShownPath(book.path, notation);
            if (link.shown.find_first_of("/\\") == std::string::npos)
                link.shown = notation.workbookFolder + link.shown;
        } else {
            const std::size_t split = stored.find('\x03');
            if (split == std::string::npos)
                continue; // names nothing
            const std::string program = stored.substr(0, split);
            const std::string topic = stored.substr(split + 1);
            if (i < oleOf.size() && oleOf[i]) {
                // An OLE link names a document by its path, as a workbook link would.
                link.kind = ss::WorkbookLink::Kind::Ole;
                link.stored = topic;
                link.shown = topic;
            } else {
                link.kind = ss::WorkbookLink::Kind::Dde;
                link.stored = program + "|" + topic;
                link.shown = link.stored;
            }
        }
        if (link.kind != ss::WorkbookLink::Kind::Dde) {
            link.file = localFile(link.shown);
            link.found = isFile(link.file);
        }
        links.push_back(std::move(link));
    }
    return links;
}

} // namespace platform::xls
