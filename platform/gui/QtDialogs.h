#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace platform::gui {

// The program's dialogs on Qt Widgets: QMessageBox, QInputDialog, QFileDialog and a table window. A dialog
// without a title of its own carries the application title (QCoreApplication::applicationName).
class QtDialogs final : public Dialogs
{
public:
    // Dialogs open over `parent` when it is set and visible, else over no window (during start-up).
    void setParent(QWidget* parent) { m_parent = parent; }

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& title) override;
    QString input(const QString& prompt, const QString& title, const QString& defaultText) override;
    QString openFiles(const OpenFilesRequest& request) override;
    QString browseFolder(const QString& title, const QString& initialFolder) override;
    void showTable(const Table& table) override;

private:
    QWidget* parent() const;
    QPointer<QWidget> m_parent;
};

// The narrowest the input box is made, in pixels.
inline constexpr int InputBoxWidth = 520;

// "Description|pattern|Description|pattern" (the file-dialog filter form of the program) to Qt's
// ";;"-separated filters, each "Description (pattern pattern)".
QString qtFileFilter(const QString& filter);

// The selection of the file dialog in the program's result form: the empty text for none, the full
// path for one file, else the folder, NUL, name, NUL, name ... (files of one folder).
QString openFilesResult(const QStringList& paths);

// A message's text as the box shows it: CR LF and a bare CR each break the line, as the program's
// texts mean them (Qt's labels break only at LF).
QString shownText(const QString& text);

// What the folder dialog says, below its folders, of the walk that follows the choice.
extern const char* const FolderHelp;

// The folder dialog's answer in the program's form: "/" for the root, otherwise no final separator;
// the empty text stays empty (Cancel).
QString folderResult(const QString& chosen);

} // namespace platform::gui
