#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include "platform/spreadsheet/common/SheetName.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"
#include "platform/spreadsheet/ooxml/ExternalLinks.h"
#include "platform/spreadsheet/ooxml/Metadata.h"
#include "platform/spreadsheet/ooxml/SharedStrings.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace platform::ooxml {

using spreadsheet::EngineError;
using spreadsheet::FormulaCell;
namespace formula = spreadsheet::formula;

namespace {

// How much of a worksheet part is inflated at open to find its root element.
constexpr std::size_t RootPrefixSize = 16 * 1024;

// Below this, a part is inflated whole in one call, quicker than starting a thread.
std::atomic<std::uint64_t> streamedPartSize{2u << 20};

} // namespace

void setStreamedPartSize(std::uint64_t bytes)
{
    streamedPartSize.store(bytes, std::memory_order_relaxed);
}

// ---- worksheet ----

OoxmlWorksheet::OoxmlWorksheet(OoxmlWorkbook& workbook, std::string name, std::string part,
                               std::optional<SheetModel> model, std::vector<TableInfo> tables,
                               std::optional<std::string> bytes)
    : m_workbook(workbook), m_name(std::move(name)), m_part(std::move(part)), m_model(std::move(model)),
      m_tables(std::move(tables)), m_pending(std::move(bytes))
{
    if (m_model) {
        m_compiled.resize(m_model->shared.size());
        m_scanned.store(true, std::memory_order_release);
    }
}

const SheetModel& OoxmlWorksheet::model() const
{
    if (m_scanned.load(std::memory_order_acquire))
        return *m_model;
    std::lock_guard<std::mutex> lock(m_modelMutex);
    return scan();
}

bool OoxmlWorksheet::scanned() const
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    return m_model || m_damage;
}

void OoxmlWorksheet::scanAhead() const
{
    if (m_scanned.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_modelMutex);
    scan(true);
}

const SheetModel& OoxmlWorksheet::scan(bool ahead) const
{
    if (m_model)
        return *m_model;
    if (m_damage)
        throw EngineError(*m_damage);
    // The same words an open that scanned every sheet gave (BuiltInApplication::open).
    const std::string prefix = "cannot open " + m_workbook.fullName() + ": ";
    try {
        const Package& package = m_workbook.package();
        const ZipEntry* entry = package.find(m_part);
        const std::vector<bool>& dynamic = m_workbook.dynamicArrayMetadata();
        std::optional<SheetModel> model;
        // A large part is scanned as it is inflated, unless an edit wants its bytes kept; when
        // that scan cannot settle the part, reading it whole gives the exact refusal.
        if (!m_pending && !m_keepBytes && entry->size >= streamedPartSize.load(std::memory_order_relaxed) &&
            PartInflater::suits(package, *entry)) {
            try {
                PartInflater inflater(package, *entry);
                // Read for its formulas: the constants are found again when asked for.
                model = scanWorksheetChunks(inflater, entry->size, m_part, dynamic, false);
            } catch (const std::system_error&) {
                // No thread to be had: read whole.
            }
        }
        std::string bytes;
        if (!model) {
            bytes = m_pending ? std::move(*m_pending) : package.read(*entry);
            m_pending.reset();
            model = scanWorksheet(bytes, m_part, dynamic);
        }
        m_compiled.resize(model->shared.size());
        m_model = std::move(model);
        if (m_keepBytes)
            m_bytes = std::move(bytes);
        m_scanned.store(true, std::memory_order_release);
    } catch (const Refusal& refusal) {
        m_damage = prefix + refusal.what();
    } catch (const std::bad_alloc&) {
        // Memory short while the walk works on another worksheet may be there at this one's turn.
        if (ahead)
            throw;
        m_damage = prefix + "there is not enough memory to read it";
    }
    if (!m_model)
        throw EngineError(*m_damage);
    return *m_model;
}

const std::string& OoxmlWorksheet::partBytes() const
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_bytes) {
        m_keepBytes = !m_model;
        scan();
        if (!m_bytes) {
            try {
                m_bytes = m_workbook.package().read(m_part);
            } catch (const Refusal& refusal) {
                throw EngineError("cannot open " + m_workbook.fullName() + ": " + refusal.what());
            }
        }
    }
    return *m_bytes;
}

