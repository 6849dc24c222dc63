#pragma once

#include <QString>
#include <QStringList>

namespace workbooks {

// The list of workbook paths the formula jobs work on, in display order. The window keeps it in
// its upper list; the command line and tests keep it in memory. Rows are appended at the end,
// duplicates allowed, texts unchanged.
class WorkbookList
{
public:
    virtual ~WorkbookList() = default;
    virtual qsizetype count() const = 0;
    virtual QString text(qsizetype index) const = 0; // index from 0
    virtual void append(const QString& path) = 0;
};

// A workbook list held in memory.
class WorkbookPaths final : public WorkbookList
{
public:
    qsizetype count() const override { return m_paths.size(); }
    QString text(qsizetype index) const override { return m_paths.at(index); }
    void append(const QString& path) override { m_paths.append(path); }
    const QStringList& paths() const { return m_paths; }

private:
    QStringList m_paths;
};

// True when some row's text equals `text` exactly (case-sensitive).
bool ListContains(const WorkbookList& list, const QString& text);

} // namespace workbooks
