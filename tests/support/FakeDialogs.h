#pragma once

// Test doubles for the program's dialogs and desktop shell: every call is recorded, and answers
// come from queues the test fills beforehand. A dialog asked with an empty queue answers as a
// user who cancels or presses the only button would (Ok, No, empty text), and counts the miss in
// `unanswered`, so a test can tell an unexpected dialog from an expected one.

#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/Failure.h"
#include "platform/Shell.h"
#include "support/RecordingReporter.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

class FakeDialogs : public platform::Dialogs
{
public:
    struct Message
    {
        QString text;
        Buttons buttons;
        Icon icon;
        QString title;
    };
    struct Input
    {
        QString prompt;
        QString title;
        QString defaultText;
    };
    struct BrowseFolder
    {
        QString title;
        QString initialFolder;
    };

    // Recorded calls, in the order they came.
    std::vector<Message> messages;
    std::vector<Input> inputs;
    std::vector<OpenFilesRequest> openFilesRequests;
    std::vector<BrowseFolder> browseFolders;
    std::vector<Table> tables;
    int unanswered = 0;

    // Queued answers, taken from the front.
    std::deque<Answer> messageAnswers;
    std::deque<QString> inputAnswers;
    // An open-files answer is a result text or a failure to throw (for example number 20476).
    std::deque<std::function<QString()>> openFilesAnswers;
    std::deque<QString> browseFolderAnswers;

    // Called after every recorded call, inside it: lets a test act while the dialog is "open"
    // (close the window, check the pointer...).
    std::function<void()> whileOpen;

    void answerOpenFiles(const QString& result)
    {
        openFilesAnswers.push_back([result] { return result; });
    }
    void failOpenFiles(int number, const QString& description = QStringLiteral("dialog failure"))
    {
        openFilesAnswers.push_back(
            [number, description]() -> QString { throw platform::Failure(description, number); });
    }

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& title) override
    {
        messages.push_back({text, buttons, icon, title});
        opened();
        if (!messageAnswers.empty()) {
            const Answer answer = messageAnswers.front();
            messageAnswers.pop_front();
            return answer;
        }
        ++unanswered;
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }

    QString input(const QString& prompt, const QString& title, const QString& defaultText) override
    {
        inputs.push_back({prompt, title, defaultText});
        opened();
        return take(inputAnswers);
    }

    QString openFiles(const OpenFilesRequest& request) override
    {
        openFilesRequests.push_back(request);
        opened();
        if (openFilesAnswers.empty()) {
            ++unanswered;
            return QString();
        }
        const auto answer = openFilesAnswers.front();
        openFilesAnswers.pop_front();
        return answer();
    }

    QString browseFolder(const QString& title, const QString& initialFolder) override
    {
        browseFolders.push_back({title, initialFolder});
        opened();
        return take(browseFolderAnswers);
    }

    void showTable(const Table& table) override
    {
        tables.push_back(table);
        opened();
    }

    // The texts of every message box shown, in order.
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message& m : messages)
            texts << m.text;
        return texts;
    }

private:
    void opened()
    {
        if (whileOpen)
            whileOpen();
    }
    QString take(std::deque<QString>& queue)
    {
        if (queue.empty()) {
            ++unanswered;
            return QString();
        }
        QString answer = queue.front();
        queue.pop_front();
        return answer;
    }
};

// Records every address handed to the desktop; `failWith` makes the next calls fail.
class FakeShell : public platform::Shell
{
public:
    std::vector<QUrl> opened;
    std::optional<QString> failWith;

    void openUrl(const QUrl& url) override
    {
        opened.push_back(url);
        if (failWith)
            throw platform::Failure(*failWith);
    }
};

} // namespace testsupport