const SheetModel& OoxmlWorksheet::valueModel() const
{
    const SheetModel& sheet = model();
    if (sheet.valueCells)
        return sheet;
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_valueModel) {
        try {
            if (!m_bytes)
                m_bytes = m_workbook.package().read(m_part);
            m_valueModel = scanWorksheet(*m_bytes, m_part, m_workbook.dynamicArrayMetadata());
        } catch (const Refusal& refusal) {
            throw EngineError("cannot open " + m_workbook.fullName() + ": " + refusal.what());
        }
    }
    return *m_valueModel;
}

namespace {

const CellRecord* findIn(const SheetModel& sheet, std::int32_t row, std::int32_t column)
{
    CellRecord probe;
    probe.row = row;
    probe.column = column;
    auto it = std::lower_bound(sheet.cells.begin(), sheet.cells.end(), probe,
                               [](const CellRecord& a, const CellRecord& b) {
                                   return a.row != b.row ? a.row < b.row : a.column < b.column;
                               });
    if (it == sheet.cells.end() || it->row != row || it->column != column)
        return nullptr;
    return &*it;
}

} // namespace

const CellRecord* OoxmlWorksheet::find(std::int32_t row, std::int32_t column) const
{
    const SheetModel& sheet = model();
    const CellRecord* cell = findIn(sheet, row, column);
    if (cell != nullptr || sheet.valueCells || row > sheet.lastRow || column > sheet.lastColumn)
        return cell;
    return findIn(valueModel(), row, column);
}

bool OoxmlWorksheet::hasFormula(std::int32_t row, std::int32_t column) const
{
    // Every formula cell has its record in model(), whether or not it keeps the constants.
    const CellRecord* cell = findIn(model(), row, column);
    return cell != nullptr && cell->kind != CellKind::Value;
}

std::string OoxmlWorksheet::failure(const CellRecord& cell, const std::string& reason) const
{
    return "cannot read the formula of " + m_name + "!" + cellAddress(cell.row, cell.column) + " in " +
           m_workbook.fullName() + ": " + reason;
}

const formula::SharedFormula& OoxmlWorksheet::compiledGroup(std::uint32_t group,
                                                            CompiledGroups& compiled) const
{
    std::unique_ptr<formula::SharedFormula>& one = compiled[group];
    if (!one) {
        const SharedGroup& shared = m_model->shared[group];
        one = std::make_unique<formula::SharedFormula>(m_model->texts[shared.text], shared.masterRow,
                                                       shared.masterColumn);
    }
    return *one;
}

void OoxmlWorksheet::displayFormula(const CellRecord& cell, formula::Notation& notation,
                                    CompiledGroups& compiled, std::string& out) const
{
    if (cell.kind == CellKind::DataTable) {
        out = m_model->blocks[cell.ref].text;
        return;
    }
    notation.enclosingTable.clear();
    for (const TableInfo& table : m_tables) {
        if (table.range.contains(cell.row, cell.column)) {
            notation.enclosingTable = table.name;
            break;
        }
    }
    try {
        if (cell.kind == CellKind::SharedChild) {
            // The group's master is converted once; each child only moves its references.
            compiledGroup(cell.ref, compiled).displayAt(cell.row, cell.column, notation, out);
            return;
        }
        // The cell's own text (shared children are moved above), read where it is kept.
        formula::toDisplay(cell.kind == CellKind::ArrayMember ? m_model->blocks[cell.ref].text
                                                              : m_model->texts[cell.ref],
                           notation, out);
    } catch (const std::exception& error) {
        throw EngineError(failure(cell, error.what()));
    }
}

