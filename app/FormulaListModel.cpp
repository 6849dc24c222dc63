#include "app/FormulaListModel.h"

#include "platform/spreadsheet/CellAddress.h"

#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>

namespace app {

FormulaListModel::FormulaListModel(QObject* parent) : QAbstractItemModel(parent)
{
    // Number 0 is the empty text, so that a row without a path or a sheet needs no entry.
    m_names << QString();
    m_nameIds.insert(QString(), 0);
}

void FormulaListModel::addColumn(const QString& header)
{
    const int column = static_cast<int>(m_headers.size());
    beginInsertColumns(QModelIndex(), column, column);
    m_headers << header;
    endInsertColumns();
}

quint32 FormulaListModel::nameId(const QString& name)
{
    // Retrieval hands over the rows of one sheet after another: the last two names answer most rows.
    if (m_names[m_lastFilename] == name)
        return m_lastFilename;
    if (m_names[m_lastSheetname] == name)
        return m_lastSheetname;
    const auto found = m_nameIds.constFind(name);
    if (found != m_nameIds.constEnd())
        return found.value();
    const auto id = static_cast<quint32>(m_names.size());
    m_names << name;
    m_nameIds.insert(name, id);
    return id;
}

namespace {

// The numbers of a cell text that is a plain address, exactly as they give it back ("AB5"; not
// "ab5", "$AB$5" or "AB05"); none for any other text. Every row appended as text comes here, so
// the text is read from a small buffer, not converted to a string of its own.
std::optional<platform::spreadsheet::CellAddress> plainAddress(const QString& text)
{
    char bytes[10]; // the longest address, XFD1048576
    if (text.isEmpty() || text.size() > qsizetype(sizeof bytes))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() > 0x7F)
            return std::nullopt;
        bytes[i] = static_cast<char>(text[i].unicode());
    }
    const std::string_view ascii(bytes, static_cast<std::size_t>(text.size()));
    const auto address = platform::spreadsheet::parseCellAddress(ascii);
    if (!address || platform::spreadsheet::cellAddress(address->row, address->column) != ascii)
        return std::nullopt;
    return address;
}

} // namespace

qsizetype FormulaListModel::appendRow(const QString& filename, const QString& sheetname, const QString& cell,
                                      const QString& formula, const QString& newFormula)
{
    Row stored;
    stored.filename = m_lastFilename = nameId(filename);
    stored.sheetname = m_lastSheetname = nameId(sheetname);
    if (const auto address = plainAddress(cell)) {
        stored.cellRow = address->row;
        stored.cellColumn = address->column;
    } else {
        m_cellTexts.insert(m_rows.size(), cell);
    }
    stored.formula = formula;
    stored.newFormula = newFormula;
    return appendStored(std::move(stored));
}

qsizetype FormulaListModel::appendRow(const QString& filename, const QString& sheetname, std::int32_t row,
                                      std::int32_t column, const QString& formula)
{
    Row stored;
    stored.filename = m_lastFilename = nameId(filename);
    stored.sheetname = m_lastSheetname = nameId(sheetname);
    stored.cellRow = row;
    stored.cellColumn = column;
    stored.formula = formula;
    return appendStored(std::move(stored));
}

qsizetype FormulaListModel::appendStored(Row stored)
{
    const int row = static_cast<int>(m_rows.size());
    stored.appended = m_appended++;
    if (m_holding) {
        m_rows.push_back(std::move(stored));
        if (!m_announcePosted) {
            m_announcePosted = true;
            // The view lays out all its rows at each insertion: a few batches a second.
            QTimer::singleShot(AnnounceEveryMs, this, [this] {
                m_announcePosted = false;
                announceRows();
            });
        }
        return row;
    }
    announceRows();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back(std::move(stored));
    m_shown = m_rows.size();
    endInsertRows();
    return row;
}

void FormulaListModel::announceRows()
{
    if (m_shown >= m_rows.size())
        return;
    // The rows are stored already; rowCount() gives the old number until the insertion is begun.
    beginInsertRows(QModelIndex(), static_cast<int>(m_shown), static_cast<int>(m_rows.size() - 1));
    m_shown = m_rows.size();
    endInsertRows();
}

