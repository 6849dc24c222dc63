#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include "platform/spreadsheet/common/HugePages.h"
#include "platform/spreadsheet/common/Utf8.h"

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::ooxml {

namespace {

struct Fault
{
    std::string what;
    std::size_t offset;
    bool wellFormed = false; // true for XML that is well formed but no worksheet the reader trusts
};

bool isSpace(char c)
{
    // The four as bits of one word: a compare and a shift instead of four compares.
    constexpr std::uint64_t spaces = (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((spaces >> u) & 1U) != 0;
}

// As decodeCharacterData; throws the fault. `base` is the text's offset in the part.
void decodeText(std::string_view raw, std::size_t base, std::string& out)
{
    std::string what;
    std::size_t bad = decodeCharacterData(raw, out, what);
    if (bad != std::string_view::npos)
        throw Fault{std::move(what), base + bad};
}

// Checks character data without keeping it.
void checkText(std::string_view raw, std::size_t base)
{
    if (raw.find('&') == std::string_view::npos)
        return;
    std::string sink;
    decodeText(raw, base, sink);
}

std::uint32_t parseUnsigned(std::string_view text, bool& ok)
{
    std::uint64_t value = 0;
    ok = !text.empty() && text.size() <= 10;
    for (char c : text) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    ok = ok && value <= std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// parseCellAddress for a cell's r attribute, which is letters then digits nearly always: the
// common case inline, anything else through parseCellAddress.
bool cellAddressOf(std::string_view text, std::int32_t& row, std::int32_t& column)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    std::int32_t c = 0, r = 0;
    for (; i < size && i < 3 && static_cast<unsigned>(text[i] - 'A') < 26U; ++i)
        c = c * 26 + (text[i] - 'A' + 1);
    const std::size_t letters = i;
    if (letters != 0 && size - letters <= 7) // at most 7 digits: no overflow
        for (; i < size && static_cast<unsigned>(text[i] - '0') < 10U; ++i)
            r = r * 10 + (text[i] - '0');
    if (letters == 0 || i == letters || i != size || c > spreadsheet::formula::MaxColumns || r < 1 ||
        r > spreadsheet::formula::MaxRows) {
        const auto cell = parseCellAddress(text);
        if (!cell)
            return false;
        row = cell->row;
        column = cell->column;
        return true;
    }
    row = r;
    column = c;
    return true;
}

struct Attribute
{
    std::string_view name;  // local name
    std::string_view value; // raw (entities not decoded)
};

// The attributes of a <f> element that decide the cell's kind, raw (r1 and r2 are decoded when
// a data table's text is made: a value with a '&' was checked when its tag was read).
struct FormulaAttributes
{
    std::string_view type, ref, si, r1, r2, dt2D, dtr;
};

// Bytes that end an element or attribute name (as startElement reads names).
constexpr std::array<bool, 256> nameStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : std::string_view(" \t\n\r=>/<\"'"))
        stops[c] = true;
    return stops;
}();

bool endsName(char c)
{
    return nameStops[static_cast<unsigned char>(c)];
}

// The offset of the first byte a, b or c in data[from, n), or n. Sixteen bytes a step where
// there are sixteen left: a value or a formula often is that long, and the loop's exit is the
// costly part of a byte-by-byte search over short texts.
inline std::size_t findAny(const char* data, std::size_t from, std::size_t n, char a, char b, char c)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    for (; n - from >= 16; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                                          _mm_cmpeq_epi8(chunk, vc));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (from < n && data[from] != a && data[from] != b && data[from] != c)
        ++from;
    return from;
}

std::string_view* noSlot(std::string_view)
{
    return nullptr;
}

// The qualified names of the open elements. Each name is kept as a copy (the bytes it was read
// from may be gone when a part is read a chunk at a time), in strings reused from one element
// to the next.
class NameStack
{
public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    std::string_view back() const { return m_names[m_size - 1]; }
    void push_back(std::string_view name)
    {
        if (m_size == m_names.size())
            m_names.emplace_back();
        m_names[m_size++].assign(name.data(), name.size());
    }
    void pop_back() { --m_size; }

private:
    std::vector<std::string> m_names;
    std::size_t m_size = 0;
};

class Scanner
{
public:
    Scanner(std::string_view xml, const std::vector<bool>& dynamic, SheetModel& model, bool quick)
        : m_xml(xml), m_dynamic(dynamic), m_model(model), m_quick(quick), m_valueCells(model.valueCells)
    {}

    // Scans a whole part.
    void run();
    bool sorted() const { return m_sorted; }

    // Scanning a part a window at a time: `window` holds the part's bytes from `base` on;
    // `last` says whether it reaches the part's end. steps() reads from `p` (in the window)
    // while it is before `limit`, and returns where it stopped; finish() checks the end.
    void setWindow(std::string_view window, std::size_t base, bool last)
    {
        m_xml = window;
        m_base = base;
        m_last = last;
    }
    std::size_t steps(std::size_t p, std::size_t limit);
    void finish();

private:
    // Each reads one tag and returns the offset just past its '>'.
    std::size_t startElement(std::size_t lt);
    std::size_t endElement(std::size_t lt);
    std::size_t skipPast(std::size_t from, std::string_view terminator, const char* what);
    void handleText(std::size_t from, std::size_t to);
    void openElement(std::string_view local, std::size_t lt, bool selfClosing, std::size_t after);
    void closeElement(std::string_view local, std::size_t after);
    std::string_view attributeValue(std::string_view local) const;

    // What the general path and the quick path share: the effect of a row's and a cell's
    // start tag, and of a cell's end.
    void beginRow(std::string_view r, std::size_t lt, bool selfClosing, std::size_t depth);
    void beginCell(std::string_view r, std::string_view cm, std::size_t lt);
    void finishCell(std::size_t end, const FormulaAttributes* formula, std::string_view text);

