/*
 * Builds the main window: ten controls placed at fixed twip positions, buttons that turn the
 * pointer into the hand, and the lists' wiring. start() runs the guarded load steps through
 * Form_Load() and, unless one says the program must end, centres and shows the window, then posts
 * the opening files as a drop. Mouse movement switches between the hand and the default pointer
 * through pointerRuleHand() and pointerRuleDefault(), which leave the busy value 11 alone.
 * setMousePointer() stores the value, and it changes the real cursor only when the shape differs
 * from m_cursorShape. Closing the window ends the program.
 */
#include "app/Form1.h"

#include "app/Main.h"
#include "platform/Failure.h"
#include "platform/gui/CursorFile.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace app {

namespace {

QFont arialBold(qreal points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Geometry is given in twips and converted per value: a left of 120 twips gives (120 + 7) / 15 = 8
// pixels.
void placeTwips(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

QPushButton* makeButton(QWidget* parent, const char* caption)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setFont(arialBold(11.25));
    button->setAutoDefault(false);
    // Mouse tracking makes the buttons receive moves with no mouse button pressed, so the filter
    // installed in the constructor sees them.
    button->setMouseTracking(true);
    return button;
}

} // namespace

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ListView1(new WorkbookListView(this)), PushButton3(makeButton(this, "Add Excel File(s)")),
      PushButton6(makeButton(this, "Add All Excel File(s) In Folder")),
      PushButton5(makeButton(this, "Clear List")), PushButton8(makeButton(this, "Load Sample/Example Files")),
      PushButton7(makeButton(this, "1. Retrieving Formulas")), ListView2(new FormulaListView(this)),
      PushButton1(makeButton(this, "2. Edit Selected Formula")), PushButton2(makeButton(this, "Clear List")),
      PushButton4(makeButton(this, "Help")), m_services(std::move(services))
{
    // The controls are placed before the event filters and the list wiring are set up.
    layOut();

    // Form1 filters the events of each button; eventFilter() turns a move over any of them into
    // the hand pointer.
    for (QPushButton* button : {PushButton3, PushButton6, PushButton5, PushButton8, PushButton7, PushButton1,
                                PushButton2, PushButton4})
        button->installEventFilter(this);
    // The lists report their own moves, which set the default pointer, since their moves do not
    // reach mouseMoveEvent().
    connect(ListView1, &WorkbookListView::mouseMoved, this, [this] { pointerRuleDefault(); });
    connect(ListView2, &FormulaListView::mouseMoved, this, [this] { pointerRuleDefault(); });

    wireWorkbookList();
    wireFormulaList();
}

void Form1::layOut()
{
    // 8040 by 7170 twips make a fixed 536 by 478 pixels.
    setFixedSize(twipsToPixels(8040), twipsToPixels(7170));
    setFont(arialBold(9));
    setMouseTracking(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);

    // The casts give both views one type for the initializer list.
    for (QTreeView* list : {static_cast<QTreeView*>(ListView1), static_cast<QTreeView*>(ListView2)})
        list->setFont(arialBold(9));
    ListView1->setToolTip(
        QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to "
                       "right and out of window to reveal full names."));
    ListView2->setToolTip(QStringLiteral("Move | line to right and out of window to reveal full names."));

    placeTwips(ListView1, 120, 120, 7800, 1635);
    placeTwips(PushButton3, 120, 1860, 3840, 405);
    placeTwips(PushButton6, 4080, 1860, 3840, 405);
    placeTwips(PushButton5, 120, 2370, 3840, 405);
    placeTwips(PushButton8, 4080, 2370, 3840, 405);
    placeTwips(PushButton7, 120, 2880, 7800, 405);
    placeTwips(ListView2, 120, 3390, 7800, 2655);
    placeTwips(PushButton1, 120, 6140, 7800, 405);
    placeTwips(PushButton2, 120, 6650, 3840, 405);
    placeTwips(PushButton4, 4080, 6650, 3840, 405);

    const QList<QWidget*> tabOrder{ListView1,   PushButton3, PushButton6, PushButton5, PushButton8,
                                   PushButton7, ListView2,   PushButton1, PushButton2, PushButton4};
    // Chains the widgets pairwise: ten widgets make nine setTabOrder calls.
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
}

void Form1::start(const QStringList& files)
{
    // When a load step says the program cannot run, the window is never shown.
    if (!Form_Load()) {
        m_services.endProgram();
        return;
    }
    showCentred();
    if (!files.isEmpty())
        QTimer::singleShot(0, this, [this, files] { dropFiles(files); });
}