void FormulaListModel::showNewRows()
{
    m_holding = false;
    announceRows();
}

QString FormulaListModel::text(qsizetype row, int column) const
{
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case FilenameColumn:
        return m_names[r.filename];
    case SheetnameColumn:
        return m_names[r.sheetname];
    case CellColumn:
        return r.cellRow > 0
                   ? QString::fromStdString(platform::spreadsheet::cellAddress(r.cellRow, r.cellColumn))
                   : m_cellTexts.value(static_cast<std::size_t>(row));
    case FormulaColumn:
        return r.formula;
    case NewFormulaColumn:
        return r.newFormula;
    default:
        return QString();
    }
}

void FormulaListModel::setText(qsizetype row, int column, const QString& text)
{
    Row& r = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case FilenameColumn:
        r.filename = nameId(text);
        break;
    case SheetnameColumn:
        r.sheetname = nameId(text);
        break;
    case CellColumn:
        if (const auto address = plainAddress(text)) {
            r.cellRow = address->row;
            r.cellColumn = address->column;
            m_cellTexts.remove(static_cast<std::size_t>(row));
        } else {
            r.cellRow = r.cellColumn = 0;
            m_cellTexts.insert(static_cast<std::size_t>(row), text);
        }
        break;
    case FormulaColumn:
        r.formula = text;
        break;
    case NewFormulaColumn:
        r.newFormula = text;
        break;
    default:
        return;
    }
    const QModelIndex changed = index(static_cast<int>(row), column);
    if (changed.isValid())
        emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
}

void FormulaListModel::setTicked(qsizetype row, bool ticked)
{
    Row& r = m_rows[static_cast<std::size_t>(row)];
    if (r.ticked == ticked)
        return;
    r.ticked = ticked;
    const QModelIndex changed = index(static_cast<int>(row), FilenameColumn);
    if (changed.isValid())
        emit dataChanged(changed, changed, {Qt::CheckStateRole});
}

void FormulaListModel::setAllTicked(bool ticked)
{
    for (Row& r : m_rows)
        r.ticked = ticked;
    if (m_shown > 0 && !m_headers.isEmpty())
        emit dataChanged(index(0, FilenameColumn), index(rowCount() - 1, FilenameColumn),
                         {Qt::CheckStateRole});
}

void FormulaListModel::expectRows(qsizetype more)
{
    // Room that is not used costs address space only: its pages are never touched. Each time
    // the rows outgrow it, a large list is copied whole into fresh memory, the largest cost of a
    // retrieval of many rows. A hint never asks for more than a few million rows at once.
    constexpr qsizetype MostAtOnce = 4'000'000;
    const std::size_t wanted =
        m_rows.size() + static_cast<std::size_t>(std::clamp<qsizetype>(more, 0, MostAtOnce));
    if (wanted > m_rows.capacity())
        m_rows.reserve(std::max(wanted, m_rows.capacity() + m_rows.capacity() / 2));
}

void FormulaListModel::clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows = {};
    m_cellTexts.clear();
    m_shown = 0;
    m_names.resize(1);
    m_nameIds.clear();
    m_nameIds.insert(QString(), 0);
    m_lastFilename = m_lastSheetname = 0;
    m_appended = 0;
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    endResetModel();
}