std::string OoxmlWorksheet::formula(std::int32_t row, std::int32_t column) const
{
    const CellRecord* cell = find(row, column);
    if (cell == nullptr)
        return {};
    if (cell->kind != CellKind::Value) {
        formula::Notation notation = m_workbook.notation();
        std::string text;
        displayFormula(*cell, notation, m_compiled, text);
        return text;
    }
    if (cell->begin == cell->end)
        return {};
    if (!m_bytes) {
        try {
            const ZipEntry* entry = m_workbook.package().find(m_part);
            m_bytes = m_workbook.package().read(*entry);
        } catch (const Refusal& refusal) {
            throw EngineError("cannot read " + m_name + "!" + cellAddress(row, column) + " in " +
                              m_workbook.fullName() + ": " + refusal.what());
        }
    }
    return cellConstant(std::string_view(*m_bytes).substr(cell->begin, cell->end - cell->begin),
                        m_workbook.sharedStrings());
}

void OoxmlWorksheet::setFormula(const std::string& address, const std::string& text)
{
    m_workbook.editor().setFormula(*this, address, text);
}

namespace {

// Cells are converted in blocks of this many; below ManyCells a second thread costs more than it
// saves.
constexpr std::size_t BlockCells = 4096;
constexpr std::size_t ManyCells = 64 * 1024;

// The machine's processors, asked once: the C library reads a file of the system each time.
unsigned cores()
{
    static const unsigned count = std::thread::hardware_concurrency();
    return count;
}

} // namespace

// Converts blocks of cells on a thread of its own, with its own copies of the notation and of
// the converted shared formulas, while the caller hands every cell on in order. Each block is
// converted by whichever of the two comes to it first: the thread takes the next block not yet
// taken, a few ahead of the caller at most; the caller converts a block itself when the thread
// has not taken it yet, and while it waits for one the thread is converting, converts the next
// one not yet taken. So the work shares itself out whatever the cells cost to convert or to
// hand on.
class OoxmlWorksheet::BlockHelper
{
public:
    // A block converted: the display forms of its formula cells one after the other, where each
    // ends, and the failure that stopped it, if one did.
    struct Converted
    {
        std::string text;
        std::vector<std::uint32_t> ends;
        std::exception_ptr failure;
    };

    // Throws std::system_error when no thread can be had.
    explicit BlockHelper(const OoxmlWorksheet& sheet) : m_sheet(sheet)
    {
        const std::size_t cells = m_sheet.m_model->cells.size();
        m_blocks = (cells + BlockCells - 1) / BlockCells;
        m_thread = std::thread([this] { convertAll(); });
    }

    // However the walk ends (all handed on, a visit that stops, a failure), the thread ends with it.
    ~BlockHelper()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_handedOn.notify_one();
        m_thread.join();
    }
    BlockHelper(const BlockHelper&) = delete;
    BlockHelper& operator=(const BlockHelper&) = delete;

    // Block `block` (blocks are asked for in order) converted; std::nullopt when no one had
    // taken it, and the caller converts it itself. `notation` and `compiled` are the caller's,
    // for the blocks it converts while it waits.
    std::optional<Converted> take(std::size_t block, formula::Notation& notation, CompiledGroups& compiled)
    {
        std::optional<Converted> one;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_claimed <= block) {
                m_claimed = block + 1;
            } else {
                Slot& slot = m_slots[block % Ahead];
                while (!slot.ready) {
                    if (m_claimed < m_blocks && m_claimed < block + Ahead) {
                        const std::size_t ahead = m_claimed++;
                        lock.unlock();
                        Converted converted = convert(ahead, notation, compiled);
                        lock.lock();
                        m_slots[ahead % Ahead] = Slot{std::move(converted), true};
                        continue;
                    }
                    m_convertedOne.wait(lock);
                }
                one = std::move(slot.converted);
                slot = Slot();
            }
            m_taken = block + 1;
        }
        m_handedOn.notify_one();
        return one;
    }

