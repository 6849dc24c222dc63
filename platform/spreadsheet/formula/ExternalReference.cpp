// References to other workbooks. The file writes a link number, [1]Sheet1!A1, and keeps the
// workbook's address in the link's relationship; Excel shows the address itself:
// [Book.xlsx]Sheet1!A1 beside the workbook, 'C:\dir\[Book.xlsx]Sheet1'!A1 elsewhere, and
// Book.xlsx!Name for a workbook-level name. Link 0 is the workbook itself.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/SheetPrefix.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <charconv>
#include <vector>

namespace platform::spreadsheet::formula {

namespace {

using SheetPrefix = SheetPrefixParts;

// A range of sheets, Sheet1:Sheet3, needs quotes only for what its names hold.
bool sheetNeedsQuotes(std::string_view sheet)
{
    const std::size_t colon = sheet.find(':');
    return sheetNameNeedsQuotes(sheet.substr(0, colon)) ||
           (colon != std::string_view::npos && sheetNameNeedsQuotes(sheet.substr(colon + 1)));
}

// True when the sheet name (or range of names) holds only characters whose meaning is certain
// (ASCII letters, digits, "_" and "."), so that it is written without quotes whenever it does
// not need them.
bool isPlainAsciiName(std::string_view name)
{
    for (const char c : name) {
        if (!(isAsciiLetter(c) || isDigit(c) || c == '_' || c == '.' || c == ':'))
            return false;
    }
    return true;
}

// Whether Excel writes the sheet of a prefix in quotes. Quotes around a name that does not need
// them go; those around a name with characters beyond ASCII stay as written.
bool quotesSheet(const SheetPrefix& prefix)
{
    return sheetNeedsQuotes(prefix.sheet) || (prefix.quoted && !isPlainAsciiName(prefix.sheet));
}

std::string showSheet(const SheetPrefix& prefix)
{
    return (quotesSheet(prefix) ? quotedName(prefix.sheet) : prefix.sheet) + "!";
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    const char u = toUpperAscii(c);
    return (u >= 'A' && u <= 'F') ? u - 'A' + 10 : -1;
}

std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits a path after its last folder separator.
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The workbook reference as Excel shows it: folder and book, the sheet, quotes where needed.
std::string showWorkbookReference(const std::string& folder, const std::string& book,
                                  const SheetPrefix& prefix)
{
    std::string text;
    bool quote = !folder.empty() || !holdsOnlyNameCharacters(book);
    if (prefix.sheet.empty()) {
        text = folder + book;
    } else {
        text = folder + "[" + book + "]" + prefix.sheet;
        quote = quote || quotesSheet(prefix);
    }
    return (quote ? quotedName(text) : text) + "!";
}

bool parseLinkNumber(std::string_view text, std::size_t& number)
{
    if (text.empty() || text.size() > 6)
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace

std::string linkTargetPath(std::string_view target)
{
    if (startsWithIgnoringCase(target, "file:///") || startsWithIgnoringCase(target, "file://")) {
        const bool local = startsWithIgnoringCase(target, "file:///");
        std::string path = percentDecoded(target.substr(local ? 8 : 7));
        for (char& c : path) {
            if (c == '/')
                c = '\\';
        }
        return local ? path : "\\\\" + path;
    }
    return percentDecoded(target);
}

namespace {

bool isAbsolutePath(std::string_view path)
{
    return (!path.empty() && (path.front() == '/' || path.front() == '\\')) ||
           (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':');
}

// A relative path with folders (../Data/Book.xlsx) resolved against the workbook's folder, in
// that folder's notation; ".." stops at the top.
std::string resolveAgainst(std::string_view folder, std::string_view relative)
{
    const bool windows =
        folder.find('\\') != std::string_view::npos && folder.find('/') == std::string_view::npos;
    const char separator = windows ? '\\' : '/';
    std::string root;
    std::vector<std::string> parts;
    auto add = [&parts](std::string_view path, std::size_t from) {
        std::size_t begin = from;
        for (std::size_t i = from; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != '/' && path[i] != '\\')
                continue;
            const std::string_view part = path.substr(begin, i - begin);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.emplace_back(part);
            }
            begin = i + 1;
        }
    };
    std::size_t from = 0;
    if (folder.size() >= 2 && isAsciiLetter(folder[0]) && folder[1] == ':') {
        root = std::string(folder.substr(0, 2)) + separator;
        from = 2;
    } else if (folder.size() >= 2 && (folder[0] == '/' || folder[0] == '\\') && folder[1] == folder[0]) {
        root = std::string(2, separator);
        from = 2;
    } else if (!folder.empty() && (folder[0] == '/' || folder[0] == '\\')) {
        root = std::string(1, separator);
        from = 1;
    }
    add(folder, from);
    add(relative, 0);
    std::string out = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.push_back(separator);
        out += parts[i];
    }
    return out;
}

// The path Excel shows for a link's stored target: a relative target with folders resolved
// against the workbook's folder; a target with no folder, the workbook beside this one, as it is.
std::string linkPath(const std::string& target, const Notation& notation)
{
    std::string path = linkTargetPath(target);
    if (notation.workbookFolder.empty() || isAbsolutePath(path) ||
        path.find_first_of("/\\") == std::string::npos || path.find("://") != std::string::npos)
        return path;
    return resolveAgainst(notation.workbookFolder, path);
}

} // namespace

std::string linkShownPath(const std::string& target, const Notation& notation)
{
    return linkPath(target, notation);
}