template <typename Before> void FormulaListModel::reorder(Before before)
{
    // The rows the view does not know of yet are announced first, so that every row moves.
    announceRows();
    std::vector<std::size_t> order(m_rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(m_rows[a], m_rows[b], a, b); });
    std::vector<int> newPlace(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        newPlace[order[i]] = static_cast<int>(i);

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Row> rows;
    rows.reserve(m_rows.size());
    QHash<std::size_t, QString> cellTexts;
    for (std::size_t i = 0; i < order.size(); ++i) {
        rows.push_back(std::move(m_rows[order[i]]));
        const auto text = m_cellTexts.constFind(order[i]);
        if (text != m_cellTexts.constEnd())
            cellTexts.insert(i, text.value());
    }
    m_rows = std::move(rows);
    m_cellTexts = std::move(cellTexts);
    const QModelIndexList previous = persistentIndexList();
    QModelIndexList after;
    after.reserve(previous.size());
    for (const QModelIndex& index : previous)
        after << (index.row() >= 0 && static_cast<std::size_t>(index.row()) < newPlace.size()
                      ? createIndex(newPlace[static_cast<std::size_t>(index.row())], index.column())
                      : QModelIndex());
    changePersistentIndexList(previous, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FormulaListModel::sortRows(int column, Qt::SortOrder order)
{
    if (column < FilenameColumn || column > NewFormulaColumn)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    const bool descending = order == Qt::DescendingOrder;
    // -1, 0 or 1 as row a's text comes before, with or after row b's.
    std::function<int(const Row&, const Row&, std::size_t, std::size_t)> compare;
    if (column == FilenameColumn || column == SheetnameColumn) {
        // Names are shared: each is ranked once, and rows compare their ranks.
        std::vector<quint32> byName(static_cast<std::size_t>(m_names.size()));
        std::iota(byName.begin(), byName.end(), quint32{0});
        std::stable_sort(byName.begin(), byName.end(), [&](quint32 a, quint32 b) {
            return m_names[a].compare(m_names[b], Qt::CaseInsensitive) < 0;
        });
        // Names equal but for case share a rank, so that their rows keep their order.
        auto rank = std::make_shared<std::vector<quint32>>(byName.size());
        quint32 current = 0;
        for (std::size_t i = 0; i < byName.size(); ++i) {
            if (i > 0 && m_names[byName[i - 1]].compare(m_names[byName[i]], Qt::CaseInsensitive) != 0)
                ++current;
            (*rank)[byName[i]] = current;
        }
        const bool filename = column == FilenameColumn;
        compare = [rank, filename](const Row& a, const Row& b, std::size_t, std::size_t) {
            const quint32 x = (*rank)[filename ? a.filename : a.sheetname];
            const quint32 y = (*rank)[filename ? b.filename : b.sheetname];
            return x < y ? -1 : (x > y ? 1 : 0);
        };
    } else if (column == CellColumn) {
        // Plain addresses by column, then row (A2 before A10); other texts after them.
        compare = [this](const Row& a, const Row& b, std::size_t ia, std::size_t ib) {
            if (a.cellRow > 0 && b.cellRow > 0) {
                if (a.cellColumn != b.cellColumn)
                    return a.cellColumn < b.cellColumn ? -1 : 1;
                return a.cellRow < b.cellRow ? -1 : (a.cellRow > b.cellRow ? 1 : 0);
            }
            if (a.cellRow > 0 || b.cellRow > 0)
                return a.cellRow > 0 ? -1 : 1;
            const int c = m_cellTexts.value(ia).compare(m_cellTexts.value(ib), Qt::CaseInsensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        };
    } else {
        const bool formula = column == FormulaColumn;
        compare = [formula](const Row& a, const Row& b, std::size_t, std::size_t) {
            const int c = (formula ? a.formula : a.newFormula)
                              .compare(formula ? b.formula : b.newFormula, Qt::CaseInsensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        };
    }
    reorder([&](const Row& a, const Row& b, std::size_t ia, std::size_t ib) {
        const int c = compare(a, b, ia, ib);
        return descending ? c > 0 : c < 0;
    });
}

void FormulaListModel::restoreAppendOrder()
{
    if (m_sortColumn < 0)
        return; // only a sort changes the order of appending
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    reorder([](const Row& a, const Row& b, std::size_t, std::size_t) { return a.appended < b.appended; });
}

QModelIndex FormulaListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex FormulaListModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int FormulaListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown);
}

int FormulaListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant FormulaListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return text(index.row(), index.column());
    case Qt::CheckStateRole:
        if (index.column() == FilenameColumn)
            return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::ToolTipRole:
        // The column is too narrow for most paths: its tooltip shows the whole one.
        if (index.column() == FilenameColumn)
            return text(index.row(), FilenameColumn);
        return QVariant();
    default:
        return QVariant();
    }
}

bool FormulaListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != FilenameColumn)
        return false;
    setTicked(index.row(), static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
    return true;
}

Qt::ItemFlags FormulaListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == FilenameColumn)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant FormulaListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers[section];
    return QVariant();
}

} // namespace app
