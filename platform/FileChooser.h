#pragma once

#include <QString>

namespace platform {

// Asks where to save a file: the chosen full path, or the empty text on Cancel. `filter` is in
// the program's form "Description|pattern"; `suggestedName` is offered first: a name alone, or
// a full path, whose folder the dialog starts in.
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    virtual QString saveFile(const QString& title, const QString& filter, const QString& suggestedName) = 0;
};

} // namespace platform
