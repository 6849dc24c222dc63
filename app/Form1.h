#pragma once

#include "app/FormulaListView.h"
#include "app/WorkbookListView.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/Guard.h"
#include "platform/Random.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"

#include <QCursor>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace formulas {
class EngineProvider;
}

namespace app {

// Everything the main window asks of the world, passed in so that tests use fakes.
struct Form1Services
{
    platform::Dialogs& dialogs;
    platform::ErrorReporter& report;
    platform::SettingsStore& settings;
    platform::RandomSource& random;
    platform::Shell& shell;
    // The folder of the running program, without a final separator: the files beside the program.
    QString programFolder;
    // Ends the program at once, from wherever it is called (also inside a job's nested event loop):
    // the real one does not return.
    std::function<void()> endProgram;
    // The spreadsheet engines of the two formula jobs and the presence check; none means the
    // user's choice (QUILLON_ENGINE, else per workbook format).
    formulas::EngineProvider* engines = nullptr;
};

// Layout units: 15 twips make one pixel at 96 dots per inch; rounded to the nearest pixel.
constexpr int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}

// The main window: the workbook list, the formula list and the eight buttons.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(Form1Services services, QWidget* parent = nullptr);

    // Runs the load steps, then shows the window centred on the screen, or ends the program when a
    // load step says it cannot run. The files the program was opened with (`files`) are taken once
    // the window is up, as a drop of them on the list would be.
    void start(const QStringList& files = {});

    // The load steps, in order, each reported under its step number. False when the program must end.
    bool Form_Load();

    void showCentred();

    // The window's mouse pointer value: 0 and 1 the arrow, 11 the busy cursor, 99 the hand cursor
    // loaded at start (the arrow when none was loaded). 11 also means a job is running.
    int mousePointer() const { return m_mousePointer; }
    void setMousePointer(int value);
    bool hasHandCursor() const { return m_handCursor.has_value(); }

    // The pointer rules of mouse movement: over a button the hand, over the background or a list
    // the default; neither touches the busy pointer.
    void pointerRuleHand();
    void pointerRuleDefault();

    // True while a retrieval or an apply job runs; both jobs return at once when they find it set.
    bool Busy = false;

    platform::Dialogs& dialogs() { return m_services.dialogs; }
    platform::ErrorReporter& report() { return m_services.report; }
    platform::SettingsStore& settings() { return m_services.settings; }
    platform::RandomSource& random() { return m_services.random; }
    platform::Shell& shell() { return m_services.shell; }
    const QString& programFolder() const { return m_services.programFolder; }
    // The path of a file beside the program.
    QString besideProgram(const QString& name) const;

    static constexpr const char* LoadLocation = "in Quillon2021/08/31.Form1.Form_Load ";

    // The controls, in tab order.
    WorkbookListView* const ListView1;
    QPushButton* const PushButton3;
    QPushButton* const PushButton6;
    QPushButton* const PushButton5;
    QPushButton* const PushButton8;
    QPushButton* const PushButton7;
    FormulaListView* const ListView2;
    QPushButton* const PushButton1;
    QPushButton* const PushButton2;
    QPushButton* const PushButton4;

    // The click handlers of the buttons, each guarded with its own location.
    void PushButton1_Click(); // "2. Edit Selected Formula"
    void PushButton2_Click(); // "Clear List" of the formula list
    void PushButton3_Click(); // "Add Excel File(s)"
    void PushButton4_Click(); // "Help"
    void PushButton5_Click(); // "Clear List" of the file list
    void PushButton6_Click(); // "Add All Excel File(s) In Folder"
    void PushButton7_Click(); // "1. Retrieving Formulas"
    void PushButton8_Click(); // "Load Sample/Example Files"

    // Takes files and folders into the workbook list as a drop of them on the list would (the
    // files the program is opened with).
    void dropFiles(const QStringList& paths);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void addColumns(platform::Guard& g);
    void loadHandCursor(const QString& path);
    void setProgramIcon();

    // The workbook list's events and buttons (Form1WorkbookList.cpp).
    void wireWorkbookList();
    // Records the sample workbooks at the first start; runs as load step 108.
    void loadStepSamples(platform::Guard& g);

    // The formula list's events and buttons (Form1Formulas.cpp).
    void wireFormulaList();
    // The presence check of the spreadsheet engine, load step 152: false when the program must end.
    bool loadStepPresenceCheck(platform::Guard& g);
    formulas::EngineProvider& engines();
    // Why the user's choice of engine cannot be followed (a bad QUILLON_ENGINE), or the empty text.
    QString engineChoiceProblem() const;

    Form1Services m_services;
    int m_mousePointer = 0;
    int m_cursorShape = -1; // the cursor set on the window: 0 arrow, 11 busy, 99 hand; -1 none yet
    std::optional<QCursor> m_handCursor;
};

} // namespace app