private:
    static constexpr std::size_t Ahead = 8; // blocks taken and not yet handed on

    struct Slot
    {
        Converted converted;
        bool ready = false;
    };

    Converted convert(std::size_t block, formula::Notation& notation, CompiledGroups& compiled) const
    {
        const std::vector<CellRecord>& cells = m_sheet.m_model->cells;
        Converted one;
        // Room for the usual block at once, rather than growing it a formula at a time.
        one.ends.reserve(BlockCells);
        one.text.reserve(BlockCells * 32);
        std::string text;
        try {
            const std::size_t first = block * BlockCells;
            for (std::size_t i = first; i < std::min(cells.size(), first + BlockCells); ++i)
                if (cells[i].kind != CellKind::Value) {
                    m_sheet.displayFormula(cells[i], notation, compiled, text);
                    one.text += text;
                    one.ends.push_back(static_cast<std::uint32_t>(one.text.size()));
                }
        } catch (...) {
            one.failure = std::current_exception();
        }
        return one;
    }

    void convertAll()
    {
        formula::Notation notation = m_sheet.m_workbook.notation();
        CompiledGroups compiled(m_sheet.m_model->shared.size());
        for (;;) {
            std::size_t block;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_handedOn.wait(lock, [&] { return m_stop || m_claimed < m_taken + Ahead; });
                if (m_stop || m_claimed >= m_blocks)
                    return;
                block = m_claimed++;
            }
            Converted one = convert(block, notation, compiled);
            const bool failed = one.failure != nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_slots[block % Ahead] = Slot{std::move(one), true};
            }
            m_convertedOne.notify_one();
            if (failed)
                return; // the caller stops at this block
        }
    }

    const OoxmlWorksheet& m_sheet;
    std::size_t m_blocks = 0;
    std::mutex m_mutex;
    std::condition_variable m_convertedOne, m_handedOn;
    Slot m_slots[Ahead];
    std::size_t m_claimed = 0; // blocks taken, by the thread or the caller
    std::size_t m_taken = 0;   // blocks the caller has asked for
    bool m_stop = false;
    std::thread m_thread;
};

void OoxmlWorksheet::forEachFormulaCell(const std::function<bool(const FormulaCell&)>& visit) const
{
    // The walk's second thread, if any, has ended when walk() returns.
    if (walk(visit) && m_workbook.m_walkInOrder.load(std::memory_order_relaxed))
        releaseModel();
}

void OoxmlWorksheet::releaseModel() const
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_model || m_keepBytes || m_bytes)
        return;
    m_scanned.store(false, std::memory_order_release);
    m_model.reset();
    m_valueModel.reset();
    m_compiled.clear();
}

bool OoxmlWorksheet::walk(const std::function<bool(const FormulaCell&)>& visit) const
{
    const SheetModel& sheet = model();
    m_workbook.walkReached(*this);
    const std::vector<CellRecord>& cells = sheet.cells;
    std::optional<BlockHelper> helper;
    if (cells.size() >= ManyCells && cores() > 1) {
        try {
            helper.emplace(*this);
        } catch (const std::system_error&) {
            // Converted on this thread alone.
        }
    }
    formula::Notation notation = m_workbook.notation();
    FormulaCell out;
    for (std::size_t first = 0; first < cells.size(); first += BlockCells) {
        const std::size_t last = std::min(cells.size(), first + BlockCells);
        std::optional<BlockHelper::Converted> converted;
        if (helper)
            converted = helper->take(first / BlockCells, notation, m_compiled);
        if (!converted) {
            for (std::size_t i = first; i < last; ++i) {
                const CellRecord& cell = cells[i];
                if (cell.kind == CellKind::Value)
                    continue;
                out.row = cell.row;
                out.column = cell.column;
                displayFormula(cell, notation, m_compiled, out.formula);
                if (!visit(out))
                    return false;
            }
            continue;
        }
        const BlockHelper::Converted& one = *converted;
        std::size_t next = 0, from = 0;
        for (std::size_t i = first; i < last && next < one.ends.size(); ++i) {
            const CellRecord& cell = cells[i];
            if (cell.kind == CellKind::Value)
                continue;
            out.row = cell.row;
            out.column = cell.column;
            out.formula.assign(one.text, from, one.ends[next] - from);
            from = one.ends[next++];
            if (!visit(out))
                return false;
        }
        if (one.failure)
            std::rethrow_exception(one.failure);
    }
    return true;
}

// ---- workbook ----

