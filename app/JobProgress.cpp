#include "app/JobProgress.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressDialog>
#include <QRect>
#include <QWidget>

namespace app {

namespace {

// Events are handled at most this often while a job runs: often enough for the window to feel
// alive, rarely enough to cost the job nothing worth measuring.
constexpr qint64 EventsEveryMs = 30;
// The progress window's texts are set at most this often: each setting repaints it.
constexpr qint64 RedrawEveryMs = 200;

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
    keepAlive();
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
    keepAlive();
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

void JobProgress::keepAlive()
{
    if (m_finished)
        return;
    const qint64 elapsed = m_running.elapsed();
    if (m_lastEvents >= 0 && elapsed - m_lastEvents < EventsEveryMs)
        return;
    const bool showing = !m_dialog && elapsed >= ShowAfterMs;
    if (showing) {
        // Not modal: the main window stays usable, and closing it ends the program.
        m_dialog = new QProgressDialog(&m_window);
        m_dialog->setObjectName(QString::fromLatin1(ObjectName));
        m_dialog->setWindowTitle(m_title);
        m_dialog->setWindowModality(Qt::NonModal);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        // Shown here, once its texts are in place; never by the dialog's own timer.
        m_dialog->setMinimumDuration(INT_MAX);
        m_dialog->setCancelButtonText(QStringLiteral("Cancel"));
        m_dialog->setMinimumWidth(420);
        QObject::connect(m_dialog, &QProgressDialog::canceled, [this] { m_cancelled = true; });
    }
    if (m_dialog && (showing || elapsed - m_lastDrawn >= RedrawEveryMs)) {
        m_dialog->setRange(0, static_cast<int>(std::min<qsizetype>(m_count, INT_MAX)));
        m_dialog->setValue(static_cast<int>(std::min<qsizetype>(m_index, INT_MAX)));
        m_dialog->setLabelText(text());
        m_lastDrawn = elapsed;
    }
    if (showing) {
        // Centred on the main window (the window manager is free to keep it there), and drawn
        // whole before the job goes on.
        m_dialog->adjustSize();
        const QRect frame = m_window.window()->frameGeometry();
        QRect placed(QPoint(0, 0), m_dialog->size());
        placed.moveCenter(frame.center());
        m_dialog->move(placed.topLeft());
        m_dialog->show();
        m_dialog->repaint();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_lastEvents = m_running.elapsed();
}

} // namespace app