std::optional<std::string> sheetToCanonical(std::string_view token)
{
    // The usual prefixes, Sheet2! and 'My sheet'!, are answered without taking them apart.
    if (token.size() >= 2 && token.front() != '\'' && token.back() == '!' &&
        !sheetNeedsQuotes(token.substr(0, token.size() - 1)))
        return std::nullopt;
    if (token.size() >= 3 && token.front() == '\'' && !isPlainAsciiName(token.substr(1, token.size() - 3)))
        return std::nullopt;
    const std::optional<SheetPrefix> prefix = splitSheetPrefix(token);
    if (!prefix || prefix->hasBook || quotesSheet(*prefix) == prefix->quoted)
        return std::nullopt;
    return showSheet(*prefix);
}

std::optional<std::string> externalSheetToDisplay(std::string_view token, const Notation& notation)
{
    const std::optional<SheetPrefix> split = splitSheetPrefix(token);
    std::size_t number = 0;
    if (!split || !split->hasBook || !split->path.empty() || !parseLinkNumber(split->book, number))
        return std::nullopt;
    const SheetPrefix& prefix = *split;
    if (number == 0) {
        // The workbook itself: Excel shows the plain reference.
        if (prefix.sheet.empty())
            return std::string();
        return showSheet(prefix);
    }
    if (number > notation.externalLinkTargets.size() || notation.externalLinkTargets[number - 1].empty())
        return std::nullopt;
    std::string folder;
    std::string book;
    splitPath(linkPath(notation.externalLinkTargets[number - 1], notation), folder, book);
    return showWorkbookReference(folder, book, prefix);
}

std::optional<std::string> externalSheetToFile(std::string_view token, const Notation& notation,
                                               bool beforeName)
{
    const std::optional<SheetPrefix> split = splitSheetPrefix(token);
    if (!split)
        return std::nullopt;
    const SheetPrefix& prefix = *split;
    std::string typedPath;
    if (prefix.hasBook) {
        std::size_t number = 0;
        if (!prefix.book.empty() && prefix.book.front() == '\'')
            return std::nullopt; // an address written into the formula itself, kept as it is
        if (prefix.path.empty() && parseLinkNumber(prefix.book, number) &&
            number <= notation.externalLinkTargets.size()) {
            // Already a link number; another workbook's cells need a sheet ([1]Sheet1!A1).
            if (number > 0 && prefix.sheet.empty() && !beforeName)
                throw FormulaError("the reference to the workbook \"[" + prefix.book + "]\" names no sheet");
            // The workbook itself is shown as a plain sheet reference, and no sheet's name holds
            // these.
            if (number == 0 && prefix.sheet.find_first_of("\\/?*") != std::string::npos)
                throw FormulaError("the formula refers to \"" +
                                   std::string(token.substr(0, token.size() - 1)) +
                                   "\", which is neither a sheet nor a workbook this workbook has a link to");
            // Written as Excel writes it: quoted exactly when the sheet name needs it, and the
            // workbook itself ([0]) as a plain sheet reference.
            std::string canonical;
            if (number == 0)
                canonical = prefix.sheet.empty() ? std::string() : showSheet(prefix);
            else if (prefix.sheet.empty())
                canonical = "[" + std::to_string(number) + "]!";
            else
                canonical = (sheetNeedsQuotes(prefix.sheet)
                                 ? quotedName("[" + std::to_string(number) + "]" + prefix.sheet)
                                 : "[" + std::to_string(number) + "]" + prefix.sheet) +
                            "!";
            if (canonical == token)
                return std::nullopt;
            return canonical;
        }
        typedPath = prefix.path + prefix.book;
    } else if (beforeName && prefix.sheet.find_first_of("/\\.") != std::string::npos) {
        // Book.xlsx!Name or 'C:\dir\Book.xlsx'!Name; a sheet of that name is meant when no link matches.
        typedPath = prefix.sheet;
    } else {
        return std::nullopt;
    }
    const bool typedFolder = typedPath.find_first_of("/\\") != std::string::npos;
    // A relative folder (../Data/Book.xlsx) means the same workbook as the link it resolves to.
    if (typedFolder && !isAbsolutePath(typedPath) && !notation.workbookFolder.empty() &&
        typedPath.find("://") == std::string::npos)
        typedPath = resolveAgainst(notation.workbookFolder, typedPath);
    for (std::size_t i = 0; i < notation.externalLinkTargets.size(); ++i) {
        const std::string& target = notation.externalLinkTargets[i];
        if (target.empty())
            continue;
        const std::string path = linkPath(target, notation);
        std::string folder;
        std::string book;
        splitPath(path, folder, book);
        // A link beside the workbook is the same workbook typed with the workbook's folder.
        const std::string full = typedFolder && folder.empty() && !notation.workbookFolder.empty()
                                     ? notation.workbookFolder + path
                                     : path;
        if (!equalsIgnoringCase(typedFolder ? full : book, typedPath))
            continue;
        std::string link = "[";
        link += std::to_string(i + 1);
        link += ']';
        if (!prefix.hasBook || prefix.sheet.empty()) {
            if (!beforeName)
                throw FormulaError("the reference to the workbook \"" + typedPath + "\" names no sheet");
            return link + "!";
        }
        // Quoted only for what the sheet name needs: quotes typed around a workbook's folder
        // say nothing of the name, and the folder is not shown again the same way.
        const std::string text = link + prefix.sheet;
        return (sheetNeedsQuotes(prefix.sheet) ? quotedName(text) : text) + "!";
    }
    if (!prefix.hasBook)
        return std::nullopt;
    throw UnknownWorkbookError("the formula refers to the workbook \"" + typedPath +
                                   "\", which this workbook has no link to",
                               typedPath);
}

} // namespace platform::spreadsheet::formula