    // The quick path (see quickTag). Each returns the offset past what it read, or 0 when it
    // leaves the tag to the general path, having changed nothing.
    std::size_t quickTag(std::size_t lt);
    std::size_t quickRow(std::size_t lt);
    std::size_t quickCell(std::size_t lt);
    std::size_t quickFormula(std::size_t lt, FormulaAttributes& formula, std::string_view& text);
    inline std::size_t quickLeaf(std::size_t lt, char name) const;
    std::size_t quickInlineString(std::size_t lt) const;
    template <typename SlotFor>
    bool quickAttributes(std::size_t& i, SlotFor slotFor, bool& selfClosing) const;
    inline bool quickText(std::size_t& i) const;
    bool startsWith(std::size_t at, std::string_view text) const
    {
        return m_xml.size() - at >= text.size() &&
               std::memcmp(m_xml.data() + at, text.data(), text.size()) == 0;
    }
    // Whether the tag at `lt` opens an element of that name (no prefix), with attributes or not.
    bool nameIs(std::size_t lt, std::string_view name) const
    {
        const std::size_t after = lt + 1 + name.size();
        return after < m_xml.size() && startsWith(lt + 1, name) && endsTagName(m_xml[after]);
    }
    bool nameIs(std::size_t lt, char name) const
    {
        return lt + 2 < m_xml.size() && m_xml[lt + 1] == name && endsTagName(m_xml[lt + 2]);
    }
    static bool endsTagName(char c) { return c == '>' || c == '/' || isSpace(c); }

    std::string_view m_xml;
    std::size_t m_base = 0; // the offset in the part of m_xml's first byte
    bool m_last = true;     // m_xml reaches the part's end
    const std::vector<bool>& m_dynamic;
    SheetModel& m_model;
    const bool m_quick;
    const bool m_valueCells; // keep the records of cells without a formula

    // Whether a cell without formula lies in a legacy array's or a data table's range, and so
    // keeps its record when the others are left out. The ranges that can still hold the cells
    // of the rows to come, while rows come in order.
    bool coveredByBlock(std::int32_t row, std::int32_t column);
    std::vector<std::uint32_t> m_openBlocks;
    std::size_t m_blocksSeen = 0;
    std::int32_t m_blockRow = 0;

    NameStack m_stack;                   // qualified names of the open elements
    std::vector<Attribute> m_attributes; // of the element being opened
    bool m_rootSeen = false;

    // Where the scan is: sheetData / row / c / f, by depth.
    std::size_t m_sheetDataDepth = 0, m_rowDepth = 0, m_cellDepth = 0, m_formulaDepth = 0;
    bool m_inSheetData = false, m_inRow = false, m_inCell = false, m_inFormula = false;
    bool m_sawSheetData = false;
    std::int32_t m_row = 0, m_column = 0;
    bool m_rowNumbered = true; // whether the current row states its number

    // The cell being read.
    CellRecord m_cell;
    std::uint32_t m_cm = 0;
    bool m_hasFormula = false;
    FormulaAttributes m_formula; // views into m_formulaValues
    std::array<std::string, 7> m_formulaValues;
    std::string m_formulaText;
    std::string m_quickText; // a formula text the quick path had to decode
    bool m_sorted = true;
    std::int32_t m_previousRow = 0, m_previousColumn = 0; // the cell read last
    // si -> index in shared: a table for the small indexes applications give (from 0 up), a map
    // for the rest, so that a large index costs no more than its map entry.
    std::vector<std::uint32_t> m_sharedTable;
    std::unordered_map<std::uint32_t, std::uint32_t> m_sharedIndex;
    static constexpr std::uint32_t SharedTableSize = 1U << 16;
    std::uint32_t& sharedGroup(std::uint32_t si);
};

std::uint32_t& Scanner::sharedGroup(std::uint32_t si)
{
    if (si >= SharedTableSize)
        return m_sharedIndex.try_emplace(si, NoIndex).first->second;
    if (si >= m_sharedTable.size())
        m_sharedTable.resize(
            std::min<std::size_t>(SharedTableSize, std::max<std::size_t>(si + 1, m_sharedTable.size() * 2)),
            NoIndex);
    return m_sharedTable[si];
}

std::string_view Scanner::attributeValue(std::string_view local) const
{
    for (const Attribute& a : m_attributes)
        if (a.name == local)
            return a.value;
    return {};
}

std::size_t Scanner::skipPast(std::size_t from, std::string_view terminator, const char* what)
{
    std::size_t at = m_xml.find(terminator, from);
    if (at == std::string_view::npos)
        throw Fault{std::string("an unterminated ") + what, from};
    return at + terminator.size();
}

void Scanner::handleText(std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    std::string_view raw = m_xml.substr(from, to - from);
    if (m_stack.empty()) {
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (!isSpace(raw[i]))
                throw Fault{"text outside the root element", from + i};
        return;
    }
    if (m_inFormula && m_stack.size() == m_formulaDepth + 1)
        decodeText(raw, from, m_formulaText);
    else
        checkText(raw, from);
}

void Scanner::run()
{
    // A UTF-8 byte order mark may precede the declaration.
    steps(m_xml.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0, m_xml.size());
    finish();
}

std::size_t Scanner::steps(std::size_t p, std::size_t limit)
{
    const std::size_t n = m_xml.size();
    const char* data = m_xml.data();
    while (p < limit) {
        // Text between tags is short in a sheet (a value, some indentation): a plain loop beats
        // a library search call here.
        std::size_t lt = p;
        bool ampersand = false;
        while (lt < n && data[lt] != '<') {
            ampersand |= data[lt] == '&';
            ++lt;
        }
        if (lt >= n && !m_last)
            throw Fault{"text longer than the scan window", p};
        if (lt > p && (ampersand || m_stack.empty() || m_inFormula))
            handleText(p, lt);
        if (lt >= n)
            return n;
        if (lt + 1 >= n)
            throw Fault{"a '<' at the end of the part", lt};
        if (m_quick && m_inSheetData) {
            if (std::size_t past = quickTag(lt)) {
                p = past;
                continue;
            }
        }
        char next = m_xml[lt + 1];
        if (next == '?') {
            p = skipPast(lt + 2, "?>", "processing instruction");
        } else if (next == '!') {
            std::string_view rest = m_xml.substr(lt);
            if (rest.substr(0, 4) == "<!--") {
                p = skipPast(lt + 4, "-->", "comment");
            } else if (rest.substr(0, 9) == "<![CDATA[") {
                if (m_stack.empty())
                    throw Fault{"character data outside the root element", lt};
                std::size_t end = m_xml.find("]]>", lt + 9);
                if (end == std::string_view::npos)
                    throw Fault{"an unterminated CDATA section", lt};
                if (m_inFormula && m_stack.size() == m_formulaDepth + 1)
                    m_formulaText.append(m_xml.substr(lt + 9, end - lt - 9));
                p = end + 3;
            } else if (rest.substr(0, 9) == "<!DOCTYPE") {
                throw Fault{"a document type declaration (DTD, which workbooks never have)", lt};
            } else {
                throw Fault{"a malformed '<!' construct", lt};
            }
        } else if (next == '/') {
            p = endElement(lt);
        } else {
            p = startElement(lt);
        }
    }
    return p;
}

