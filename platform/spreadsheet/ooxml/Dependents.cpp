#include "platform/spreadsheet/ooxml/Dependents.h"

#include "platform/spreadsheet/common/HugePages.h"
#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/WorkbookPart.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace platform::ooxml {
namespace {

namespace fm = spreadsheet::formula;

constexpr std::size_t NoSheet = static_cast<std::size_t>(-1);

// A rectangle of cells on a run of sheets, with which of its sides move when a shared formula's
// text is taken to another cell.
struct Reference
{
    std::size_t firstSheet = 0;
    std::size_t lastSheet = 0;
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
    bool topFixed = true, leftFixed = true, bottomFixed = true, rightFixed = true;
};

// What a formula reads: its references, or that it cannot be told.
struct Inputs
{
    std::vector<Reference> references;
    bool unfollowable = false;

    void add(const Inputs& other)
    {
        references.insert(references.end(), other.references.begin(), other.references.end());
        unfollowable = unfollowable || other.unfollowable;
    }
};

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = fm::toUpperAscii(c);
    return out;
}

class Analysis
{
public:
    explicit Analysis(const OoxmlWorkbook& workbook) : m_workbook(workbook)
    {
        for (const auto& sheet : workbook.worksheets())
            m_sheetNames.push_back(upper(sheet->name()));
        readDefinedNames();
    }

    // The inputs of a formula in its file form, written in `sheet`.
    Inputs inputsOf(std::string_view text, std::size_t sheet, int depth = 0)
    {
        Inputs inputs;
        const std::vector<fm::Token> tokens = fm::tokenize(text);
        const auto piece = [&](std::size_t i) {
            return text.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
        };
        const auto is = [&](std::size_t i, fm::TokenKind kind) {
            return i < tokens.size() && tokens[i].kind == kind;
        };
        const auto isColon = [&](std::size_t i) { return is(i, fm::TokenKind::Operator) && piece(i) == ":"; };
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            std::size_t first = sheet;
            std::size_t last = sheet;
            bool external = false;
            bool qualified = false;
            switch (tokens[i].kind) {
            case fm::TokenKind::Function: {
                std::string name = upper(piece(i));
                for (const std::string_view prefix : {"_XLFN.", "_XLWS."})
                    if (name.starts_with(prefix))
                        name.erase(0, prefix.size());
                if (name == "INDIRECT" || name == "OFFSET" || name == "INDEX")
                    inputs.unfollowable = true;
                continue;
            }
            case fm::TokenKind::Table:
                inputs.unfollowable = true;
                continue;
            case fm::TokenKind::Operator:
                // A range whose ends are not both plain references (A1:INDEX(...), a name):
                // its cells cannot be told.
                if (piece(i) == ":")
                    inputs.unfollowable = true;
                continue;
            case fm::TokenKind::Sheet:
                if (!sheetsOf(piece(i), first, last, external)) {
                    // A sheet this workbook does not have: the reference reads no cell of it.
                    external = true;
                }
                qualified = true;
                ++i;
                break;
            default:
                break;
            }
            if (i >= tokens.size())
                break;
            const fm::TokenKind kind = tokens[i].kind;
            if (kind == fm::TokenKind::Name) {
                if (external)
                    continue;
                inputs.add(nameInputs(piece(i), qualified ? first : NoSheet, sheet, depth));
                continue;
            }
            if (kind != fm::TokenKind::Cell && kind != fm::TokenKind::Column && kind != fm::TokenKind::Row)
                continue;
            fm::CellParts a;
            if (!fm::parseCellParts(piece(i), a)) {
                inputs.unfollowable = true;
                continue;
            }
            fm::CellParts b = a;
            std::size_t end = i;
            if (isColon(i + 1)) {
                std::size_t j = i + 2;
                if (is(j, fm::TokenKind::Sheet))
                    ++j; // Sheet1!A1:Sheet1!B2
                if (is(j, kind) && fm::parseCellParts(piece(j), b))
                    end = j;
            }
            if (end == i && kind != fm::TokenKind::Cell) {
                inputs.unfollowable = true; // half a whole-row or whole-column range
                continue;
            }
            i = end;
            if (external)
                continue;
            Reference ref;
            ref.firstSheet = std::min(first, last);
            ref.lastSheet = std::max(first, last);
            ref.top = kind == fm::TokenKind::Column ? 1 : a.row;
            ref.bottom = kind == fm::TokenKind::Column ? fm::MaxRows : b.row;
            ref.left = kind == fm::TokenKind::Row ? 1 : a.column;
            ref.right = kind == fm::TokenKind::Row ? fm::MaxColumns : b.column;
            ref.topFixed = kind == fm::TokenKind::Column || a.rowAbsolute;
            ref.bottomFixed = kind == fm::TokenKind::Column || b.rowAbsolute;
            ref.leftFixed = kind == fm::TokenKind::Row || a.columnAbsolute;
            ref.rightFixed = kind == fm::TokenKind::Row || b.columnAbsolute;
            inputs.references.push_back(ref);
        }
        return inputs;
    }

