#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace app {

// The rows of the formula list (ListView2) behind its view: five texts and a check box per row.
// The rows are held compactly: a workbook's path and a sheet's name are kept once and shared by
// every row that names them, a cell's address as its two numbers, the other texts share the
// strings the retrieval hands over.
// The model shows as many columns as the window has added; the rows keep all five texts.
class FormulaListModel final : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { FilenameColumn, SheetnameColumn, CellColumn, FormulaColumn, NewFormulaColumn };
    static constexpr int RowTexts = 5;

    explicit FormulaListModel(QObject* parent = nullptr);

    // Appends a column headed `header` after the existing ones.
    void addColumn(const QString& header);

    // Appends a row with these texts (Filename, Sheetname, Cell, Formula, New Formula; missing ones
    // are empty) and a clear check box. Returns its row number (from 0).
    qsizetype appendRow(const QString& filename, const QString& sheetname, const QString& cell,
                        const QString& formula, const QString& newFormula = QString());
    // The same for a cell given by number (row and column from 1), as retrieval finds it.
    qsizetype appendRow(const QString& filename, const QString& sheetname, std::int32_t row,
                        std::int32_t column, const QString& formula);

    qsizetype size() const { return static_cast<qsizetype>(m_rows.size()); }
    // Makes room for about `more` rows beyond those held, when there is not room already.
    void expectRows(qsizetype more);
    QString text(qsizetype row, int column) const;
    void setText(qsizetype row, int column, const QString& text);
    bool isTicked(qsizetype row) const { return m_rows[static_cast<std::size_t>(row)].ticked; }
    void setTicked(qsizetype row, bool ticked);
    void setAllTicked(bool ticked);
    // Removes every row at once; the next rows come in retrieval order again.
    void clear();

    // Puts the rows in order of `column`'s text (cells by column letter, then row number; the
    // other texts without regard to case). Descending is the reverse order of the texts, and rows
    // with equal texts keep their retrieval order either way. Selections follow their rows.
    void sortRows(int column, Qt::SortOrder order);
    // Back to the order in which the rows were appended.
    void restoreAppendOrder();
    // The column the rows are sorted by, or -1 when they are in the order they were appended.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // While rows are held (a retrieval of many rows), the rows appended are the model's at once
    // (size(), text(), ...) but the view learns of them together, a few times a second when the
    // program handles its events, and when the hold ends, instead of one insertion at a time: a
    // million rows cost a few insertions rather than a million.
    void holdNewRows() { m_holding = true; }
    // While rows are held, the view learns of new ones at most this often.
    static constexpr int AnnounceEveryMs = 200;
    // Ends the hold; the view learns of the rows held.
    void showNewRows();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // A cell text that is a plain address (AB5) is kept as its numbers, and made again when
    // asked for; any other text (a program may set one) is kept in m_cellTexts.
    struct Row
    {
        quint32 filename;
        quint32 sheetname;
        std::int32_t cellRow = 0; // 0: the text is in m_cellTexts
        std::int32_t cellColumn = 0;
        quint32 appended = 0; // the row's place in the order of appending
        bool ticked = false;
        QString formula;
        QString newFormula;
    };
    qsizetype appendStored(Row stored);
    // The number of a path or sheet name in the shared table, added when new.
    quint32 nameId(const QString& name);
    // Tells the view of the rows appended since it last learnt of some.
    void announceRows();
    // Puts the rows in the order of `before` (a stable strict ordering of two rows).
    template <typename Before> void reorder(Before before);

    QStringList m_headers;
    std::vector<Row> m_rows;
    QHash<std::size_t, QString> m_cellTexts; // by row, the cell texts that are not plain addresses
    QStringList m_names;
    QHash<QString, quint32> m_nameIds;
    quint32 m_lastFilename = 0;
    quint32 m_lastSheetname = 0;
    std::size_t m_shown = 0;       // the rows the view knows of (rowCount), the first ones
    bool m_holding = false;        // appended rows wait for announceRows
    bool m_announcePosted = false; // an announceRows waits for the events to be handled
    quint32 m_appended = 0;        // rows appended since the list was last empty
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace app
