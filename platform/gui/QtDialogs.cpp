#include "platform/gui/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace platform::gui {

namespace {

QString titleOrApplicationTitle(const QString& title)
{
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

} // namespace

QWidget* QtDialogs::parent() const
{
    return m_parent && m_parent->isVisible() ? m_parent.data() : nullptr;
}

Dialogs::Answer QtDialogs::message(const QString& text, Buttons buttons, Icon icon, const QString& title)
{
    QMessageBox box(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    titleOrApplicationTitle(title), shownText(text),
                    buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    parent());
    // Descriptions carry file names and workbook texts: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons == Buttons::YesNo)
        box.setEscapeButton(QMessageBox::No);
    const int pressed = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString QtDialogs::input(const QString& prompt, const QString& title, const QString& defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent(), titleOrApplicationTitle(title), shownText(prompt),
                                               QLineEdit::Normal, defaultText, &ok);
    return ok ? text : QString();
}

QString QtDialogs::openFiles(const OpenFilesRequest& request)
{
    const QString filter = qtFileFilter(request.filter);
    QStringList paths;
    if (request.multiSelect) {
        paths = QFileDialog::getOpenFileNames(parent(), titleOrApplicationTitle(request.title), QString(),
                                              filter);
    } else {
        const QString path =
            QFileDialog::getOpenFileName(parent(), titleOrApplicationTitle(request.title), QString(), filter);
        if (!path.isEmpty())
            paths << path;
    }
    return openFilesResult(paths);
}

QString QtDialogs::browseFolder(const QString& title, const QString& initialFolder)
{
    const QString start =
        !initialFolder.isEmpty() && QFileInfo(initialFolder).isDir() ? initialFolder : QString();
    return folderResult(QFileDialog::getExistingDirectory(parent(), titleOrApplicationTitle(title), start,
                                                          QFileDialog::ShowDirsOnly));
}

QString qtFileFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parenthesised part at the end of the description.
        filters << (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

QString openFilesResult(const QStringList& paths)
{
    if (paths.isEmpty())
        return QString();
    if (paths.size() == 1)
        return paths.front();
    QString result = QFileInfo(paths.front()).absolutePath();
    for (const QString& path : paths)
        result += QChar(0) + QFileInfo(path).fileName();
    return result;
}

QString shownText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString folderResult(const QString& chosen)
{
    if (chosen.isEmpty())
        return QString();
    return QDir::cleanPath(chosen);
}

} // namespace platform::gui
