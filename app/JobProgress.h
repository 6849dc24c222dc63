#pragma once

// Keeps the main window alive while a formula job runs on its thread: between the job's rows and
// workbooks pending events are handled (at most every few hundredths of a second), so the window
// repaints and a close request ends the program; after about half a second a progress window
// shows the workbook being worked on (k of n) and the rows done, redrawn a few times a second,
// with a Cancel that the job reads between workbooks.

#include "formulas/FormulaJobs.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class QProgressDialog;
class QWidget;

namespace app {

class JobProgress final : public formulas::JobObserver
{
public:
    // The progress window's object name, for tests.
    static constexpr const char* ObjectName = "JobProgress";
    static constexpr int ShowAfterMs = 500;

    JobProgress(QWidget& window, QString title);
    ~JobProgress() override;
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    void workbookStarting(qsizetype index, qsizetype count, const QString& path) override;
    void rowEnded() override;
    void rowsDone(qsizetype rows) override;
    bool cancelRequested() override;
    void waiting() override;
    void finished() override;

    // The text the progress window shows.
    QString text() const;

private:
    // Handles pending events unless that was done a moment ago; shows the progress window once
    // the job has run for ShowAfterMs, and updates its texts a few times a second.
    void keepAlive();

    QWidget& m_window;
    QString m_title;
    QElapsedTimer m_running;
    qint64 m_lastEvents = -1;
    qint64 m_lastDrawn = -1;
    QPointer<QProgressDialog> m_dialog;
    bool m_cancelled = false;
    bool m_finished = false;
    qsizetype m_index = 0;
    qsizetype m_count = 0;
    QString m_path;
    qsizetype m_rowsDone = 0;
    qsizetype m_rowsInWorkbook = 0;
};

} // namespace app
