#pragma once

#include "platform/ErrorReport.h"

#include <QString>

#include <vector>

namespace testsupport {

// Records every report a guard makes, without a message box.
class RecordingReporter : public platform::ErrorReporter
{
public:
    struct Entry
    {
        QString location;
        int step;
        QString description;
    };
    std::vector<Entry> entries;

    void report(const QString& location, int step, const QString& description) override
    {
        entries.push_back({location, step, description});
    }

    // The step numbers of the reports, in order.
    std::vector<int> steps() const
    {
        std::vector<int> numbers;
        for (const Entry& entry : entries)
            numbers.push_back(entry.step);
        return numbers;
    }
};

} // namespace testsupport
