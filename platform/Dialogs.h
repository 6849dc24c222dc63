#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// The program's modal dialogs, behind one interface so that tests answer them without a person.
// Titles: an empty title means the application title.
class Dialogs
{
public:
    // YesNoDefaultNo: Yes and No with No as the default button (Enter answers No), for questions
    // whose Yes loses something.
    enum class Buttons { Ok, YesNo, YesNoDefaultNo };
    enum class Icon { None, Exclamation };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;

    // A message box. Returns Ok for an OK-only box, Yes or No for a Yes/No box (Escape is No).
    virtual Answer message(const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
                           const QString& title = QString()) = 0;

    // An input box: the typed text, or the empty text on Cancel.
    virtual QString input(const QString& prompt, const QString& title, const QString& defaultText) = 0;

    // The file-open dialog. Returns its result form: the empty text on Cancel; one full path; or
    // folder, NUL, name, NUL, name ... for several files. May throw Failure(20476).
    struct OpenFilesRequest
    {
        QString title;
        QString filter; // "Excel Files (*.xl*)|*.xl*"
        bool multiSelect = true;
    };
    virtual QString openFiles(const OpenFilesRequest& request) = 0;

    // The folder-browse dialog (file-system folders only), opening with `initialFolder` selected
    // when it exists. Returns the chosen folder ("/" for the root, otherwise no final separator),
    // or the empty text on Cancel.
    virtual QString browseFolder(const QString& title, const QString& initialFolder) = 0;

    // A table too long for a message box: a resizable window with `text` above a scrollable table,
    // a button that copies the whole of it as text (tableText) and an OK button.
    struct Table
    {
        QString text;
        QStringList headers;
        std::vector<QStringList> rows;
        QString title; // empty: the application title
    };
    virtual void showTable(const Table& table)
    {
        message(tableText(table), Buttons::Ok, Icon::None, table.title);
    }

    // The table as plain text: `text`, an empty line, then the header line and one line per row,
    // the cells separated by tabs (a line break inside a cell becomes a space).
    static QString tableText(const Table& table)
    {
        const auto line = [](const QStringList& cells) {
            QStringList flat;
            for (QString cell : cells)
                flat << cell.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
                            .replace(u'\r', u' ')
                            .replace(u'\n', u' ');
            return flat.join(u'\t');
        };
        QString out = table.text + QStringLiteral("\n\n") + line(table.headers) + u'\n';
        for (const QStringList& row : table.rows)
            out += line(row) + u'\n';
        return out;
    }
};

} // namespace platform
