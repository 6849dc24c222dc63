// The Find and Replace preview over a long formula list: how long a keystroke takes to show in the
// Find box (echo) and how long after the last key the preview of the last text is in (settle),
// at 102,000 and 204,000 rows. For comparison, the cost of working the preview out once on the
// window's thread, which is what a dialog that recomputes it at every key makes each key wait.
//
//   preview_bench [ROWS...]    (default 102000 204000; offscreen unless QT_QPA_PLATFORM is set)
#include "app/FindReplaceDialog.h"
#include "formulas/FindReplace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Formulas of the sort a budget holds: references, ranges, functions, a few across sheets.
std::vector<formulas::ReplaceSource> makeRows(qsizetype count, QStringList& places)
{
    std::vector<formulas::ReplaceSource> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype r = i % 1000 + 1;
        QString formula;
        switch (i % 4) {
        case 0:
            formula = QStringLiteral("=SUM(B%1:F%1)*Rates!$B$2").arg(r);
            break;
        case 1:
            formula = QStringLiteral("=IF(C%1>0,C%1/D%1,0)").arg(r);
            break;
        case 2:
            formula = QStringLiteral("='Q1 Sales'!E%1+'Q2 Sales'!E%1").arg(r);
            break;
        default:
            formula = QStringLiteral("=VLOOKUP(A%1,Prices!$A$1:$C$500,3,FALSE)").arg(r);
            break;
        }
        rows.push_back({formula, QString(), false, false});
        places << QStringLiteral("/data/budget%1.xlsx, Sheet1!A%2").arg(i / 1000).arg(r);
    }
    return rows;
}

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<qsizetype> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {102000, 204000};
    const QString typed = QStringLiteral("Rates!$B$2");
    for (const qsizetype count : sizes) {
        QStringList places;
        std::vector<formulas::ReplaceSource> rows = makeRows(count, places);

        // Once on this thread, for each text as it is typed: what each key would wait for.
        double slowest = 0;
        double total = 0;
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            formulas::ReplaceOptions options;
            options.find = typed.left(n);
            options.replacement = QStringLiteral("Rates!$C$2");
            QElapsedTimer timer;
            timer.start();
            const formulas::FormulaReplacer replacer(options);
            const formulas::ReplacePlan plan =
                formulas::planReplace(replacer, rows, formulas::ReplaceScope::AllRows);
            const double took = ms(timer);
            slowest = std::max(slowest, took);
            total += took;
            if (plan.updates.empty() && n == typed.size())
                std::fputs("nothing matched\n", stderr);
        }

        // The dialog: the replacement first, then the Find text one key at a time, a key every
        // 80 ms as a quick typist types.
        app::FindReplaceDialog dialog(std::move(rows), places);
        dialog.show();
        QCoreApplication::processEvents();
        dialog.replaceEdit->setText(QStringLiteral("Rates!$C$2"));
        double echoSlowest = 0;
        double echoTotal = 0;
        QElapsedTimer settle;
        for (const QChar c : typed) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QElapsedTimer timer;
            timer.start();
            QApplication::sendEvent(dialog.findEdit, &key);
            const double echo = ms(timer);
            echoSlowest = std::max(echoSlowest, echo);
            echoTotal += echo;
            settle.start();
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 80) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        while (dialog.previewPending()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double settled = ms(settle);
        if (dialog.findEdit->text() != typed)
            std::fputs("the Find box does not hold the typed text\n", stderr);
        std::printf(
            "%lld rows: preview on the window's thread %.0f ms a key (slowest %.0f ms, %.0f ms for %lld "
            "keys); dialog: echo %.2f ms a key (slowest %.2f ms), settled %.0f ms after the last key\n",
            static_cast<long long>(count), total / static_cast<double>(typed.size()), slowest, total,
            static_cast<long long>(typed.size()), echoTotal / static_cast<double>(typed.size()), echoSlowest,
            settled);
    }
    return 0;
}
