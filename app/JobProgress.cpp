#include "app/JobProgress.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressDialog>
#include <QWidget>

namespace app {

namespace {

// Events are handled at most this often while a job runs: often enough for the window to feel
// alive, rarely enough to cost the job nothing worth measuring.
constexpr qint64 EventsEveryMs = 30;

} // namespace

JobProgress::JobProgress(QWidget& window, QString title) : m_window(window), m_title(std::move(title))
{
    m_running.start();
}

JobProgress::~JobProgress()
{
    delete m_dialog;
}

QString JobProgress::text() const
{
    const QLocale locale;
    return QStringLiteral("Workbook %1 of %2: %3\n%4 rows done")
        .arg(locale.toString(m_index + 1), locale.toString(m_count), m_path,
             locale.toString(m_rowsDone + m_rowsInWorkbook));
}

void JobProgress::workbookStarting(qsizetype index, qsizetype count, const QString& path)
{
    m_index = index;
    m_count = count;
    m_path = path;
    m_rowsInWorkbook = 0;
    keepAlive(true);
}

void JobProgress::rowEnded()
{
    ++m_rowsInWorkbook;
    keepAlive();
}

void JobProgress::rowsDone(qsizetype rows)
{
    m_rowsDone = rows;
    m_rowsInWorkbook = 0;
    keepAlive(true);
}

bool JobProgress::cancelRequested()
{
    keepAlive();
    return m_cancelled || (m_dialog && m_dialog->wasCanceled());
}

void JobProgress::waiting()
{
    keepAlive();
}

void JobProgress::finished()
{
    m_finished = true;
    if (m_dialog)
        m_dialog->hide();
}

void JobProgress::keepAlive(bool now)
{
    if (m_finished)
        return;
    const qint64 elapsed = m_running.elapsed();
    if (!now && m_lastEvents >= 0 && elapsed - m_lastEvents < EventsEveryMs)
        return;
    if (!m_dialog && elapsed >= ShowAfterMs) {
        // Not modal: the main window stays usable, and closing it ends the program.
        m_dialog = new QProgressDialog(&m_window);
        m_dialog->setObjectName(QString::fromLatin1(ObjectName));
        m_dialog->setWindowTitle(m_title);
        m_dialog->setWindowModality(Qt::NonModal);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setMinimumDuration(0);
        m_dialog->setCancelButtonText(QStringLiteral("Cancel"));
        m_dialog->setMinimumWidth(420);
        QObject::connect(m_dialog, &QProgressDialog::canceled, [this] { m_cancelled = true; });
        m_dialog->show();
    }
    if (m_dialog) {
        m_dialog->setRange(0, static_cast<int>(std::min<qsizetype>(m_count, INT_MAX)));
        m_dialog->setValue(static_cast<int>(std::min<qsizetype>(m_index, INT_MAX)));
        m_dialog->setLabelText(text());
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_lastEvents = m_running.elapsed();
}

} // namespace app
