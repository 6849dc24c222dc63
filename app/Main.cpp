#include "app/Main.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace app {

bool FileHasDate(const QString& path)
{
    try {
        const QFileInfo info(path);
        return info.exists() && info.lastModified().isValid();
    } catch (...) {
        return false;
    }
}

void ApplySkin(const QString& programFolder)
{
    (void)programFolder;
}

void VisitSiteByChance(platform::RandomSource& random, platform::Shell& shell)
{
    random.seed(platform::secondsSinceMidnight());
    const double r = random.nextFraction();
    const int n = static_cast<int>(r * 100) + 1;
    if (n == 7)
        shell.openUrl(QUrl(QString::fromLatin1(WebSiteAddress)));
}

QString AppTitleFrom(const QString& productName)
{
    QString title = productName;
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        title.truncate(blank);
    } while (title.size() > 40);
    return title;
}

void SetAppTitle()
{
    // The application name, not the display name: Qt appends a display name to every window
    // caption, which would turn "Quillon Software" into "Quillon Software - Quillon".
    QCoreApplication::setApplicationName(AppTitleFrom(QString::fromLatin1(ProductName)));
}

} // namespace app
