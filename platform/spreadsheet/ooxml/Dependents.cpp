#include "platform/spreadsheet/ooxml/Dependents.h"

#include "platform/spreadsheet/formula/Tokenizer.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/WorkbookPart.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <algorithm>
#include <cstdlib>
#include <map>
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

std::uint64_t keyOf(std::size_t sheet, std::int32_t row, std::int32_t column)
{
    return (static_cast<std::uint64_t>(sheet) << 40) | (static_cast<std::uint64_t>(row) << 14) |
           static_cast<std::uint64_t>(column);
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

// The reference as it reads in the cell (row, column) of a shared formula whose master is at
// (masterRow, masterColumn); nothing when it leaves the sheet.
std::optional<Reference> moved(const Reference& ref, std::int32_t rows, std::int32_t columns)
{
    Reference out = ref;
    if (!ref.topFixed)
        out.top += rows;
    if (!ref.bottomFixed)
        out.bottom += rows;
    if (!ref.leftFixed)
        out.left += columns;
    if (!ref.rightFixed)
        out.right += columns;
    if (out.top > out.bottom)
        std::swap(out.top, out.bottom);
    if (out.left > out.right)
        std::swap(out.left, out.right);
    if (out.top < 1 || out.left < 1 || out.bottom > fm::MaxRows || out.right > fm::MaxColumns)
        return std::nullopt;
    return out;
}

} // namespace

std::vector<SheetCell> dependentCells(const OoxmlWorkbook& workbook, const std::vector<SheetCell>& changed)
{
    if (changed.empty())
        return {};
    Analysis analysis(workbook);
    const auto& sheets = workbook.worksheets();

    // Every formula cell, with where its inputs are indexed: single cells by their key, larger
    // references per sheet.
    std::vector<SheetCell> nodes;
    std::unordered_multimap<std::uint64_t, std::uint32_t> byCell;
    std::vector<std::vector<std::pair<Reference, std::uint32_t>>> byArea(sheets.size());
    std::vector<std::uint32_t> unfollowable;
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
        for (const CellRecord& cell : model.cells) {
            const Inputs* inputs = nullptr;
            std::int32_t rows = 0, columns = 0;
            Inputs dataTable;
            switch (cell.kind) {
            case CellKind::Value:
                continue;
            case CellKind::SharedChild: {
                const SharedGroup& group = model.shared[cell.ref];
                if (group.text == NoIndex)
                    continue;
                inputs = &inputsOfText(group.text);
                rows = cell.row - group.masterRow;
                columns = cell.column - group.masterColumn;
                break;
            }
            case CellKind::ArrayMember:
            case CellKind::DataTable: {
                const FormulaBlock& block = model.blocks[cell.ref];
                if (block.dataTable) {
                    dataTable.unfollowable = true;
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
            const auto node = static_cast<std::uint32_t>(nodes.size());
            nodes.push_back({s, cell.row, cell.column});
            if (inputs->unfollowable)
                unfollowable.push_back(node);
            for (const Reference& ref : inputs->references) {
                const std::optional<Reference> at = moved(ref, rows, columns);
                if (!at)
                    continue;
                for (std::size_t sheet = at->firstSheet; sheet <= at->lastSheet && sheet < sheets.size();
                     ++sheet) {
                    if (at->top == at->bottom && at->left == at->right)
                        byCell.emplace(keyOf(sheet, at->top, at->left), node);
                    else
                        byArea[sheet].push_back({*at, node});
                }
            }
        }
    }

    std::vector<bool> reached(nodes.size(), false);
    std::vector<SheetCell> work(changed.begin(), changed.end());
    const auto reach = [&](std::uint32_t node) {
        if (!reached[node]) {
            reached[node] = true;
            work.push_back(nodes[node]);
        }
    };
    for (const std::uint32_t node : unfollowable)
        reach(node);
    while (!work.empty()) {
        const SheetCell cell = work.back();
        work.pop_back();
        const auto [from, to] = byCell.equal_range(keyOf(cell.sheet, cell.row, cell.column));
        for (auto it = from; it != to; ++it)
            reach(it->second);
        if (cell.sheet < byArea.size())
            for (const auto& [area, node] : byArea[cell.sheet])
                if (!reached[node] && cell.row >= area.top && cell.row <= area.bottom &&
                    cell.column >= area.left && cell.column <= area.right)
                    reach(node);
    }
    std::vector<SheetCell> out;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (reached[i])
            out.push_back(nodes[i]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace platform::ooxml
