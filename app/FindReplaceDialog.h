#pragma once

#include "formulas/FindReplace.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressDialog;
class QRadioButton;

namespace app {

// "Find and Replace" over the formula list: what to find and what to put instead, how to match,
// which rows to search. While the user types it shows how many rows would change and the first
// first PreviewRows of them (workbook, sheet and cell, old -> new), then the rows whose new text
// would not be a valid formula, each list cut with "... and N more". OK is
// possible when at least one row would change; the plan is then the dialog's result.
//
// Over a long list the preview is worked out on a thread of its own, so that typing never waits
// for it: it starts once the settings have not changed for SettleMs, a preview under way is
// abandoned when they change, and until it is in the count line says it is still counting. OK
// before it is in waits for it (with a progress window) and then takes it.
class FindReplaceDialog : public QDialog
{
    Q_OBJECT
public:
    // `places` names each row's place ("workbook, sheet!cell"), in the order of `rows`.
    FindReplaceDialog(std::vector<formulas::ReplaceSource> rows, QStringList places,
                      QWidget* parent = nullptr);
    ~FindReplaceDialog() override;

    // The plan of the current settings (nullopt while they cannot be searched with, or while
    // their preview is not in yet).
    const std::optional<formulas::ReplacePlan>& plan() const { return m_plan; }

    // True while the preview of the current settings is not in yet.
    bool previewPending() const { return m_pending; }
    // True while a preview's thread works (also one abandoned but not yet ended).
    bool previewRunning() const { return m_worker.joinable() && !m_workerDone->load(); }

    static constexpr qsizetype PreviewRows = 100;
    // Lists of up to this many rows are previewed at once, as typed: it costs a few milliseconds.
    static constexpr qsizetype ImmediateRows = 2000;
    static constexpr int SettleMs = 150;
    static const QString CountingText;

    // For tests: runs on the preview's thread before it begins to search.
    std::function<void()> beforePreview;

    // The controls, reachable for tests that drive the dialog.
    QLineEdit* const findEdit;
    QLineEdit* const replaceEdit;
    QCheckBox* const matchCase;
    QCheckBox* const wholeReference;
    QCheckBox* const regularExpression;
    QCheckBox* const inStringLiterals;
    QRadioButton* const allRows;
    QRadioButton* const tickedRows;
    QRadioButton* const selectedRows;
    QLabel* const countLabel;
    QPlainTextEdit* const preview;
    QDialogButtonBox* const buttons;

private:
    void refresh();
    // Starts the preview of the current settings on its thread.
    void startPreview();
    // A preview is in; it is shown when it belongs to the current settings.
    void previewDone(quint64 generation, formulas::ReplacePlan plan);
    void showPlan();
    void okClicked();
    // Ends the preview under way, if any, and waits for its thread.
    void stopWorker();
    formulas::ReplaceScope scope() const;
    std::optional<formulas::ReplaceOptions> options() const;

    QString placeOf(qsizetype index) const;

    std::shared_ptr<const std::vector<formulas::ReplaceSource>> m_rows;
    QStringList m_places;
    std::optional<formulas::ReplacePlan> m_plan;

    QTimer m_settle;
    std::shared_ptr<const formulas::FormulaReplacer> m_replacer; // of the current settings
    quint64 m_generation = 0;                                    // counts the changes of the settings
    bool m_pending = false;
    bool m_acceptWhenDone = false;
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_workerDone = std::make_shared<std::atomic<bool>>(true);
    QPointer<QProgressDialog> m_waiting;
};

} // namespace app