private:
    std::optional<std::size_t> sheetIndex(std::string_view name) const
    {
        const std::string key = upper(name);
        for (std::size_t i = 0; i < m_sheetNames.size(); ++i)
            if (m_sheetNames[i] == key)
                return i;
        return std::nullopt;
    }

    // The sheets a Sheet token ("Sheet1!", "'Q 1'!", "S1:S3!", "[1]S!") names; false when it is
    // another workbook's or a sheet this one does not have.
    bool sheetsOf(std::string_view token, std::size_t& first, std::size_t& last, bool& external) const
    {
        if (token.ends_with('!'))
            token.remove_suffix(1);
        if (token.starts_with('[') || token.find('[') != std::string_view::npos) {
            external = true;
            return true;
        }
        std::string name;
        if (token.size() >= 2 && token.front() == '\'' && token.back() == '\'') {
            for (std::size_t i = 1; i + 1 < token.size(); ++i) {
                name += token[i];
                if (token[i] == '\'' && token[i + 1] == '\'')
                    ++i;
            }
        } else {
            name = std::string(token);
        }
        // A sheet name cannot hold ":", so one there separates the ends of a run of sheets.
        const auto colon = name.find(':');
        const auto a = sheetIndex(std::string_view(name).substr(0, colon));
        const auto b = colon == std::string::npos ? a : sheetIndex(std::string_view(name).substr(colon + 1));
        if (!a || !b)
            return false;
        first = *a;
        last = *b;
        return true;
    }

    void readDefinedNames()
    {
        const WorkbookPart& part = m_workbook.workbookPart();
        std::string xmlText;
        try {
            xmlText = m_workbook.package().read(part.part);
        } catch (...) {
            m_namesUnreadable = true;
            return;
        }
        try {
            xml::TagScanner scanner(xmlText);
            xml::Tag tag;
            while (scanner.next(tag)) {
                if (tag.kind != xml::Tag::Start || !tag.is("definedName"))
                    continue;
                const std::size_t textBegin = tag.end;
                const auto nameValue = tag.attribute("name");
                const auto local = tag.attribute("localSheetId");
                const xml::Tag end = scanner.skipElement(tag);
                if (!nameValue)
                    continue;
                std::size_t scope = NoSheet;
                if (local) {
                    const std::string id = xml::unescape(*local);
                    const std::size_t n =
                        id.empty() ? part.sheets.size() : std::strtoull(id.c_str(), nullptr, 10);
                    const auto index =
                        n < part.sheets.size() ? sheetIndex(part.sheets[n].name) : std::nullopt;
                    if (!index)
                        continue; // a name of a chart sheet or of no sheet: no formula cell uses it
                    scope = *index;
                }
                m_names[{scope, upper(xml::unescape(*nameValue))}] =
                    xml::unescape(std::string_view(xmlText).substr(textBegin, end.begin - textBegin));
            }
        } catch (const xml::XmlScanError&) {
            m_namesUnreadable = true;
        }
    }

    Inputs nameInputs(std::string_view name, std::size_t scope, std::size_t sheet, int depth)
    {
        Inputs unknown;
        unknown.unfollowable = true;
        if (m_namesUnreadable || depth > 32)
            return unknown;
        const std::string key = upper(name);
        const std::size_t local = scope == NoSheet ? sheet : scope;
        auto it = m_names.find({local, key});
        if (it == m_names.end() && scope == NoSheet)
            it = m_names.find({NoSheet, key});
        if (it == m_names.end())
            return unknown;
        const std::tuple<std::size_t, std::string, std::size_t> memoKey{it->first.first, key, sheet};
        if (const auto found = m_nameMemo.find(memoKey); found != m_nameMemo.end())
            return found->second;
        Inputs inputs = inputsOf(it->second, sheet, depth + 1);
        // A name is the same text wherever it is used: none of its references move.
        for (Reference& ref : inputs.references)
            ref.topFixed = ref.leftFixed = ref.bottomFixed = ref.rightFixed = true;
        m_nameMemo[memoKey] = inputs;
        return inputs;
    }

    const OoxmlWorkbook& m_workbook;
    std::vector<std::string> m_sheetNames; // upper case, in worksheet order
    std::map<std::pair<std::size_t, std::string>, std::string> m_names;
    std::map<std::tuple<std::size_t, std::string, std::size_t>, Inputs> m_nameMemo;
    bool m_namesUnreadable = false;
};

