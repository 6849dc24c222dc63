/*
 * Records the sample workbooks in the settings as a key-shifted text and loads them back into the
 * workbook list. RecordSampleFiles lists the program's Samples folder, copies its files into a
 * per-user folder when the Samples folder cannot be written, and writes the scrambled "|"-joined
 * paths. LoadSampleFiles unscrambles the record, appends each path that still exists and is not
 * listed yet, then asks whether to open the folder the samples came from. ScrambleText and
 * UnscrambleText shift each UTF-8 byte by the matching key byte, wrapping within 1 to 255.
 */
#include "workbooks/Samples.h"

#include "platform/Failure.h"
#include "workbooks/FolderWalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace workbooks {
namespace {

// The length limit of the record's original 16-bit counter.
constexpr qsizetype LongestText = 32767;

// Checked before shifting, so an over-long text fails with Overflow and yields nothing; scrambled
// text has one character per byte, so the same limit holds when unscrambling.
QByteArray checkedBytes(const QByteArray& bytes)
{
    if (bytes.size() > LongestText)
        throw platform::Failure(QStringLiteral("Overflow"), platform::Failure::Overflow);
    return bytes;
}

// The codes of a scrambled text: one character per byte; a character outside 1 to 255 (a record
// changed by hand) stands for "?".
QByteArray codesOf(const QString& scrambled)
{
    QByteArray codes;
    codes.reserve(scrambled.size());
    for (const QChar c : scrambled)
        codes.append(c.unicode() >= 1 && c.unicode() <= 255 ? char(c.unicode()) : '?');
    return codes;
}

// The key repeats: byte i uses key byte i modulo the key length, so the ninth byte uses the first
// byte of an eight-byte key; an empty key shifts by 0.
template <typename Shift> QByteArray shifted(const QByteArray& bytes, const QString& key, Shift shift)
{
    const QByteArray keyBytes = key.toUtf8();
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int c = static_cast<unsigned char>(bytes[i]);
        const int k = keyBytes.isEmpty() ? 0 : static_cast<unsigned char>(keyBytes[i % keyBytes.size()]);
        out[i] = static_cast<char>(shift(c, k));
        // Events are processed after every byte, keeping the window responsive on long texts.
        QCoreApplication::processEvents();
    }
    return out;
}

} // namespace

const QString OpenSamplesQuestion =
    QStringLiteral("Would you like this software to open the folder where these sample files are stored (so "
                   "that you can view them before working with them)?");

QString ScrambleText(const QString& text, const QString& key)
{
    // Byte plus key byte can reach 510; subtracting 255 wraps it: 200 + 120 = 320 -> 65.
    // fromLatin1 keeps one character per byte.
    const QByteArray out = shifted(checkedBytes(text.toUtf8()), key, [](int c, int k) {
        const int v = c + k;
        return v > 255 ? v - 255 : v;
    });
    return QString::fromLatin1(out);
}

QString UnscrambleText(const QString& text, const QString& key)
{
    // The inverse shift: 65 - 120 = -55, below 1, so adding 255 gives 200.
    const QByteArray out = shifted(checkedBytes(codesOf(text)), key, [](int c, int k) {
        const int v = c - k;
        return v < 1 ? v + 255 : v;
    });
    return QString::fromUtf8(out);
}

QString samplesFolder(const QString& programFolder)
{
    return programFolder + QStringLiteral("/Samples");
}

QString userSamplesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quillon/Samples");
}

namespace {

// Copies the sample `name` from `from` into `to` unless a file of that name is there already;
// the copy can be written by its owner whatever the original's permissions.
void copySample(const QString& from, const QString& to, const QString& name)
{
    const QString source = from + QLatin1Char('/') + name;
    const QString target = to + QLatin1Char('/') + name;
    // An existing copy is kept, so changes made to it survive a later record.
    if (QFileInfo::exists(target))
        return;
    QFile file(source);
    if (!file.copy(target))
        throw platform::Failure(
            QStringLiteral("Cannot copy the sample %1 to %2: %3").arg(source, target, file.errorString()),
            75);
    QFile copy(target);
    // Owner read and write are added to whatever permissions the new copy has.
    if (!copy.setPermissions(copy.permissions() | QFileDevice::WriteOwner | QFileDevice::ReadOwner))
        throw platform::Failure(
            QStringLiteral("Cannot make the sample copy %1 writable: %2").arg(target, copy.errorString()),
            75);
}

} // namespace

void RecordSampleFiles(const QString& programFolder, platform::SettingsStore& settings,
                       const platform::FileSystem& fs, const QString& copyFolder)
{
    QString folder = samplesFolder(programFolder);
    const QStringList names = ListFolderFiles(folder, QStringLiteral("*.*"), fs);
    // Copies are made only when there are samples and the folder cannot be written; a writable
    // folder is recorded in place.
    if (!names.isEmpty() && !fs.isWritableFolder(folder)) {
        if (!QDir().mkpath(copyFolder))
            throw platform::Failure(
                QStringLiteral("Cannot make the folder %1 for the sample workbooks").arg(copyFolder), 75);
        for (const QString& name : names)
            copySample(folder, copyFolder, name);
        // From here on the recorded paths point at the copies.
        folder = copyFolder;
    }
    QStringList paths;
    for (const QString& name : names)
        paths.append(folder + QLatin1Char('/') + name);
    // Written last, so a failure above leaves the previous record as it was; no samples give an
    // empty record.
    settings.WriteSetting(QLatin1String(SnapshotSetting),
                          ScrambleText(paths.join(QLatin1Char('|')), QLatin1String(SampleKey)));
}

void LoadSampleFiles(WorkbookList& list, const platform::SettingsStore& settings, platform::Dialogs& dialogs,
                     const std::function<void(const QString&)>& openFolder, const QString& programFolder,
                     const platform::FileSystem& fs, const QString& copyFolder)
{
    const QString text = UnscrambleText(settings.ReadSetting(QLatin1String(SnapshotSetting), QString()),
                                        QLatin1String(SampleKey));
    // Splitting empty text would give one empty path, so empty text gives no paths.
    const QStringList paths = text.isEmpty() ? QStringList() : text.split(QLatin1Char('|'));
    for (const QString& path : paths) {
        // Paths whose files are gone are skipped, and a path already in the list is not added
        // again.
        if (fs.hasModificationTime(path) && !ListContains(list, path))
            list.append(path);
    }
    // Asked on every load, even when nothing was appended.
    if (dialogs.message(OpenSamplesQuestion, platform::Dialogs::Buttons::YesNo) ==
        platform::Dialogs::Answer::Yes)
        openFolder((!paths.isEmpty() && paths.first().startsWith(copyFolder + QLatin1Char('/'))
                        ? copyFolder
                        : samplesFolder(programFolder)) +
                   QLatin1Char('/'));
}

} // namespace workbooks
