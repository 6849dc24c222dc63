#pragma once

// What one pass of a job's loop holds: the workbook path, its session, the workbook and the sheet.
// A pass starts empty, so no step ever acts on what an earlier pass opened; a step whose object is
// missing (because an earlier step of the pass failed) fails with a description that says so.

#include "formulas/SpreadsheetSession.h"
#include "platform/Failure.h"
#include "platform/spreadsheet/Engine.h"

#include <QString>

#include <memory>
#include <optional>

namespace formulas::detail {

inline constexpr int ObjectNotSet = 91;

struct JobPass
{
    std::optional<QString> path;
    std::unique_ptr<SpreadsheetSession> session;
    platform::spreadsheet::Workbook* workbook = nullptr;
    platform::spreadsheet::Worksheet* sheet = nullptr;

    const QString& requirePath() const
    {
        if (!path)
            throw platform::Failure(QStringLiteral("No workbook path was read for this entry."),
                                    ObjectNotSet);
        return *path;
    }
    SpreadsheetSession& requireSession() const
    {
        if (!session)
            throw platform::Failure(
                QStringLiteral("No spreadsheet instance holds %1: it could not be opened.").arg(pathText()),
                ObjectNotSet);
        return *session;
    }
    platform::spreadsheet::Workbook& requireWorkbook() const
    {
        if (workbook == nullptr)
            throw platform::Failure(QStringLiteral("The workbook %1 is not open.").arg(pathText()),
                                    ObjectNotSet);
        return *workbook;
    }
    platform::spreadsheet::Worksheet& requireSheet(const QString& sheetName) const
    {
        if (sheet == nullptr)
            throw platform::Failure(
                QStringLiteral("The sheet '%1' of %2 is not available.").arg(sheetName, pathText()),
                ObjectNotSet);
        return *sheet;
    }
    // Ends the session: the objects of this pass are gone, even when letting the instance go
    // fails (which is passed on).
    void release()
    {
        sheet = nullptr;
        workbook = nullptr;
        const std::unique_ptr<SpreadsheetSession> ending = std::move(session);
        if (ending)
            ending->release();
    }

private:
    QString pathText() const { return path ? *path : QStringLiteral("the workbook"); }
};

} // namespace formulas::detail