void Scanner::finish()
{
    const std::size_t n = m_xml.size();
    if (!m_rootSeen)
        throw Fault{"no root element", n};
    if (!m_stack.empty())
        throw Fault{
            "the element <" + std::string(m_stack.back()) + "> is never closed (the part is cut off?)", n};
}

std::size_t Scanner::startElement(std::size_t lt)
{
    const std::size_t n = m_xml.size();
    std::size_t i = lt + 1;
    std::size_t nameStart = i;
    while (i < n && !isSpace(m_xml[i]) && m_xml[i] != '>' && m_xml[i] != '/' && m_xml[i] != '<' &&
           m_xml[i] != '=' && m_xml[i] != '"' && m_xml[i] != '\'')
        ++i;
    std::string_view name = m_xml.substr(nameStart, i - nameStart);
    if (name.empty())
        throw Fault{"a '<' that starts no element", lt};
    if (m_stack.empty() && m_rootSeen)
        throw Fault{"a second root element", lt};

    m_attributes.clear();
    bool selfClosing = false;
    for (;;) {
        std::size_t before = i;
        while (i < n && isSpace(m_xml[i]))
            ++i;
        if (i >= n)
            throw Fault{"an unterminated start tag", lt};
        if (m_xml[i] == '>')
            break;
        if (m_xml[i] == '/') {
            if (i + 1 >= n || m_xml[i + 1] != '>')
                throw Fault{"a stray '/' in a start tag", i};
            selfClosing = true;
            ++i;
            break;
        }
        if (i == before)
            throw Fault{"attributes not separated by white space", i};
        std::size_t attrStart = i;
        while (i < n && !isSpace(m_xml[i]) && m_xml[i] != '=' && m_xml[i] != '>' && m_xml[i] != '/' &&
               m_xml[i] != '<' && m_xml[i] != '"' && m_xml[i] != '\'')
            ++i;
        std::string_view attrName = m_xml.substr(attrStart, i - attrStart);
        if (attrName.empty())
            throw Fault{"a malformed attribute", i};
        while (i < n && isSpace(m_xml[i]))
            ++i;
        if (i >= n || m_xml[i] != '=')
            throw Fault{"the attribute '" + std::string(attrName) + "' has no value", i};
        ++i;
        while (i < n && isSpace(m_xml[i]))
            ++i;
        if (i >= n || (m_xml[i] != '"' && m_xml[i] != '\''))
            throw Fault{"the value of attribute '" + std::string(attrName) + "' is not quoted", i};
        char quote = m_xml[i++];
        std::size_t valueStart = i;
        bool ampersand = false;
        while (i < n && m_xml[i] != quote) {
            if (m_xml[i] == '<')
                throw Fault{"a '<' inside an attribute value", i};
            ampersand |= m_xml[i] == '&';
            ++i;
        }
        if (i >= n)
            throw Fault{"an unterminated attribute value", valueStart};
        std::string_view value = m_xml.substr(valueStart, i - valueStart);
        if (ampersand)
            checkText(value, valueStart);
        m_attributes.push_back({localName(attrName), value});
        ++i;
    }
    // i is at the closing '>'.
    m_rootSeen = true;
    if (!selfClosing)
        m_stack.push_back(name);
    openElement(localName(name), lt, selfClosing, i + 1);
    return i + 1;
}

std::size_t Scanner::endElement(std::size_t lt)
{
    const std::size_t n = m_xml.size();
    std::size_t i = lt + 2;
    std::size_t nameStart = i;
    while (i < n && !isSpace(m_xml[i]) && m_xml[i] != '>')
        ++i;
    std::string_view name = m_xml.substr(nameStart, i - nameStart);
    while (i < n && isSpace(m_xml[i]))
        ++i;
    if (i >= n || m_xml[i] != '>')
        throw Fault{"a malformed end tag", lt};
    if (m_stack.empty())
        throw Fault{"the end tag </" + std::string(name) + "> closes no element", lt};
    if (m_stack.back() != name)
        throw Fault{"the end tag </" + std::string(name) + "> does not match <" +
                        std::string(m_stack.back()) + ">",
                    lt};
    m_stack.pop_back();
    closeElement(localName(name), i + 1);
    return i + 1;
}

