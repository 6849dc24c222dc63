#include "formulas/Backups.h"

#include "platform/Failure.h"
#include "platform/spreadsheet/Engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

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

using platform::spreadsheet::common::SaveSystem;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor closed on every way out.
struct Descriptor
{
    int fd = -1;
    SaveSystem* system = nullptr;
    ~Descriptor()
    {
        if (fd >= 0)
            system != nullptr ? system->close(fd) : ::close(fd);
    }
};

// Makes the file `to` (new or replaced) with what `fill` writes, through the one atomic writer:
// `to` is either as it was or complete. Returns the reason on failure, with the system's own words.
QString writeAtomically(SaveSystem& system, const QString& to, const QString& what, mode_t mode,
                        const std::function<void(platform::spreadsheet::common::SaveOutput&)>& fill)
{
    try {
        platform::spreadsheet::common::writeFileAtomically(QFile::encodeName(to).toStdString(),
                                                           what.toStdString(), mode, fill, system);
    } catch (const platform::spreadsheet::common::FileError& error) {
        return QString::fromStdString(error.reason());
    }
    return QString();
}

// A failure of the copy's source, its reason as it is.
struct SourceFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Copies the regular file `from` to `to` (see writeAtomically); the copy gets `from`'s
// permissions. A file that changes size while it is copied is not taken.
QString copyAtomically(SaveSystem& system, const QString& from, const QString& to)
{
    Descriptor in{::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (in.fd < 0)
        return QStringLiteral("cannot read it: %1").arg(systemReason(errno));
    struct stat source;
    if (::fstat(in.fd, &source) != 0)
        return QStringLiteral("cannot read it: %1").arg(systemReason(errno));
    if (!S_ISREG(source.st_mode))
        return QStringLiteral("it is not a regular file");
    return writeAtomically(system, to, QStringLiteral("the copy"), source.st_mode & 0777,
                           [&](platform::spreadsheet::common::SaveOutput& out) {
                               std::string buffer(1 << 20, '\0');
                               for (;;) {
                                   const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
                                   if (n < 0 && errno == EINTR)
                                       continue;
                                   if (n < 0)
                                       throw SourceFailure("cannot read it: " +
                                                           systemReason(errno).toStdString());
                                   if (n == 0)
                                       break;
                                   out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                               }
                               if (out.offset() != static_cast<std::uint64_t>(source.st_size))
                                   throw SourceFailure("it changed size while it was copied");
                           });
}

QString writeBytesAtomically(SaveSystem& system, const QString& to, const QString& what,
                             const QByteArray& bytes)
{
    return writeAtomically(system, to, what, 0644, [&](platform::spreadsheet::common::SaveOutput& out) {
        out.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
}

// Puts the copy back over the workbook through the workbook's own save, so that it takes the
// save's lock and checks; a workbook that is gone is made anew.
QString restoreCopy(SaveSystem& system, const QString& copy, const QString& original)
{
    if (!QFileInfo::exists(original))
        return copyAtomically(system, copy, original);
    const std::string path = QFile::encodeName(original).toStdString();
    try {
        platform::spreadsheet::common::atomicSave(
            path,
            [&](platform::spreadsheet::common::SaveOutput& out) {
                QFile in(copy);
                if (!in.open(QIODevice::ReadOnly))
                    throw std::runtime_error("cannot read its copy: " + in.errorString().toStdString());
                QByteArray chunk;
                while (!(chunk = in.read(1 << 20)).isEmpty())
                    out.write(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
                if (in.error() != QFileDevice::NoError)
                    throw std::runtime_error("cannot read its copy: " + in.errorString().toStdString());
            },
            system);
    } catch (const platform::spreadsheet::common::FileError& e) {
        return QString::fromStdString(e.reason());
    } catch (const platform::spreadsheet::EngineError& e) {
        return QString::fromStdString(e.description());
    }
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

// The reason the record could not be written, or "".
QString writeManifestFile(SaveSystem& system, const QString& runFolder, const Manifest& manifest)
{
    QJsonArray workbooks;
    for (const auto& [path, print] : manifest.workbooks)
        workbooks.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("fingerprint"), print}});
    const QJsonObject root{{QStringLiteral("undone"), manifest.undone},
                           {QStringLiteral("workbooks"), workbooks}};
    return writeBytesAtomically(system, runFolder + u'/' + ManifestName, QStringLiteral("the record"),
                                QJsonDocument(root).toJson());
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

BackupStore::BackupStore(QString root, SaveSystem& system)
    : m_root(QDir::cleanPath(std::move(root))), m_system(&system)
{}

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
        // By path: the workbooks of a run are saved side by side, in no fixed order.
        std::sort(plan.entries.begin(), plan.entries.end(),
                  [](const RestoreEntry& a, const RestoreEntry& b) { return a.original < b.original; });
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
        const QString reason = restoreCopy(*m_system, *copy, entry.original);
        if (reason.isEmpty())
            outcome.restored << entry.original;
        else
            outcome.failures << QStringLiteral("%1: %2").arg(entry.original, reason);
    }
    if (outcome.failures.isEmpty()) {
        if (std::optional<Manifest> manifest = readManifest(plan.runFolder)) {
            manifest->undone = true;
            writeManifestFile(*m_system, plan.runFolder, *manifest);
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
    const std::lock_guard<std::mutex> lock(m_mutex);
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
    std::unique_lock<std::mutex> lock(m_mutex);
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
    ++m_copying;
    // The copy is taken while other workbooks are copied; the record is written by one at a time.
    lock.unlock();
    try {
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()))
            fail(QStringLiteral("the folder %1 cannot be made").arg(QFileInfo(copy).absolutePath()));
        const QString reason = copyAtomically(m_store.system(), original, copy);
        if (!reason.isEmpty())
            fail(reason);
        const QString print = fingerprint(original);
        lock.lock();
        if (find(original) != nullptr) {
            --m_copying;
            return; // copied meanwhile under another spelling of its path
        }
        m_entries.push_back({original, print});
        if (const QString recordReason = writeManifest(); !recordReason.isEmpty()) {
            // A copy the record does not list could never be put back.
            m_entries.pop_back();
            QFile::remove(copy);
            fail(
                QStringLiteral("the backup record in %1 cannot be written (%2)").arg(folder(), recordReason));
        }
        --m_copying;
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        --m_copying;
        removeEmptyFolders(QFileInfo(copy).absolutePath());
        throw;
    }
}

void BackupRun::removeEmptyFolders(const QString& from)
{
    // While another copy is being taken its folders may be empty still: the last one to end
    // clears up.
    if (m_copying > 0)
        return;
    const QString run = folder();
    for (QString at = from; at.startsWith(run + u'/'); at = QFileInfo(at).path()) {
        if (!QDir().rmdir(at))
            break;
    }
    // A run that holds no copy is no run: nothing is left to be offered for undoing.
    if (m_entries.empty() && QDir().rmdir(run))
        m_started = false;
}

void BackupRun::afterSave(const QString& path)
{
    const QString original = absoluteClean(path);
    const QString print = fingerprint(original);
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Entry* entry = find(original)) {
        entry->fingerprint = print;
        if (const QString reason = writeManifest(); !reason.isEmpty())
            throw platform::Failure(
                QStringLiteral("The backup record in %1 cannot be written (%2): undoing this run "
                               "will count %3 as changed since.")
                    .arg(folder(), reason, entry->original));
    }
}

QString BackupRun::writeManifest() const
{
    Manifest manifest;
    for (const Entry& entry : m_entries)
        manifest.workbooks.emplace_back(entry.original, entry.fingerprint);
    return writeManifestFile(m_store.system(), folder(), manifest);
}

} // namespace formulas
