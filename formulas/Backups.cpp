#include "formulas/Backups.h"

#include "platform/Failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace formulas {

namespace {

const QString ManifestName = QStringLiteral("quillon-run.json");

const QRegularExpression& runNamePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d(?:-(\\d+))?$"));
    return pattern;
}

// The workbook's path as the copy's place below the run folder: absolute, with no "." or ".."
// parts, so that the copy always lies inside the run folder.
QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isSafeRecordedPath(const QString& path)
{
    return path.startsWith(u'/') && QDir::cleanPath(path) == path && path != u'/' + ManifestName &&
           !path.split(u'/').contains(QStringLiteral(".."));
}

QString fingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Writes `from`'s content over `to` through a temporary file beside it, so that `to` is either
// the old file or the complete copy; `to` gets `from`'s permissions. Returns the reason on failure.
QString copyAtomically(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return target.errorString();
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (target.write(chunk) != chunk.size())
            return target.errorString();
    }
    if (source.error() != QFileDevice::NoError)
        return source.errorString();
    if (!target.commit())
        return target.errorString();
    QFile::setPermissions(to, source.permissions());
    return QString();
}

// Orders run names by time, then by the number a second run within the same second gets.
bool runBefore(const QString& a, const QString& b)
{
    const auto number = [](const QString& name) {
        const QRegularExpressionMatch match = runNamePattern().match(name);
        return match.captured(1).isEmpty() ? 1 : match.captured(1).toInt();
    };
    const QString baseA = a.left(19);
    const QString baseB = b.left(19);
    if (baseA != baseB)
        return baseA < baseB;
    return number(a) < number(b);
}

struct Manifest
{
    bool undone = false;
    std::vector<std::pair<QString, QString>> workbooks; // path, fingerprint
};

std::optional<Manifest> readManifest(const QString& runFolder)
{
    QFile file(runFolder + u'/' + ManifestName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    Manifest manifest;
    manifest.undone = document.object().value(QStringLiteral("undone")).toBool();
    for (const QJsonValue& value : document.object().value(QStringLiteral("workbooks")).toArray()) {
        const QJsonObject entry = value.toObject();
        manifest.workbooks.emplace_back(entry.value(QStringLiteral("path")).toString(),
                                        entry.value(QStringLiteral("fingerprint")).toString());
    }
    return manifest;
}

bool writeManifestFile(const QString& runFolder, const Manifest& manifest)
{
    QJsonArray workbooks;
    for (const auto& [path, print] : manifest.workbooks)
        workbooks.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("fingerprint"), print}});
    const QJsonObject root{{QStringLiteral("undone"), manifest.undone},
                           {QStringLiteral("workbooks"), workbooks}};
    QSaveFile file(runFolder + u'/' + ManifestName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson());
    return file.commit();
}

// The copy of `original` in the run folder, when it is a plain file that really lies there (no
// symbolic link on the way leads out of the folder).
std::optional<QString> copyInRun(const QString& runFolder, const QString& original)
{
    if (!isSafeRecordedPath(original))
        return std::nullopt;
    const QString copy = runFolder + original;
    const QFileInfo info(copy);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    const QString folder = QFileInfo(runFolder).canonicalFilePath();
    if (folder.isEmpty() || !info.canonicalFilePath().startsWith(folder + u'/'))
        return std::nullopt;
    return copy;
}

} // namespace

QStringList RestorePlan::changedSince() const
{
    QStringList changed;
    for (const RestoreEntry& entry : entries)
        if (entry.changedSince)
            changed << entry.original;
    return changed;
}

BackupStore::BackupStore(QString root) : m_root(QDir::cleanPath(std::move(root))) {}

QString BackupStore::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quillon/backups");
}

std::unique_ptr<BackupRun> BackupStore::startRun(const QDateTime& now)
{
    return std::make_unique<BackupRun>(*this, now.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss")));
}

QStringList BackupStore::runs() const
{
    QStringList names;
    const QDir root(m_root);
    for (const QFileInfo& info : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!info.isSymLink() && runNamePattern().match(info.fileName()).hasMatch())
            names << info.fileName();
    }
    std::sort(names.begin(), names.end(), runBefore);
    return names;
}