void Scanner::openElement(std::string_view local, std::size_t lt, bool selfClosing, std::size_t after)
{
    const std::size_t depth = m_stack.size() - (selfClosing ? 0 : 1); // depth of this element
    if (depth == 0) {
        m_model.rootName = std::string(local);
        return;
    }
    if (local == "sheetData") {
        // One cell table, where the worksheet has it: with a second one, or one elsewhere, the
        // cells read here and the cells an edit finds could differ.
        if (m_sawSheetData || depth != 1)
            throw Fault{depth != 1 ? "a sheetData element outside its place" : "a second sheetData element",
                        lt, true};
        m_sawSheetData = true;
    }
    if (!m_inSheetData) {
        if (depth == 1 && local == "sheetData" && !selfClosing) {
            m_inSheetData = true;
            m_sheetDataDepth = depth;
        } else if (depth == 1 && local == "dimension") {
            m_model.hasDimension = parseCellRange(attributeValue("ref"), m_model.dimension);
        }
        return;
    }
    if (!m_inRow) {
        if (depth == m_sheetDataDepth + 1 && local == "row")
            beginRow(attributeValue("r"), lt, selfClosing, depth);
        return;
    }
    if (!m_inCell) {
        if (depth == m_rowDepth + 1 && local == "c") {
            beginCell(attributeValue("r"), attributeValue("cm"), lt);
            if (selfClosing) {
                finishCell(after, nullptr, {});
            } else {
                m_inCell = true;
                m_cellDepth = depth;
            }
        }
        return;
    }
    if (depth == m_cellDepth + 1 && local == "f") {
        m_hasFormula = true;
        // Copied: the cell's end, which uses them, may come after the bytes they were read from.
        std::string_view* const fields[] = {&m_formula.type, &m_formula.ref,  &m_formula.si, &m_formula.r1,
                                            &m_formula.r2,   &m_formula.dt2D, &m_formula.dtr};
        const char* const names[] = {"t", "ref", "si", "r1", "r2", "dt2D", "dtr"};
        for (std::size_t k = 0; k < m_formulaValues.size(); ++k) {
            const std::string_view value = attributeValue(names[k]);
            m_formulaValues[k].assign(value.data(), value.size());
            *fields[k] = value.data() == nullptr ? std::string_view() : std::string_view(m_formulaValues[k]);
        }
        m_formulaText.clear();
        if (!selfClosing) {
            m_inFormula = true;
            m_formulaDepth = depth;
        }
    }
}

void Scanner::closeElement(std::string_view local, std::size_t after)
{
    const std::size_t depth = m_stack.size(); // depth the closed element had
    if (m_inFormula && depth == m_formulaDepth) {
        m_inFormula = false;
    } else if (m_inCell && depth == m_cellDepth) {
        m_inCell = false;
        finishCell(after, m_hasFormula ? &m_formula : nullptr, m_formulaText);
    } else if (m_inRow && depth == m_rowDepth) {
        m_inRow = false;
    } else if (m_inSheetData && depth == m_sheetDataDepth && local == "sheetData") {
        m_inSheetData = false;
    }
}

void Scanner::beginRow(std::string_view r, std::size_t lt, bool selfClosing, std::size_t depth)
{
    m_rowNumbered = !r.empty();
    if (r.empty()) {
        // A row without a number follows the one before; none comes after the sheet's last.
        if (m_row >= spreadsheet::formula::MaxRows)
            throw Fault{"a row beyond the sheet's last row", lt};
        ++m_row;
    } else {
        bool ok;
        std::uint32_t row = parseUnsigned(r, ok);
        if (!ok || row < 1 || row > static_cast<std::uint32_t>(spreadsheet::formula::MaxRows))
            throw Fault{"a row number out of range ('" + std::string(r) + "')", lt};
        m_row = static_cast<std::int32_t>(row);
    }
    m_column = 0;
    if (!selfClosing) {
        m_inRow = true;
        m_rowDepth = depth;
    }
}

void Scanner::beginCell(std::string_view r, std::string_view cm, std::size_t lt)
{
    std::int32_t row = m_row, column = m_column + 1;
    if (!r.empty() && !cellAddressOf(r, row, column))
        throw Fault{"a cell reference that is not a cell address ('" + std::string(r) + "')", lt};
    if (column > spreadsheet::formula::MaxColumns || row < 1)
        throw Fault{"a cell beyond the sheet's last column", lt};
    // A row without a number is the row its first addressed cell names. A cell outside the row
    // it sits in could be read at one address and found by an edit at another.
    if (!m_rowNumbered && m_column == 0)
        m_row = row;
    if (row != m_row)
        throw Fault{"a cell outside its row ('" + std::string(r) + "' in row " + std::to_string(m_row) + ")",
                    lt, true};
    m_column = column;
    m_cell = CellRecord{};
    m_cell.row = row;
    m_cell.column = column;
    m_cell.begin = static_cast<std::uint32_t>(m_base + lt);
    bool ok = false;
    m_cm = cm.empty() ? 0 : parseUnsigned(cm, ok);
    if (!cm.empty() && !ok)
        m_cm = 0;
    m_hasFormula = false;
}

std::string decodedValue(std::string_view raw)
{
    std::string out;
    decodeText(raw, 0, out);
    return out;
}