// The worksheets scanned ahead of the caller's walk, and where the walk is.
struct OoxmlWorkbook::ReadAhead
{
    std::vector<std::size_t> large; // the worksheets to scan, by index, in tab order
    std::mutex mutex;
    std::condition_variable moved; // the walk moved on, or the workbook goes
    std::size_t walked = 0;        // the worksheets the walk has come to, the one it is at included
    bool stop = false;
    std::thread thread;
};

OoxmlWorkbook::OoxmlWorkbook() = default;

OoxmlWorkbook::~OoxmlWorkbook()
{
    if (!m_readAhead)
        return;
    {
        std::lock_guard<std::mutex> lock(m_readAhead->mutex);
        m_readAhead->stop = true;
    }
    m_readAhead->moved.notify_one();
    m_readAhead->thread.join();
}

void OoxmlWorkbook::readWorksheetsAhead()
{
    m_walkInOrder.store(true, std::memory_order_relaxed);
    // The walk of one large sheet keeps two threads busy already (inflating and scanning, then
    // converting in two): on two cores a scan ahead only takes turns with it, and costs more.
    if (cores() > 2)
        startReadingAhead();
}

void OoxmlWorkbook::startReadingAhead()
{
    if (m_readAhead)
        return;
    try {
        auto ahead = std::make_unique<ReadAhead>();
        // The first worksheet is the caller's own: it scans it while this thread scans the next.
        for (std::size_t i = 1; i < m_worksheets.size(); ++i) {
            const ZipEntry* entry = m_package->find(m_worksheets[i]->part());
            if (entry != nullptr && entry->size >= ReadAheadPartSize)
                ahead->large.push_back(i);
        }
        if (ahead->large.empty())
            return;
        ahead->thread = std::thread([this, one = ahead.get()] { readAhead(*one); });
        m_readAhead = std::move(ahead);
    } catch (const std::exception&) {
        // No thread or no memory to be had: every worksheet is scanned at its turn.
    }
}

void OoxmlWorkbook::walkReached(const OoxmlWorksheet& sheet)
{
    if (!m_readAhead)
        return;
    std::size_t index = 0;
    while (index < m_worksheets.size() && m_worksheets[index].get() != &sheet)
        ++index;
    {
        std::lock_guard<std::mutex> lock(m_readAhead->mutex);
        if (index < m_readAhead->walked || index == m_worksheets.size())
            return;
        m_readAhead->walked = index + 1;
    }
    m_readAhead->moved.notify_one();
}

void OoxmlWorkbook::readAhead(ReadAhead& ahead)
{
    std::size_t before = 0; // the large worksheet before the next one, or the first worksheet
    for (std::size_t index : ahead.large) {
        {
            // One large worksheet ahead of the walk at most, scanned while the walk lists the
            // one before it (or the first): it waits until the walk has come to that one.
            std::unique_lock<std::mutex> lock(ahead.mutex);
            ahead.moved.wait(lock, [&] { return ahead.stop || ahead.walked > before; });
            if (ahead.stop)
                return;
            before = index;
            if (ahead.walked > index)
                continue; // the walk came first, and scans it itself
        }
        try {
            m_worksheets[index]->scanAhead();
        } catch (...) {
            // The worksheet keeps its failure (or, for anything unforeseen, is scanned again) and
            // the walk meets it at its turn.
        }
    }
}