// The offsets (of a shared formula's member from its master, along one axis) at which a
// reference's ends `a` and `b` cover `x` and stay on the sheet (1..max), as [low, high]; low >
// high when there are none. An end that is fixed does not move.
struct Span
{
    std::int64_t low = 0;
    std::int64_t high = -1;
};

Span coveringOffsets(std::int64_t a, bool aFixed, std::int64_t b, bool bFixed, std::int64_t x,
                     std::int64_t max)
{
    constexpr std::int64_t Far = std::int64_t{1} << 40;
    Span span{-Far, Far};
    const auto clip = [&](std::int64_t low, std::int64_t high) {
        span.low = std::max(span.low, low);
        span.high = std::min(span.high, high);
    };
    if (aFixed && bFixed) {
        if (x < std::min(a, b) || x > std::max(a, b))
            return {};
        return span;
    }
    if (!aFixed && !bFixed) {
        const std::int64_t low = std::min(a, b);
        const std::int64_t high = std::max(a, b);
        clip(1 - low, max - high); // both ends on the sheet
        clip(x - high, x - low);
        return span;
    }
    // One end fixed at f, the other at m + offset: x lies between them.
    const std::int64_t f = aFixed ? a : b;
    const std::int64_t m = aFixed ? b : a;
    clip(1 - m, max - m);
    if (x > f)
        clip(x - m, Far);
    else if (x < f)
        clip(-Far, x - m);
    return span;
}

// The cells a reference covers for some offset in [rowLow, rowHigh] x [columnLow, columnHigh],
// as one rectangle that holds them all (clipped to the sheet); false when it leaves the sheet at
// every offset.
bool reachArea(const Reference& ref, std::int32_t rowLow, std::int32_t rowHigh, std::int32_t columnLow,
               std::int32_t columnHigh, Reference& out)
{
    const auto axis = [](std::int32_t a, bool aFixed, std::int32_t b, bool bFixed, std::int32_t low,
                         std::int32_t high, std::int32_t max, std::int32_t& from, std::int32_t& to) {
        const std::int64_t a0 = aFixed ? a : std::int64_t{a} + low, a1 = aFixed ? a : std::int64_t{a} + high;
        const std::int64_t b0 = bFixed ? b : std::int64_t{b} + low, b1 = bFixed ? b : std::int64_t{b} + high;
        const std::int64_t lo = std::max<std::int64_t>(1, std::min({a0, a1, b0, b1}));
        const std::int64_t hi = std::min<std::int64_t>(max, std::max({a0, a1, b0, b1}));
        if (lo > hi)
            return false;
        from = static_cast<std::int32_t>(lo);
        to = static_cast<std::int32_t>(hi);
        return true;
    };
    out = ref;
    return axis(ref.top, ref.topFixed, ref.bottom, ref.bottomFixed, rowLow, rowHigh, fm::MaxRows, out.top,
                out.bottom) &&
           axis(ref.left, ref.leftFixed, ref.right, ref.rightFixed, columnLow, columnHigh, fm::MaxColumns,
                out.left, out.right);
}

// What reads a cell: one formula cell (`group` NoGroup), or the members of a shared formula
// through one of its references.
constexpr std::uint32_t NoGroup = static_cast<std::uint32_t>(-1);

struct Area
{
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
};

struct Reader
{
    Area area;                     // on one sheet: the cells it may read
    std::uint32_t node = 0;        // the formula cell (no group)
    std::uint32_t group = NoGroup; // or the group,
    std::uint32_t reference = 0;   // and which of its references
};

// A shared formula's members other than its master (which reads its text as a formula of its
// own), in reading order, and the references of its text.
struct Group
{
    std::int32_t masterRow = 0, masterColumn = 0;
    const Inputs* inputs = nullptr;
    std::size_t sheet = 0;
    std::vector<std::uint32_t> members; // nodes, by row, then column
    // The next member not reached yet at or after each index (path-halving union-find), so
    // that a member is visited once however many changed cells lead to it.
    std::vector<std::uint32_t> next;