// `formula`: the cell's <f> (nullptr for none); `text`: the formula's text, decoded.
void Scanner::finishCell(std::size_t end, const FormulaAttributes* formula, std::string_view text)
{
    // The file format's "_xHHHH_" escapes, rare in a formula: looked for only where one starts.
    std::string unescaped;
    if (formula != nullptr && text.find('_') != std::string_view::npos && hasXstringEscape(text)) {
        unescaped = unescapeXstring(text);
        text = unescaped;
    }
    CellRecord& cell = m_cell;
    cell.end = static_cast<std::uint32_t>(m_base + end);
    auto keepText = [&] {
        m_model.texts.emplace_back(text);
        return static_cast<std::uint32_t>(m_model.texts.size() - 1);
    };
    if (formula != nullptr) {
        const std::string_view type = formula->type;
        if (type == "shared" && !formula->si.empty()) {
            bool ok;
            std::uint32_t si = parseUnsigned(formula->si, ok);
            if (!ok)
                throw Fault{"a shared formula with a malformed index", cell.begin};
            std::uint32_t& index = sharedGroup(si);
            if (index == NoIndex) {
                index = static_cast<std::uint32_t>(m_model.shared.size());
                m_model.shared.emplace_back();
            }
            SharedGroup& group = m_model.shared[index];
            if (!text.empty()) {
                cell.kind = CellKind::SharedMaster;
                cell.ref = keepText();
                if (group.text == NoIndex)
                    group = {cell.row, cell.column, cell.ref};
            } else {
                cell.kind = CellKind::SharedChild;
                cell.ref = index;
            }
        } else if (type == "array" && !text.empty()) {
            bool dynamic = m_cm >= 1 && m_cm <= m_dynamic.size() && m_dynamic[m_cm - 1];
            cell.ref = keepText();
            cell.kind = dynamic ? CellKind::DynamicAnchor : CellKind::ArrayAnchor;
            CellRange range;
            if (!dynamic && parseCellRange(formula->ref, range) &&
                (range.lastRow > range.firstRow || range.lastColumn > range.firstColumn) &&
                range.contains(cell.row, cell.column))
                m_model.blocks.push_back({range, false, std::string(text)});
        } else if (type == "dataTable") {
            CellRange range;
            if (!parseCellRange(formula->ref, range))
                range = {cell.row, cell.column, cell.row, cell.column};
            const std::string r1 = decodedValue(formula->r1), r2 = decodedValue(formula->r2);
            std::string tableText;
            if (formula->dt2D == "1" || formula->dt2D == "true")
                tableText = "=TABLE(" + r1 + "," + r2 + ")";
            else if (formula->dtr == "1" || formula->dtr == "true")
                tableText = "=TABLE(" + r1 + ",)";
            else
                tableText = "=TABLE(," + r1 + ")";
            m_model.blocks.push_back({range, true, std::move(tableText)});
            cell.kind = CellKind::DataTable;
            cell.ref = static_cast<std::uint32_t>(m_model.blocks.size() - 1);
        } else if (!text.empty()) {
            cell.kind = CellKind::Normal;
            cell.ref = keepText();
        }
    }
    m_model.lastRow = std::max(m_model.lastRow, cell.row);
    m_model.lastColumn = std::max(m_model.lastColumn, cell.column);
    // Every cell counts here, kept or not: a scan that leaves constants out can tell a sheet
    // whose cells all come in order, which holds no address twice, from one that needs the
    // full scan to find out.
    if (m_previousRow > cell.row || (m_previousRow == cell.row && m_previousColumn >= cell.column))
        m_sorted = false;
    m_previousRow = cell.row;
    m_previousColumn = cell.column;
    if (cell.kind == CellKind::Value && !m_valueCells && !coveredByBlock(cell.row, cell.column))
        return;
    m_model.cells.push_back(cell); // out-of-order cells are sorted after the scan
}

bool Scanner::coveredByBlock(std::int32_t row, std::int32_t column)
{
    const std::vector<FormulaBlock>& blocks = m_model.blocks;
    if (blocks.empty())
        return false;
    if (row < m_blockRow) {
        // A row out of order: every range may hold it.
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const FormulaBlock& block) { return block.range.contains(row, column); });
    }
    for (; m_blocksSeen < blocks.size(); ++m_blocksSeen)
        m_openBlocks.push_back(static_cast<std::uint32_t>(m_blocksSeen));
    if (row > m_blockRow) {
        m_blockRow = row;
        std::erase_if(m_openBlocks, [&](std::uint32_t b) { return blocks[b].range.lastRow < row; });
    }
    return std::any_of(m_openBlocks.begin(), m_openBlocks.end(),
                       [&](std::uint32_t b) { return blocks[b].range.contains(row, column); });
}

// The quick path: the bulk of a sheet is rows of cells in the form spreadsheet applications
// write them (<row r="1" ...>, <c r="A1" ...>, <f ...>text</f>, <v>text</v>,
// <is><t>text</t></is>; no namespace prefix, no comment, CDATA section or unknown element in a
// cell, end tags written as </name>). The general path spends most of its time on the name
// stack and the attribute list of each of those tags. The quick path reads a cell whole before
// it changes anything, then applies it through the same beginCell and finishCell. Whatever it
// does not know, it leaves to the general path, which reads the same bytes again: the model
// and the refusal (its text and offset) are the same whichever path reads a tag.
std::size_t Scanner::quickTag(std::size_t lt)
{
    if (m_inCell)
        return 0;
    if (m_inRow) {
        if (m_stack.size() != m_rowDepth + 1)
            return 0;
        if (m_xml[lt + 1] == 'c') {
            std::size_t past = quickCell(lt);
            // The next cell most often follows at once: read it here rather than through run().
            while (past != 0 && m_xml.size() - past > 1 && m_xml[past] == '<' && m_xml[past + 1] == 'c') {
                const std::size_t next = quickCell(past);
                if (next == 0)
                    break;
                past = next;
            }
            return past;
        }
        if (startsWith(lt, "</row>") && m_stack.back() == "row") {
            m_stack.pop_back();
            m_inRow = false;
            return lt + 6;
        }
        return 0;
    }
    if (m_stack.size() == m_sheetDataDepth + 1 && m_xml[lt + 1] == 'r')
        return quickRow(lt);
    return 0;
}

std::size_t Scanner::quickRow(std::size_t lt)
{
    if (!nameIs(lt, "row"))
        return 0;
    std::size_t i = lt + 4;
    std::string_view r;
    bool selfClosing = false;
    auto slotFor = [&](std::string_view local) { return local == "r" ? &r : nullptr; };
    if (!quickAttributes(i, slotFor, selfClosing))
        return 0;
    const std::size_t depth = m_stack.size();
    if (!selfClosing)
        m_stack.push_back(m_xml.substr(lt + 1, 3));
    beginRow(r, lt, selfClosing, depth);
    return i + 1;
}

std::size_t Scanner::quickCell(std::size_t lt)
{
    if (!nameIs(lt, 'c'))
        return 0;
    std::size_t i = lt + 2;
    std::string_view r, cm;
    bool selfClosing = false;
    // Applications write the address first: read it directly, the rest as any attributes.
    if (startsWith(i, " r=\"")) {
        std::size_t j = i + 4;
        while (j < m_xml.size() &&
               (static_cast<unsigned>(m_xml[j] - 'A') < 26U || static_cast<unsigned>(m_xml[j] - '0') < 10U))
            ++j;
        if (j < m_xml.size() && m_xml[j] == '"') {
            r = m_xml.substr(i + 4, j - i - 4);
            i = j + 1;
        }
    }
    auto cellSlot = [&](std::string_view local) { return local == "r" ? &r : local == "cm" ? &cm : nullptr; };
    if (!quickAttributes(i, cellSlot, selfClosing))
        return 0;
    ++i;
    FormulaAttributes formula;
    bool hasFormula = false;
    std::string_view text;
    while (!selfClosing) {
        if (!quickText(i))
            return 0;
        if (startsWith(i, "</c>")) {
            i += 4;
            break;
        }
        if (nameIs(i, 'f') && !hasFormula) {
            hasFormula = true;
            i = quickFormula(i, formula, text);
        } else if (nameIs(i, 'v')) {
            i = quickLeaf(i, 'v');
        } else if (nameIs(i, "is")) {
            i = quickInlineString(i);
        } else {
            return 0;
        }
        if (i == 0)
            return 0;
    }
    beginCell(r, cm, lt);
    finishCell(i, hasFormula ? &formula : nullptr, text);
    return i;
}

