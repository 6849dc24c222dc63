#pragma once

#include <QString>

namespace platform {

// The program's modal dialogs, behind one interface so that tests answer them without a person.
// Titles: an empty title means the application title.
class Dialogs
{
public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Exclamation };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;

    // A message box. Returns Ok for an OK-only box, Yes or No for a Yes/No box.
    virtual Answer message(const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
                           const QString& title = QString()) = 0;

    // An input box: the typed text, or the empty text on Cancel.
    virtual QString input(const QString& prompt, const QString& title, const QString& defaultText) = 0;

    // The file-open dialog. Returns its result form: the empty text on Cancel; one full path; or
    // folder, NUL, name, NUL, name ... for several files. May throw Failure(20476).
    struct OpenFilesRequest
    {
        QString title;
        QString filter; // "Excel Files (*.xl*)|*.xl*"
        bool multiSelect = true;
    };
    virtual QString openFiles(const OpenFilesRequest& request) = 0;

    // The folder-browse dialog (file-system folders only), opening with `initialFolder` selected
    // when it exists. Returns the chosen folder ("/" for the root, otherwise no final separator),
    // or the empty text on Cancel.
    virtual QString browseFolder(const QString& title, const QString& initialFolder) = 0;
};

} // namespace platform