std::unique_ptr<OoxmlWorkbook> OoxmlWorkbook::load(std::string fullName, std::unique_ptr<Package> package)
{
    std::unique_ptr<OoxmlWorkbook> workbook(new OoxmlWorkbook());
    workbook->m_fullName = std::move(fullName);
    workbook->m_package = std::move(package);
    const Package& pkg = *workbook->m_package;
    workbook->m_workbookPart = readWorkbookPart(pkg);
    const WorkbookPart& part = workbook->m_workbookPart;

    for (const std::string& link : part.externalLinkParts)
        workbook->m_notation.externalLinkTargets.push_back(readExternalLinkTarget(pkg, link));
    workbook->m_notation.workbookFolder = workbook->m_fullName.substr(0, workbook->m_fullName.rfind('/') + 1);
    workbook->m_dynamic = readDynamicArrayMetadata(pkg, part.metadataPart);

    for (const SheetEntry& sheet : part.sheets) {
        // Excel keeps entries of old module and macro sheets with an empty relationship id, and
        // its object model counts only worksheets: a sheet without a relationship, or whose
        // relationship leads to anything but a sheet, is no worksheet and is left out. An id
        // that names no relationship at all is damage: what it stood for cannot be told.
        if (sheet.kind == SheetKind::Other && !sheet.relationshipId.empty() && sheet.relationshipType.empty())
            throw Refusal("it is damaged: the sheet '" + sheet.name + "' refers to the relationship " +
                          sheet.relationshipId + ", which the workbook part does not have");
        if (sheet.kind != SheetKind::Worksheet)
            continue;
        const ZipEntry* entry = sheet.part.empty() ? nullptr : pkg.find(sheet.part);
        if (entry == nullptr)
            throw Refusal("it is damaged: the part of the sheet '" + sheet.name + "' is missing");
        // The root element's name decides whether the part is listed. When its first bytes
        // cannot be read, or begin with a document type declaration, the full read or scan
        // fails too, so the sheet is listed and fails at its first read. When they do not
        // settle it, the part is scanned now. A part no larger than those first bytes is read
        // whole, once, and kept for its scan.
        std::optional<std::string> whole;
        std::optional<std::string> root;
        if (entry->size <= RootPrefixSize) {
            try {
                whole = pkg.read(*entry);
                root = sniffRootName(*whole);
            } catch (const Refusal&) {
                whole.reset(); // damaged: the first bytes decide, as for a larger part
            }
        }
        if (!whole) {
            try {
                root = sniffRootName(pkg.readPrefix(*entry, RootPrefixSize));
            } catch (const Refusal&) {
                root = std::string();
            }
        }
        std::optional<SheetModel> model;
        if (!root) {
            model = scanWorksheet(whole ? *whole : pkg.read(*entry), entry->partName, workbook->m_dynamic);
            root = model->rootName;
            whole.reset();
        } else if (root->empty()) {
            root = "worksheet";
        }
        if (*root != "worksheet")
            continue; // a dialog or macro sheet filed as a worksheet
        std::vector<TableInfo> tables = readTables(pkg, entry->partName);
        for (const TableInfo& table : tables)
            if (table.dataRows <= 1)
                workbook->m_notation.oneRowTables.push_back(table.name);
        workbook->m_worksheets.push_back(std::make_unique<OoxmlWorksheet>(
            *workbook, sheet.name, entry->partName, std::move(model), std::move(tables), std::move(whole)));
    }
    return workbook;
}

spreadsheet::Worksheet& OoxmlWorkbook::worksheet(std::int32_t index)
{
    if (index < 1 || index > worksheetCount())
        throw EngineError("there is no worksheet number " + std::to_string(index) + " in " + m_fullName);
    return *m_worksheets[static_cast<std::size_t>(index - 1)];
}

spreadsheet::Worksheet& OoxmlWorkbook::sheet(const std::string& name)
{
    std::string wanted = spreadsheet::common::foldSheetName(name);
    for (const auto& worksheet : m_worksheets)
        if (spreadsheet::common::foldSheetName(worksheet->name()) == wanted)
            return *worksheet;
    throw EngineError("there is no worksheet named '" + name + "' in " + m_fullName);
}

void OoxmlWorkbook::save()
{
    save(SaveSystem::real());
}

void OoxmlWorkbook::save(SaveSystem& system)
{
    if (m_editor)
        m_editor->save(system);
}

PackageEditor& OoxmlWorkbook::editor()
{
    if (!m_editor)
        m_editor = std::make_unique<PackageEditor>(*this);
    return *m_editor;
}

const std::vector<std::string>& OoxmlWorkbook::sharedStrings() const
{
    if (!m_sharedStrings) {
        try {
            m_sharedStrings = readSharedStrings(*m_package, m_workbookPart.sharedStringsPart);
        } catch (const Refusal& refusal) {
            throw EngineError("cannot read the shared strings of " + m_fullName + ": " + refusal.what());
        }
    }
    return *m_sharedStrings;
}

} // namespace platform::ooxml