std::size_t Scanner::quickFormula(std::size_t lt, FormulaAttributes& formula, std::string_view& text)
{
    std::size_t i = lt + 2;
    bool selfClosing = false;
    auto formulaSlot = [&](std::string_view local) -> std::string_view* {
        switch (local.size()) {
        case 1:
            return local[0] == 't' ? &formula.type : nullptr;
        case 2:
            return local == "si"   ? &formula.si
                   : local == "r1" ? &formula.r1
                   : local == "r2" ? &formula.r2
                                   : nullptr;
        case 3:
            return local == "ref" ? &formula.ref : local == "dtr" ? &formula.dtr : nullptr;
        case 4:
            return local == "dt2D" ? &formula.dt2D : nullptr;
        default:
            return nullptr;
        }
    };
    text = {};
    // Every child of a shared formula, as applications write it: <f t="shared" si="N"/>.
    constexpr std::string_view sharedChild = " t=\"shared\" si=\"";
    if (startsWith(i, sharedChild)) {
        const std::size_t digits = i + sharedChild.size();
        std::size_t j = digits;
        while (j < m_xml.size() && static_cast<unsigned>(m_xml[j] - '0') < 10U)
            ++j;
        if (j > digits && startsWith(j, "\"/>")) {
            formula.type = m_xml.substr(i + 4, 6);
            formula.si = m_xml.substr(digits, j - digits);
            return j + 3;
        }
    }
    if (!quickAttributes(i, formulaSlot, selfClosing))
        return 0;
    ++i;
    if (selfClosing)
        return i;
    const std::size_t n = m_xml.size(), from = i;
    i = findAny(m_xml.data(), i, n, '<', '&', '\r');
    const bool decode = i < n && m_xml[i] != '<';
    if (decode)
        i = findAny(m_xml.data(), i, n, '<', '<', '<');
    if (!startsWith(i, "</f>"))
        return 0;
    text = m_xml.substr(from, i - from);
    if (decode) {
        m_quickText.clear();
        std::string what;
        if (decodeCharacterData(text, m_quickText, what) != std::string_view::npos)
            return 0;
        text = m_quickText;
    }
    return i + 4;
}

// <n ...>text</n> or <n .../> for a one-letter name n, whose content the scan only checks.
std::size_t Scanner::quickLeaf(std::size_t lt, char name) const
{
    std::size_t i = lt + 2;
    bool selfClosing = false;
    if (m_xml[i] != '>' && !quickAttributes(i, noSlot, selfClosing)) // nameIs checked m_xml[i]
        return 0;
    ++i;
    if (selfClosing)
        return i;
    if (!quickText(i) || m_xml.size() - i < 4 || m_xml[i + 1] != '/' || m_xml[i + 2] != name ||
        m_xml[i + 3] != '>')
        return 0;
    return i + 4;
}

// <is> with <t> children only (an inline string without runs).
std::size_t Scanner::quickInlineString(std::size_t lt) const
{
    std::size_t i = lt + 3;
    bool selfClosing = false;
    if (!quickAttributes(i, noSlot, selfClosing))
        return 0;
    ++i;
    while (!selfClosing) {
        if (!quickText(i))
            return 0;
        if (startsWith(i, "</is>"))
            return i + 5;
        if (!nameIs(i, 't') || (i = quickLeaf(i, 't')) == 0)
            return 0;
    }
    return i;
}

// Moves `i` to the next '<'; false when there is none or the text before it has a '&' that
// is not a well-formed reference.
bool Scanner::quickText(std::size_t& i) const
{
    const std::size_t n = m_xml.size(), from = i;
    if (i < n && m_xml[i] == '<') // no text, the usual case between tags
        return true;
    i = findAny(m_xml.data(), i, n, '<', '&', '<');
    if (i < n && m_xml[i] == '<')
        return true;
    i = findAny(m_xml.data(), i, n, '<', '<', '<');
    if (i >= n)
        return false;
    std::string sink, what;
    return decodeCharacterData(m_xml.substr(from, i - from), sink, what) == std::string_view::npos;
}

// Reads a start tag's attributes from `i` (just past the element's name) to its '>' (where it
// leaves `i`), in the common form only: name="value" or name='value', each after white space,
// no '<' or '&' in a value. The first value of each local name that `slotFor` gives a slot goes
// there. False on anything else.
template <typename SlotFor>
bool Scanner::quickAttributes(std::size_t& i, SlotFor slotFor, bool& selfClosing) const
{
    const std::size_t n = m_xml.size();
    const char* data = m_xml.data();
    for (;;) {
        const std::size_t before = i;
        while (i < n && isSpace(data[i]))
            ++i;
        if (i >= n)
            return false;
        if (data[i] == '>')
            return true;
        if (data[i] == '/') {
            selfClosing = true;
            return ++i < n && data[i] == '>';
        }
        if (i == before)
            return false;
        const std::size_t nameStart = i;
        std::size_t local = i;
        while (i < n && !endsName(data[i])) {
            if (data[i] == ':')
                local = i + 1;
            ++i;
        }
        const std::size_t nameEnd = i;
        if (i == nameStart || i + 1 >= n || data[i] != '=' || (data[i + 1] != '"' && data[i + 1] != '\''))
            return false;
        const char quote = data[i + 1];
        i += 2;
        const std::size_t valueStart = i;
        i = findAny(data, i, n, quote, '<', '&');
        if (i >= n || data[i] != quote)
            return false;
        std::string_view* slot = slotFor(std::string_view(data + local, nameEnd - local));
        if (slot != nullptr && slot->data() == nullptr) // the first one counts, as in attributeValue
            *slot = std::string_view(data + valueStart, i - valueStart);
        ++i;
    }
}