bool Form1::Form_Load()
{
    // Each g(step, ...) runs its step under the Guard with this location and step number; g.test's
    // result decides whether the next step runs.
    platform::Guard g(m_services.report, QString::fromLatin1(LoadLocation));
    g(102, [&] { ApplySkin(programFolder()); });
    const QString hand = besideProgram(QStringLiteral("HAND-M.CUR"));
    // The hand cursor is loaded only when the file check succeeds; otherwise hasHandCursor() stays
    // false and 99 shows the arrow.
    if (g.test(104, [&] { return FileHasDate(hand); }))
        g(106, [&] { loadHandCursor(hand); });
    g(108, [&] { VisitSiteByChance(random(), shell()); });
    loadStepSamples(g);
    g(126, [&] { setWindowTitle(QString::fromLatin1(ProductName)); });
    g(126, [&] { setProgramIcon(); });
    g(126, [&] { SetAppTitle(); });
    addColumns(g);
    // The presence check comes last, and its result is Form_Load's result.
    return loadStepPresenceCheck(g);
}

void Form1::addColumns(platform::Guard& g)
{
    g(128, [&] { addColumn(*ListView1, QStringLiteral("Excel File(s)")); });
    g(130, [&] { ListView1->setColumnWidth(0, twipsToPixels(7000)); });
    static constexpr struct
    {
        const char* header;
        int width;
    } formulaColumns[] = {
        {"Filename", 2000}, {"Sheetname", 1200}, {"Cell", 1000}, {"Formula", 1500}, {"New Formula", 1500}};
    // Step numbers rise by 2: the five headers take 132 to 140, and the five widths take 142 to
    // 150, just before presence check 152.
    int step = 132;
    for (const auto& column : formulaColumns) {
        g(step, [&] { addColumn(*ListView2, QString::fromLatin1(column.header)); });
        step += 2;
    }
    // 5 is the number of entries in formulaColumns.
    for (int i = 0; i < 5; ++i) {
        g(step, [&] { ListView2->setColumnWidth(i, twipsToPixels(formulaColumns[i].width)); });
        step += 2;
    }
}

QString Form1::engineChoiceProblem() const
{
    // Injected engines leave no environment choice to check.
    if (m_services.engines != nullptr)
        return QString();
    try {
        // The return value is not needed; only whether reading the choice throws matters.
        platform::spreadsheet::engineChoiceFromEnvironment();
        return QString();
    } catch (const platform::spreadsheet::EngineError& error) {
        return QString::fromUtf8(error.description()) + QLatin1Char('.');
    }
}

void Form1::loadHandCursor(const QString& path)
{
    m_handCursor = platform::gui::loadCursorFile(path);
    // A file that does not load as a cursor leaves the optional empty and fails the step.
    if (!m_handCursor)
        throw platform::Failure(QStringLiteral("Invalid picture: %1 is not a cursor or icon file.").arg(path),
                                481);
}

void Form1::setProgramIcon()
{
    QIcon icon;
    // Only the sizes whose file exists go into the icon; with none, the icon stays empty.
    for (int size : {32, 48, 128, 256}) {
        const QString path = besideProgram(QStringLiteral("quillon-%1.png").arg(size));
        if (QFileInfo::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

void Form1::showCentred()
{
    // The frame (title bar and border) is centred, as the user sees the window; move() places the
    // frame's top left corner. Frame sizes are known once the native window exists, where the
    // platform knows them at all.
    create();
    // Falls back to the primary screen while the widget has none; with no screen at all, the
    // window is shown where it is.
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where) {
        // With no window handle the margins are zero, and the client area itself is centred.
        const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        QRect frame(QPoint(0, 0), size().grownBy(margins));
        frame.moveCenter(where->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

QString Form1::besideProgram(const QString& name) const
{
    return programFolder() + QLatin1Char('/') + name;
}

void Form1::setMousePointer(int value)
{
    // The value is kept as given, so 1 reads back as 1 while the arrow shows.
    m_mousePointer = value;
    // The cursor the value stands for; one that already shows is not set again (a job sets the
    // hourglass at every workbook, and each setting is a request to the window system).
    const int shape = value == 11 ? 11 : (value == 99 && m_handCursor ? 99 : 0);
    // Unchanged shapes skip setCursor; m_cursorShape starts at -1, so the first call always sets
    // the cursor.
    if (shape == m_cursorShape)
        return;
    m_cursorShape = shape;
    if (shape == 11)
        setCursor(Qt::WaitCursor);
    else if (shape == 99)
        setCursor(*m_handCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void Form1::pointerRuleHand()
{
    // The busy value 11 is never replaced by a move, so the hourglass stays while a job runs.
    if (m_mousePointer != 11)
        setMousePointer(99);
}

void Form1::pointerRuleDefault()
{
    if (m_mousePointer != 11)
        setMousePointer(0);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // The close is accepted, then the program ends; endProgram does not return.
    event->accept();
    m_services.endProgram();
}

void Form1::mouseMoveEvent(QMouseEvent* event)
{
    // Moves the buttons do not take come up to the window; only the background's own count here.
    if (!childAt(event->position().toPoint()))
        pointerRuleDefault();
    // The base handler still gets the event after the pointer rule.
    QWidget::mouseMoveEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove)
        pointerRuleHand();
    // The event is passed on unfiltered, so the buttons still get their own moves.
    return QWidget::eventFilter(watched, event);
}

} // namespace app