    std::uint32_t unreachedFrom(std::uint32_t i)
    {
        while (i < next.size() && next[i] != i) {
            const std::uint32_t j = next[i];
            if (j < next.size())
                next[i] = next[j];
            i = j;
        }
        return i;
    }
};

// Readers of a sheet by the cells they read, in blocks of 64 rows of one column: one reading a
// few blocks is kept under each of them; one reading many rows of a few columns (A:A) under
// each of its columns, one reading many columns of a few rows (3:3) under each band of rows;
// only one reading many of both is looked at for every cell.
class SheetReaders
{
public:
    static constexpr int RowShift = 6;
    static constexpr std::int64_t FewBlocks = 32;
    static constexpr std::int64_t FewColumns = 4;
    static constexpr std::int64_t FewRowBands = 16;

    void add(const Reader& reader)
    {
        m_lastBlock = m_lastColumns = m_lastRows = Found{};
        const std::int64_t top = reader.area.top >> RowShift, bottom = reader.area.bottom >> RowShift;
        const std::int64_t left = reader.area.left, right = reader.area.right;
        const std::int64_t rowBands = bottom - top + 1, columns = right - left + 1;
        if (rowBands * columns <= FewBlocks) {
            for (std::int64_t r = top; r <= bottom; ++r)
                for (std::int64_t c = left; c <= right; ++c)
                    m_blocks[key(r, c)].push_back(reader);
        } else if (columns <= FewColumns) {
            for (std::int64_t c = left; c <= right; ++c)
                m_columns[key(-1, c)].push_back(reader);
        } else if (rowBands <= FewRowBands) {
            for (std::int64_t r = top; r <= bottom; ++r)
                m_rows[key(r, -1)].push_back(reader);
        } else {
            m_large.push_back(reader);
        }
    }

    template <typename Visit> void readersOf(std::int32_t row, std::int32_t column, Visit&& visit) const
    {
        const auto check = [&](const std::vector<Reader>& readers) {
            for (const Reader& reader : readers)
                if (row >= reader.area.top && row <= reader.area.bottom && column >= reader.area.left &&
                    column <= reader.area.right)
                    visit(reader);
        };
        // Cells come in runs from one block, so the last lookup of each map is kept.
        const auto look = [&](const Map& map, std::uint64_t at, Found& last) {
            if (last.key != at) {
                const auto it = map.find(at);
                last.key = at;
                last.readers = it == map.end() ? nullptr : &it->second;
            }
            if (last.readers != nullptr)
                check(*last.readers);
        };
        look(m_blocks, key(row >> RowShift, column), m_lastBlock);
        look(m_columns, key(-1, column), m_lastColumns);
        look(m_rows, key(row >> RowShift, -1), m_lastRows);
        check(m_large);
    }

private:
    static std::uint64_t key(std::int64_t rowBand, std::int64_t columnBand)
    {
        return (static_cast<std::uint64_t>(rowBand + 1) << 32) | static_cast<std::uint64_t>(columnBand + 1);
    }

    using Map = std::unordered_map<std::uint64_t, std::vector<Reader>>;
    struct Found
    {
        std::uint64_t key = 0; // no block has key 0
        const std::vector<Reader>* readers = nullptr;
    };

    Map m_blocks, m_columns, m_rows;
    std::vector<Reader> m_large;
    mutable Found m_lastBlock, m_lastColumns, m_lastRows;
};

// The formula cells are numbered by their records: every record of every sheet, one sheet after
// the other.
class Nodes
{
public:
    explicit Nodes(const std::vector<std::unique_ptr<OoxmlWorksheet>>& sheets)
    {
        std::size_t total = 0;
        for (const auto& sheet : sheets) {
            m_base.push_back(total);
            m_cells.push_back(&sheet->model().cells);
            total += m_cells.back()->size();
        }
        if (total >= std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc();
        m_base.push_back(total);
    }

    std::size_t size() const { return m_base.back(); }
    std::uint32_t id(std::size_t sheet, const CellRecord& cell) const
    {
        return static_cast<std::uint32_t>(m_base[sheet] +
                                          static_cast<std::size_t>(&cell - m_cells[sheet]->data()));
    }
    const CellRecord& record(std::size_t sheet, std::uint32_t node) const
    {
        return (*m_cells[sheet])[node - m_base[sheet]];
    }
    SheetCell at(std::uint32_t node) const
    {
        const auto sheet = static_cast<std::size_t>(std::upper_bound(m_base.begin(), m_base.end(), node) -
                                                    m_base.begin() - 1);
        const CellRecord& cell = record(sheet, node);
        return {sheet, cell.row, cell.column};
    }

private:
    std::vector<std::size_t> m_base;
    std::vector<const std::vector<CellRecord>*> m_cells;
};

} // namespace

