#include "workbooks/Intake.h"

#include "workbooks/CleanPath.h"
#include "workbooks/FolderWalk.h"

namespace workbooks {
namespace {

const QString FolderIntakeLocation = QStringLiteral("in Quillon2021/08/31.Form1.PushButton6_Click ");

// A file that is hidden and ready for archiving and nothing else: on this platform a dot-file,
// such as the lock and temporary files that spreadsheet programs leave beside a workbook.
constexpr int HiddenArchive = platform::attribute::Hidden | platform::attribute::Archive;

// Steps 118 to 134: the files of each folder of a walked list.
void appendFilesOfFolders(platform::Guard& g, const QStringList& folders, const QString& pattern,
                          WorkbookList& list, const platform::FileSystem& fs)
{
    for (const QString& entry : folders) {
        g.setStep(118);
        QString folder;
        g(120, [&] { folder = entry.left(entry.size() - 1); });
        QStringList names;
        g(122, [&] { names = ListFolderFiles(folder, pattern, fs); });
        for (const QString& name : std::as_const(names)) {
            g.setStep(124);
            if (g.jumpIf(126, [&] { return name.startsWith(QLatin1Char('~')); }))
                continue;
            QString path;
            g(128, [&] { path = folder + QLatin1Char('/') + name; });
            // The existence test and the attribute read, from one look at the file.
            if (g.test(132, [&] {
                    const std::optional<int> attributes = fs.existingFileAttributes(path);
                    return attributes && *attributes != HiddenArchive;
                }))
                g(132, [&] { list.append(CleanPath(path)); });
            g.setStep(134);
        }
    }
}

} // namespace

QString folderPattern(const QString& extension)
{
    return QStringLiteral("*.") + extension;
}

void appendFolderFiles(platform::Guard& g, const QString& folder, const QString& pattern, WorkbookList& list,
                       platform::ErrorReporter& walkReporter, const platform::FileSystem& fs)
{
    QStringList folders;
    g(114, [&] { folders.append(folder + QLatin1Char('/')); });
    g(116, [&] { GetSubDirectories2016(folders, true, walkReporter, fs); });
    appendFilesOfFolders(g, folders, pattern, list, fs);
}

void appendDroppedPaths(const QStringList& paths, WorkbookList& list, platform::ErrorReporter& walkReporter,
                        const platform::FileSystem& fs)
{
    // A drop has no report of its own: a file that vanishes under it is passed over quietly.
    platform::SilentReporter silent;
    platform::Guard g(silent, QString());
    for (const QString& path : paths) {
        if (!IsExistingFolder(path, fs)) {
            list.append(path);
            continue;
        }
        QStringList folders{path + QLatin1Char('/')};
        GetSubDirectories2016(folders, true, walkReporter, fs);
        appendFilesOfFolders(g, folders, QStringLiteral("*.*"), list, fs);
    }
}

QStringList openFilesResultPaths(const QString& fileName)
{
    if (fileName.isEmpty())
        return {};
    const QStringList parts = fileName.split(QChar(u'\0'));
    if (parts.size() == 1)
        return parts;
    QStringList paths;
    // A name that is a full path of its own (a file outside the folder) is kept as it is.
    for (qsizetype i = 1; i < parts.size(); ++i)
        paths.append(parts[i].startsWith(QLatin1Char('/'))
                         ? parts[i]
                         : CleanPath(parts[0] + QLatin1Char('/') + parts[i]));
    return paths;
}

QStringList expandPaths(const QStringList& paths, const QString& extension, platform::ErrorReporter& reporter,
                        const platform::FileSystem& fs)
{
    WorkbookPaths list;
    platform::Guard g(reporter, FolderIntakeLocation);
    const QString pattern = folderPattern(extension);
    for (const QString& path : paths) {
        if (IsExistingFolder(path, fs)) {
            // As the folder dialog hands it over: no final separator, except for the root.
            QString folder = path;
            while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            appendFolderFiles(g, folder, pattern, list, reporter, fs);
        } else {
            list.append(path);
        }
    }
    return list.paths();
}

} // namespace workbooks