bool recordBefore(const CellRecord& a, const CellRecord& b)
{
    return a.row != b.row ? a.row < b.row : a.column < b.column;
}

// Every cell of a legacy array's or a data table's range shows the formula, also the cells the
// XML leaves out: they get records with an empty span.
// The cells come sorted.
void fillBlocks(SheetModel& model)
{
    if (model.blocks.empty())
        return;
    std::vector<CellRecord> added;
    std::uint64_t covered = 0;
    for (std::uint32_t b = 0; b < model.blocks.size(); ++b) {
        const CellRange& range = model.blocks[b].range;
        std::uint64_t size = static_cast<std::uint64_t>(range.lastRow - range.firstRow + 1) *
                             static_cast<std::uint64_t>(range.lastColumn - range.firstColumn + 1);
        covered += size;
        if (covered > MaxRangeCells)
            throw Refusal("its array formulas or data tables cover more than 4,000,000 cells, more than the "
                          "engine holds");
        for (std::int32_t r = range.firstRow; r <= range.lastRow; ++r) {
            for (std::int32_t c = range.firstColumn; c <= range.lastColumn; ++c) {
                CellRecord probe;
                probe.row = r;
                probe.column = c;
                auto it = std::lower_bound(model.cells.begin(), model.cells.end(), probe, recordBefore);
                bool present = it != model.cells.end() && it->row == r && it->column == c;
                bool anchor = present && it->kind == CellKind::ArrayAnchor && !model.blocks[b].dataTable;
                if (anchor)
                    continue;
                CellKind kind = model.blocks[b].dataTable ? CellKind::DataTable : CellKind::ArrayMember;
                if (present) {
                    it->kind = kind;
                    it->ref = b;
                } else {
                    probe.kind = kind;
                    probe.ref = b;
                    added.push_back(probe);
                }
            }
        }
        model.lastRow = std::max(model.lastRow, range.lastRow);
        model.lastColumn = std::max(model.lastColumn, range.lastColumn);
    }
    if (added.empty())
        return;
    std::sort(added.begin(), added.end(), recordBefore);
    added.erase(std::unique(added.begin(), added.end(),
                            [](const CellRecord& a, const CellRecord& b) {
                                return a.row == b.row && a.column == b.column;
                            }),
                added.end());
    std::vector<CellRecord> merged;
    merged.reserve(model.cells.size() + added.size());
    std::merge(model.cells.begin(), model.cells.end(), added.begin(), added.end(), std::back_inserter(merged),
               recordBefore);
    model.cells.swap(merged);
}

// Room for the cells from the part's size (a cell with a formula and a value takes 30 to 60
// bytes): one allocation of at most three quarters of the part's size instead of a vector that
// doubles and copies its way up. Pages never written cost no memory, so a scan that leaves out
// the constants costs only the records it keeps.
void reserveCells(SheetModel& model, std::uint64_t size)
{
    model.cells.reserve(static_cast<std::size_t>(size / 32));
    spreadsheet::common::adviseHugePages(model.cells.data(), model.cells.capacity() * sizeof(CellRecord));
}

// What needs the whole model: the cells that array and data-table ranges cover, and the
// masters of the shared formulas.
void complete(SheetModel& model, bool sorted, const std::string& partName)
{
    if (!sorted) {
        std::stable_sort(model.cells.begin(), model.cells.end(), recordBefore);
        // One address, two cells: the reader would show one and an edit could change the other.
        const auto twin = std::adjacent_find(
            model.cells.begin(), model.cells.end(),
            [](const CellRecord& a, const CellRecord& b) { return a.row == b.row && a.column == b.column; });
        if (twin != model.cells.end())
            throw Refusal("it is damaged: the part " + partName + " holds the cell " +
                          cellAddress(twin->row, twin->column) + " twice");
    }
    fillBlocks(model);
    // A shared child whose group has no master: looked for only when some group lacks one.
    auto undefined = [](const SharedGroup& group) { return group.text == NoIndex; };
    if (std::any_of(model.shared.begin(), model.shared.end(), undefined))
        for (const CellRecord& cell : model.cells)
            if (cell.kind == CellKind::SharedChild && model.shared[cell.ref].text == NoIndex)
                throw Refusal("it is damaged: in the part " + partName + ", the cell " +
                              cellAddress(cell.row, cell.column) +
                              " uses a shared formula that the sheet never defines");
}

SheetModel scan(std::string_view xml, const std::string& partName,
                const std::vector<bool>& dynamicArrayMetadata, bool quick, bool valueCells)
{
    if (xml.size() >= std::numeric_limits<std::uint32_t>::max())
        throw Refusal("the part " + partName + " is too large for the engine");
    SheetModel model;
    model.valueCells = valueCells;
    reserveCells(model, xml.size());
    if (const std::size_t at = findIllFormedCharacter(xml); at != std::string_view::npos)
        throw Refusal("it is damaged: the part " + partName + " is not well-formed XML (" +
                      describeIllFormedCharacter(xml, at) + " at byte " + std::to_string(at) + ")");
    Scanner scanner(xml, dynamicArrayMetadata, model, quick);
    try {
        scanner.run();
    } catch (const Fault& fault) {
        if (fault.wellFormed)
            throw Refusal("it is damaged: the part " + partName + " holds " + fault.what + " (at byte " +
                          std::to_string(fault.offset) + ")");
        throw Refusal("it is damaged: the part " + partName + " is not well-formed XML (" + fault.what +
                      " at byte " + std::to_string(fault.offset) + ")");
    }
    if (!valueCells && !scanner.sorted()) {
        // Cells out of order may hold an address twice, which only the full model shows.
        model = scan(xml, partName, dynamicArrayMetadata, quick, true);
        std::erase_if(model.cells, [](const CellRecord& c) { return c.kind == CellKind::Value; });
        model.valueCells = false;
        return model;
    }
    complete(model, scanner.sorted(), partName);
    return model;
}