std::optional<RestorePlan> BackupStore::planUndo() const
{
    const QStringList names = runs();
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const QString folder = m_root + u'/' + *it;
        const std::optional<Manifest> manifest = readManifest(folder);
        if (!manifest || manifest->undone)
            continue;
        RestorePlan plan;
        plan.runFolder = folder;
        plan.runName = *it;
        for (const auto& [path, print] : manifest->workbooks) {
            const std::optional<QString> copy = copyInRun(folder, path);
            if (!copy)
                continue;
            RestoreEntry entry;
            entry.original = path;
            entry.copy = *copy;
            entry.missing = !QFileInfo(path).isFile();
            const QString now = entry.missing ? QString() : fingerprint(path);
            // A workbook that is still its copy has nothing to put back: its save failed.
            if (!entry.missing && !now.isEmpty() && now == fingerprint(*copy))
                continue;
            entry.changedSince = entry.missing || now != print;
            plan.entries.push_back(entry);
        }
        if (!plan.entries.empty())
            return plan;
    }
    return std::nullopt;
}

RestoreOutcome BackupStore::restore(const RestorePlan& plan)
{
    RestoreOutcome outcome;
    for (const RestoreEntry& entry : plan.entries) {
        // The copy is looked up again from the workbook's path, so a plan can only ever put a
        // file of the run folder back where that file's place in the folder says it came from.
        const std::optional<QString> copy = copyInRun(plan.runFolder, entry.original);
        if (!copy) {
            outcome.failures
                << QStringLiteral("%1: its copy is missing from %2").arg(entry.original, plan.runFolder);
            continue;
        }
        const QString reason = copyAtomically(*copy, entry.original);
        if (reason.isEmpty())
            outcome.restored << entry.original;
        else
            outcome.failures << QStringLiteral("%1: %2").arg(entry.original, reason);
    }
    if (outcome.failures.isEmpty()) {
        if (std::optional<Manifest> manifest = readManifest(plan.runFolder)) {
            manifest->undone = true;
            writeManifestFile(plan.runFolder, *manifest);
        }
    }
    return outcome;
}

void BackupStore::prune(int keep, const QString& current)
{
    const QStringList names = runs();
    for (qsizetype i = 0; i + keep < names.size(); ++i) {
        if (names[i] != current)
            QDir(m_root + u'/' + names[i]).removeRecursively();
    }
}

BackupRun::BackupRun(BackupStore& store, QString name) : m_store(store), m_name(std::move(name)) {}

QString BackupRun::folder() const
{
    return m_store.root() + u'/' + m_name;
}

QStringList BackupRun::workbooks() const
{
    QStringList paths;
    for (const Entry& entry : m_entries)
        paths << entry.original;
    return paths;
}

BackupRun::Entry* BackupRun::find(const QString& path)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.original == path; });
    return it == m_entries.end() ? nullptr : &*it;
}

void BackupRun::beforeSave(const QString& path)
{
    const QString original = absoluteClean(path);
    if (find(original) != nullptr)
        return;
    const auto fail = [&](const QString& reason) {
        throw platform::Failure(
            QStringLiteral("Cannot back up %1 before saving it: %2").arg(original, reason));
    };
    if (!isSafeRecordedPath(original))
        fail(QStringLiteral("its name is reserved for the backup record"));
    if (!QFileInfo(original).isFile())
        fail(QStringLiteral("the file is not there"));
    if (!m_started) {
        // A second run within the same second gets its own folder.
        const QString base = m_name;
        for (int n = 2; QFileInfo::exists(folder()); ++n)
            m_name = base + u'-' + QString::number(n);
        if (!QDir().mkpath(folder()))
            fail(QStringLiteral("the folder %1 cannot be made").arg(folder()));
        m_started = true;
        m_store.prune(KeptBackupRuns, m_name);
    }
    const QString copy = folder() + original;
    if (!QDir().mkpath(QFileInfo(copy).absolutePath()))
        fail(QStringLiteral("the folder %1 cannot be made").arg(QFileInfo(copy).absolutePath()));
    const QString reason = copyAtomically(original, copy);
    if (!reason.isEmpty())
        fail(reason);
    m_entries.push_back({original, fingerprint(original)});
    if (!writeManifest()) {
        m_entries.pop_back();
        fail(QStringLiteral("the backup record in %1 cannot be written").arg(folder()));
    }
}

void BackupRun::afterSave(const QString& path)
{
    if (Entry* entry = find(absoluteClean(path))) {
        entry->fingerprint = fingerprint(entry->original);
        if (!writeManifest())
            throw platform::Failure(
                QStringLiteral("The backup record in %1 cannot be written: undoing this run "
                               "will count %2 as changed since.")
                    .arg(folder(), entry->original));
    }
}

bool BackupRun::writeManifest() const
{
    Manifest manifest;
    for (const Entry& entry : m_entries)
        manifest.workbooks.emplace_back(entry.original, entry.fingerprint);
    return writeManifestFile(folder(), manifest);
}

} // namespace formulas