std::vector<SheetCell> dependentCells(const OoxmlWorkbook& workbook, const std::vector<SheetCell>& changed)
{
    if (changed.empty())
        return {};
    Analysis analysis(workbook);
    const auto& sheets = workbook.worksheets();

    // Every formula cell is a node. A cell with a formula of its own is indexed by the cells its
    // references cover; a shared formula's members are indexed once per group and reference,
    // by the cells that reference covers for any of them, and the members that read a changed
    // cell are worked out from the offsets at which the reference covers it.
    const Nodes nodes(sheets);
    std::vector<SheetReaders> readers(sheets.size());
    std::vector<Group> groups;
    std::vector<std::uint32_t> unfollowable;
    std::deque<Inputs> inputsKept; // what the groups point into
    const auto addReaders = [&](const Reference& area, Reader reader) {
        for (std::size_t sheet = area.firstSheet; sheet <= area.lastSheet && sheet < sheets.size(); ++sheet) {
            reader.area = {area.top, area.left, area.bottom, area.right};
            readers[sheet].add(reader);
        }
    };
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const SheetModel& model = sheets[s]->model();
        std::unordered_map<std::uint32_t, Inputs> textInputs;  // by text index
        std::unordered_map<std::uint32_t, Inputs> blockInputs; // by block index
        const auto inputsOfText = [&](std::uint32_t text) -> const Inputs& {
            auto it = textInputs.find(text);
            if (it == textInputs.end())
                it = textInputs.emplace(text, analysis.inputsOf(model.texts[text], s)).first;
            return it->second;
        };
        std::vector<std::uint32_t> groupOf(model.shared.size(), NoGroup);
        const Inputs dataTable{{}, true};
        for (const CellRecord& cell : model.cells) {
            const Inputs* inputs = nullptr;
            switch (cell.kind) {
            case CellKind::Value:
                continue;
            case CellKind::SharedChild: {
                const SharedGroup& shared = model.shared[cell.ref];
                if (shared.text == NoIndex)
                    continue;
                const std::uint32_t node = nodes.id(s, cell);
                std::uint32_t& group = groupOf[cell.ref];
                if (group == NoGroup) {
                    group = static_cast<std::uint32_t>(groups.size());
                    inputsKept.push_back(inputsOfText(shared.text));
                    Group added;
                    added.masterRow = shared.masterRow;
                    added.masterColumn = shared.masterColumn;
                    added.sheet = s;
                    added.inputs = &inputsKept.back();
                    groups.push_back(std::move(added));
                }
                groups[group].members.push_back(node);
                if (groups[group].inputs->unfollowable)
                    unfollowable.push_back(node);
                continue;
            }
            case CellKind::ArrayMember:
            case CellKind::DataTable: {
                const FormulaBlock& block = model.blocks[cell.ref];
                if (block.dataTable) {
                    inputs = &dataTable;
                    break;
                }
                auto it = blockInputs.find(cell.ref);
                if (it == blockInputs.end())
                    it = blockInputs.emplace(cell.ref, analysis.inputsOf(block.text, s)).first;
                inputs = &it->second;
                break;
            }
            default:
                inputs = &inputsOfText(cell.ref);
                break;
            }
            const std::uint32_t node = nodes.id(s, cell);
            if (inputs->unfollowable)
                unfollowable.push_back(node);
            for (const Reference& ref : inputs->references) {
                Reference area;
                if (reachArea(ref, 0, 0, 0, 0, area))
                    addReaders(area, {{}, node, NoGroup, 0});
            }
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        Group& group = groups[g];
        // Members are in reading order, so the rows they span are the first's and the last's.
        std::int32_t columnLow = std::numeric_limits<std::int32_t>::max();
        std::int32_t columnHigh = std::numeric_limits<std::int32_t>::min();
        for (const std::uint32_t member : group.members) {
            columnLow = std::min(columnLow, nodes.record(group.sheet, member).column);
            columnHigh = std::max(columnHigh, nodes.record(group.sheet, member).column);
        }
        const std::int32_t rowLow = nodes.record(group.sheet, group.members.front()).row - group.masterRow;
        const std::int32_t rowHigh = nodes.record(group.sheet, group.members.back()).row - group.masterRow;
        group.next.resize(group.members.size());
        for (std::uint32_t i = 0; i < group.next.size(); ++i)
            group.next[i] = i;
        const std::vector<Reference>& references = group.inputs->references;
        for (std::size_t r = 0; r < references.size(); ++r) {
            Reference area;
            if (reachArea(references[r], rowLow, rowHigh, columnLow - group.masterColumn,
                          columnHigh - group.masterColumn, area))
                addReaders(area, {{}, 0, static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(r)});
        }
    }

    std::vector<bool> reached(nodes.size(), false);
    std::size_t reachedCount = 0;
    std::vector<std::uint32_t> work; // reached nodes whose readers are still to be followed
    work.reserve(nodes.size());
    spreadsheet::common::adviseHugePages(work.data(), work.capacity() * sizeof(std::uint32_t));
    const auto reach = [&](std::uint32_t node) {
        if (!reached[node]) {
            reached[node] = true;
            ++reachedCount;
            work.push_back(node);
        }
    };
    for (const std::uint32_t node : unfollowable)
        reach(node);
    // The members of `group` whose moved reference covers `cell`.
    const auto reachMembers = [&](Group& group, const Reference& ref, const SheetCell& cell) {
        const Span rows =
            coveringOffsets(ref.top, ref.topFixed, ref.bottom, ref.bottomFixed, cell.row, fm::MaxRows);
        const Span columns =
            coveringOffsets(ref.left, ref.leftFixed, ref.right, ref.rightFixed, cell.column, fm::MaxColumns);
        if (rows.low > rows.high || columns.low > columns.high)
            return;
        const std::int64_t rowFrom = group.masterRow + rows.low, rowTo = group.masterRow + rows.high;
        const std::int64_t columnFrom = group.masterColumn + columns.low;
        const std::int64_t columnTo = group.masterColumn + columns.high;
        const auto at = [&](std::uint32_t i) -> const CellRecord& {
            return nodes.record(group.sheet, group.members[i]);
        };
        // The first member at or after (row, column).
        const auto seek = [&](std::int64_t row, std::int64_t column, std::uint32_t from) {
            std::uint32_t low = from, high = static_cast<std::uint32_t>(group.members.size());
            while (low < high) {
                const std::uint32_t mid = low + (high - low) / 2;
                const CellRecord& c = at(mid);
                if (c.row < row || (c.row == row && c.column < column))
                    low = mid + 1;
                else
                    high = mid;
            }
            return low;
        };
        std::uint32_t i = group.unreachedFrom(seek(rowFrom, columnFrom, 0));
        while (i < group.members.size()) {
            const CellRecord& c = at(i);
            if (c.row > rowTo)
                break;
            if (c.column < columnFrom) {
                i = group.unreachedFrom(seek(c.row, columnFrom, i));
            } else if (c.column > columnTo) {
                i = group.unreachedFrom(seek(std::int64_t{c.row} + 1, columnFrom, i));
            } else {
                reach(group.members[i]);
                group.next[i] = i + 1;
                i = group.unreachedFrom(i + 1);
            }
        }
    };
    const auto follow = [&](const SheetCell& cell) {
        if (cell.sheet >= readers.size())
            return;
        readers[cell.sheet].readersOf(cell.row, cell.column, [&](const Reader& reader) {
            if (reader.group == NoGroup) {
                reach(reader.node);
                return;
            }
            Group& group = groups[reader.group];
            reachMembers(group, group.inputs->references[reader.reference], cell);
        });
    };
    for (const SheetCell& cell : changed)
        follow(cell);
    while (!work.empty()) {
        const SheetCell cell = nodes.at(work.back());
        work.pop_back();
        follow(cell);
    }
    std::vector<SheetCell> out;
    out.reserve(reachedCount);
    spreadsheet::common::adviseHugePages(out.data(), out.capacity() * sizeof(SheetCell));
    for (std::size_t s = 0; s < sheets.size() && out.size() < reachedCount; ++s)
        for (const CellRecord& cell : sheets[s]->model().cells)
            if (reached[nodes.id(s, cell)])
                out.push_back({s, cell.row, cell.column});
    // Nodes come sheet by sheet in each sheet's cell order, so this is sorted already but for
    // a sheet whose cells were not.
    if (!std::is_sorted(out.begin(), out.end()))
        std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace platform::ooxml