// Where the last character that is whole in [0, n) ends: n, or the start of a UTF-8 sequence
// that the bytes after n finish.
std::size_t wholeCharacters(const char* data, std::size_t n)
{
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(data[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

} // namespace

std::optional<SheetModel> scanWorksheetChunks(PartChunks& chunks, std::uint64_t size,
                                              const std::string& partName,
                                              const std::vector<bool>& dynamicArrayMetadata, bool valueCells)
{
    if (size == 0 || size >= std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    SheetModel model;
    model.valueCells = valueCells;
    reserveCells(model, size);
    Scanner scanner({}, dynamicArrayMetadata, model, true);
    // The bytes of the current chunk, with the unread end of the chunk before it in front: the
    // window scanned, from the part's byte `base` on.
    PartChunks::Chunk chunk = chunks.take();
    char* begin = chunk.data;
    std::size_t n = chunk.size, base = 0, p = 0;
    std::size_t checked = 0; // the window's bytes checked for characters XML does not allow
    if (n < 3)
        return std::nullopt;
    if (std::string_view(begin, 3) == "\xEF\xBB\xBF")
        p = 3;
    try {
        for (;;) {
            if (n == 0 || base + n > size)
                return std::nullopt; // the part ended early or runs on: read() says why
            const bool last = base + n == size;
            const std::size_t whole = last ? n : wholeCharacters(begin, n);
            if (whole < checked || findIllFormedCharacter(std::string_view(
                                       begin + checked, whole - checked)) != std::string_view::npos)
                return std::nullopt;
            checked = whole;
            scanner.setWindow(std::string_view(begin, n), base, last);
            // A tag, a cell or a text is read only when it starts at least `headroom` bytes
            // before the window's end, so nearly always the window holds it whole. One that
            // does not fit is a fault here, and the part is read whole instead.
            const std::size_t margin = chunks.headroom();
            p = scanner.steps(p, last ? n : n > margin ? n - margin : 0);
            if (last)
                break;
            const std::size_t left = n - p;
            if (left > margin || p > checked)
                return std::nullopt;
            PartChunks::Chunk next = chunks.take();
            if (next.size == 0)
                return std::nullopt;
            std::memmove(next.data - left, begin + p, left);
            chunks.give(chunk);
            chunk = next;
            base += p;
            checked -= p;
            begin = next.data - left;
            n = left + next.size;
            p = 0;
        }
        scanner.finish();
    } catch (const Fault&) {
        return std::nullopt;
    }
    if (chunks.take().size != 0 || !chunks.intact())
        return std::nullopt;
    // Cells out of order may hold an address twice: the full scan finds out.
    if (!valueCells && !scanner.sorted())
        return std::nullopt;
    complete(model, scanner.sorted(), partName);
    return model;
}

SheetModel scanWorksheet(std::string_view xml, const std::string& partName,
                         const std::vector<bool>& dynamicArrayMetadata, bool valueCells)
{
    return scan(xml, partName, dynamicArrayMetadata, true, valueCells);
}

SheetModel scanWorksheetGeneral(std::string_view xml, const std::string& partName,
                                const std::vector<bool>& dynamicArrayMetadata, bool valueCells)
{
    return scan(xml, partName, dynamicArrayMetadata, false, valueCells);
}

std::optional<std::string> sniffRootName(std::string_view prefix)
{
    std::size_t p = prefix.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    const std::size_t n = prefix.size();
    for (;;) {
        while (p < n && isSpace(prefix[p]))
            ++p;
        if (p + 1 >= n || prefix[p] != '<')
            return std::nullopt;
        std::string_view rest = prefix.substr(p);
        std::string_view terminator;
        if (rest.substr(0, 2) == "<?")
            terminator = "?>";
        else if (rest.substr(0, 4) == "<!--")
            terminator = "-->";
        else if (rest.substr(0, 9) == "<!DOCTYPE")
            return std::string();
        if (!terminator.empty()) {
            std::size_t end = prefix.find(terminator, p + 2);
            if (end == std::string_view::npos)
                return std::nullopt;
            p = end + terminator.size();
            continue;
        }
        std::size_t i = p + 1;
        while (i < n && !isSpace(prefix[i]) && prefix[i] != '>' && prefix[i] != '/' && prefix[i] != '<' &&
               prefix[i] != '=' && prefix[i] != '"' && prefix[i] != '\'')
            ++i;
        if (i >= n || i == p + 1)
            return std::nullopt;
        std::string_view name = prefix.substr(p + 1, i - p - 1);
        return std::string(localName(name));
    }
}

std::string cellConstant(std::string_view element, const std::vector<std::string>& sharedStrings)
{
    // The element was checked when the sheet was scanned; this only picks its parts.
    std::size_t tagEnd = element.find('>');
    std::string_view startTag = element.substr(0, tagEnd);
    std::string type;
    for (std::size_t at = startTag.find(" t="); at != std::string_view::npos;) {
        char quote = startTag[at + 3];
        std::size_t close = startTag.find(quote, at + 4);
        type = std::string(startTag.substr(at + 4, close - at - 4));
        break;
    }
    auto innerText = [&](std::string_view local) {
        std::string text;
        std::size_t from = 0;
        while (true) {
            std::size_t open = element.find(std::string("<") + std::string(local), from);
            if (open == std::string_view::npos)
                return text;
            std::size_t gt = element.find('>', open);
            char after = element[open + 1 + local.size()];
            if (after != '>' && !isSpace(after) && after != '/') {
                from = open + 1;
                continue;
            }
            if (element[gt - 1] == '/') {
                from = gt;
                continue;
            }
            std::size_t close = element.find("</", gt);
            decodeText(element.substr(gt + 1, close - gt - 1), 0, text);
            from = close;
        }
    };
    if (type == "inlineStr")
        return unescapeXstring(innerText("t"));
    std::string value = innerText("v");
    if (type == "s") {
        bool ok;
        std::uint32_t index = parseUnsigned(value, ok);
        return ok && index < sharedStrings.size() ? sharedStrings[index] : std::string();
    }
    if (type == "b")
        return value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
    if (type == "str" || type == "e")
        return unescapeXstring(value);
    return value;
}

} // namespace platform::ooxml
