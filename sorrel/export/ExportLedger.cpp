/*
 * Tracks which file names of one output directory a conversion run of one store owns, so that a
 * rerun can overwrite its own earlier output and nothing else. The constructor reads the previous
 * ledger into m_earlier and, when a ledger exists, clears leftover parts. createFile or createPart
 * then make files, and commit or commitFile give them their names. For a new name, a claim is
 * appended to the journal before the link or no-replace rename. Each success moves the name from
 * m_earlier to m_written. finish closes the journal, removes earlier files not written again when
 * the run was complete, and rewrites the ledger. The reason for a failed create or commit reaches
 * the caller in errno.
 */
#include "sorrel/export/ExportLedger.h"

#include "common/Log.h"
#include "sorrel/export/writers/OutputStreams.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kLedgerPrefix(".marrowin-");
const QLatin1String kPartPrefix(".marrowin-part-");
const QByteArray kHeader("marrowin conversion 1");

// Every raw system call here needs the file system's byte form of the path, which
// QFile::encodeName gives.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a dangling symbolic link of that name still counts as existing.
bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

// rename that never replaces: the kernel's own where the file system has
// it, else a hard link, else a look before the rename.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only "not supported" errors fall through to the fallbacks; EEXIST and every other error from
    // the kernel's rename is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link itself fails with EEXIST when the target exists, which keeps the no-replace rule. The
    // source name is then dropped, leaving the file under its new name alone.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        // Reports EEXIST itself, so callers see a taken name the same way on every path.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// The file's inode and birth time in nanoseconds (0 when the file system
// keeps none), of fd or, when fd < 0, of path without following a link.
bool identity(int fd, const QByteArray& path, quint64* inode, quint64* born, bool* regular = nullptr)
{
    struct statx stx {};
    const int rc = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_TYPE | STATX_BTIME, &stx)
                           : ::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW,
                                     STATX_INO | STATX_TYPE | STATX_BTIME, &stx);
    if (rc != 0)
        return false;
    *inode = stx.stx_ino;
    *born = (stx.stx_mask & STATX_BTIME)
        ? quint64(stx.stx_btime.tv_sec) * 1000000000u + stx.stx_btime.tv_nsec : 0;
    if (regular)
        *regular = S_ISREG(stx.stx_mode);
    return true;
}

// Only plain names of this directory: a ledger never reaches elsewhere.
bool isPlainName(const QString& name)
{
    // Ledger lines later decide which files get deleted. Anything that could leave the directory,
    // or that names a ledger or a part, is refused.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && !ExportLedger::isOwnName(name);
}

} // namespace

ExportLedger::ExportLedger(const QString& directory, const QByteArray& storeKey)
    : m_directory(directory),
      m_ledgerPath(directory + QLatin1Char('/') + kLedgerPrefix + QString::fromLatin1(storeKey.left(64))),
      m_encodedDirectory(encoded(directory))
{
    // Earlier names are read before parts are removed, because removeParts may add to m_earlier a
    // name a killed run had already linked.
    readEarlier();
    // Parts are only touched when a ledger exists. createPart and createFile open the journal
    // before any part is made, so a directory without a ledger holds no parts of ours.
    if (exists(m_ledgerPath))
        removeParts();
}

ExportLedger::~ExportLedger()
{
    // A run dropped without finish keeps its earlier files but still rewrites the ledger.
    if (!m_finished)
        finish(false);
}

bool ExportLedger::isOwnName(const QString& name)
{
    return name.startsWith(kLedgerPrefix);
}

bool ExportLedger::isFree(const QString& name) const
{
    // An earlier name counts as free although a file has it, because its commit will replace that
    // file. Any other existing entry of the name, a dangling link included, makes it not free.
    return !m_written.contains(name) && (m_earlier.contains(name) || !exists(m_directory + QLatin1Char('/') + name));
}

bool ExportLedger::mayBeFree(const QString& name) const
{
    // Only the in-memory sets are asked, so this is cheap per candidate name. A name someone else
    // has created since is found only by the commit.
    return !m_written.contains(name) && !m_taken.contains(name);
}

bool ExportLedger::isEarlier(const QString& name) const
{
    return m_earlier.contains(name);
}

void ExportLedger::readEarlier()
{
    QFile file(m_ledgerPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A first line that differs means nothing in the file is trusted. m_earlier stays empty, so no
    // earlier file is replaced or removed by finish.
    if (file.readLine().trimmed() != kHeader) {
        mw::logWarning(QStringLiteral("Export: %1 is no ledger of ours; its directory's files are left alone.")
                           .arg(m_ledgerPath));
        return;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break;  // torn by a crash: never trusted
        // chopped(1) drops the newline before the line is split on tabs into the name and, for a
        // claim, its inode and birth time.
        const QList<QByteArray> fields = line.chopped(1).split('\t');
        const QString name = QString::fromUtf8(fields.first());
        if (!isPlainName(name))
            continue;
        if (fields.size() == 3) {
            // A name claimed just before a link: ours only while that file has it.
            quint64 inode = 0, born = 0;
            bool regular = false;
            // The entry must be a regular file whose inode and birth time both match the claim. A
            // file that has taken the name since has other values, and its name is not adopted.
            if (!identity(-1, encoded(m_directory + QLatin1Char('/') + name), &inode, &born, &regular) || !regular
                || inode != fields.at(1).toULongLong() || born != fields.at(2).toULongLong())
                continue;
        } else if (fields.size() != 1) {
            continue;
        }
        // A plain name line is taken as ours without a look at the directory; finish checks the
        // entry's type again before removing anything.
        m_earlier.insert(name);
    }
}

void ExportLedger::removeParts()
{
    // Hidden is needed because part names begin with a dot.
    const QStringList parts =
        QDir(m_directory).entryList({kPartPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& part : parts) {
        const QString path = m_directory + QLatin1Char('/') + part;
        struct stat st {};
        // A part with a second link was being given its name when the run
        // was killed, before the ledger named it: that name is ours too.
        if (::lstat(encoded(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            adoptLinkOf(st);
        // Every part is removed whether or not a link was adopted; an adopted file's data stays
        // reachable under its other name.
        QFile::remove(path);
    }
}

void ExportLedger::adoptLinkOf(const struct stat& part)
{
    // Scans the whole directory once per linked part. Device and inode together identify the same
    // file, and own names are skipped so neither a ledger nor another part is adopted.
    const QStringList names = QDir(m_directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        struct stat st {};
        if (!isOwnName(name) && ::lstat(encoded(m_directory + QLatin1Char('/') + name).constData(), &st) == 0
            && st.st_ino == part.st_ino && st.st_dev == part.st_dev) {
            m_earlier.insert(name);
            return;
        }
    }
}

FILE* ExportLedger::createPart(QString* partPath)
{
    // The ledger exists before any part does: the next run knows the parts as ours.
    openJournal();
    // Tries up to 100 random names. Failure with errno EEXIST means the name exists and the next
    // is tried; any other error ends at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = m_directory + QLatin1Char('/') + kPartPrefix
                             + QString::number(QRandomGenerator::global()->generate64(), 36);
        FILE* out = outputstreams::createNew(path);
        if (out) {
            *partPath = path;
            return out;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    // After 100 collisions the caller sees EEXIST, the same error a taken name gives.
    errno = EEXIST;
    return nullptr;
}

bool ExportLedger::commit(const QString& partPath, const QString& name)
{
    // A name this run has already written is never overwritten by a second item of the same run.
    if (m_written.contains(name)) {
        errno = EEXIST;
        return false;
    }
    const QByteArray from = encoded(partPath);
    const QByteArray to = encoded(m_directory + QLatin1Char('/') + name);
    // An earlier name of ours is replaced by a plain rename. A new name goes through a claim and a
    // no-replace rename, so a file that is not ours is never overwritten.
    const bool earlier = m_earlier.contains(name);
    // A new name is claimed before the rename: a run killed right after it
    // still leaves the name known as ours.
    if (!(earlier ? ::rename(from.constData(), to.constData()) == 0
                  : appendClaim(name, -1, from) && renameNoReplace(from, to))) {
        // errno is saved at once, since the unlink below may change it.
        const int error = errno;
        // On EEXIST the part is kept for the caller to commit under another name, and the name is
        // remembered so mayBeFree refuses it from now on.
        if (error == EEXIST)
            m_taken.insert(name);
        else
            ::unlink(from.constData());
        errno = error;
        return false;
    }
    // Moving the name from earlier to written keeps finish from deleting the file just written,
    // and makes a second commit of the name fail.
    m_earlier.remove(name);
    m_written.insert(name);
    return true;
}

bool ExportLedger::unnamedFilesWork()
{
    // The answer is cached, so the probe runs at most once per ledger.
    if (m_unnamed != Unnamed::Unknown)
        return m_unnamed == Unnamed::Yes;
    // One throwaway file tells whether this directory takes unnamed files
    // and whether they can be linked (the kernel may refuse AT_EMPTY_PATH,
    // /proc may be missing).
    m_unnamed = Unnamed::No;
    const int fd = ::open(m_encodedDirectory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray probe = encoded(m_directory + QLatin1Char('/') + kPartPrefix
                                     + QString::number(QRandomGenerator::global()->generate64(), 36));
    // The probe is linked under a part-like name, so one left behind by a killed run is removed as
    // a part next time.
    if (linkUnnamed(fd, probe)) {
        ::unlink(probe.constData());
        m_unnamed = Unnamed::Yes;
    }
    ::close(fd);
    return m_unnamed == Unnamed::Yes;
}

bool ExportLedger::linkUnnamed(int fd, const QByteArray& to)
{
    // linkat with AT_EMPTY_PATH may need privileges. Going through /proc/self/fd with
    // AT_SYMLINK_FOLLOW links the same open file without them.
    if (::linkat(fd, "", AT_FDCWD, to.constData(), AT_EMPTY_PATH) == 0)
        return true;
    // Other errors, EEXIST among them, are returned as they are, so commitFile can tell a taken
    // name apart.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
        return false;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0;
}

FILE* ExportLedger::createFile()
{
    // The ledger exists before any file is: the next run knows parts as ours.
    openJournal();
    if (!unnamedFilesWork()) {
        QString part;
        FILE* out = createPart(&part);
        if (out)
            m_namedParts.insert(out, part);
        return out;
    }
    // Mode 0666 leaves the final file's permissions to the umask, unlike the 0600 probe.
    const int fd = ::open(m_encodedDirectory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        // When fdopen fails, the descriptor is closed here and errno is restored for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return out;
}

void ExportLedger::discardFile(FILE* file)
{
    if (!file)
        return;
    // take both finds and forgets a temporary name. An unnamed file has none and disappears with
    // its last descriptor.
    const QString part = m_namedParts.take(file);
    std::fclose(file);
    if (!part.isEmpty())
        ::unlink(encoded(part).constData());
}

bool ExportLedger::commitFile(FILE* file, const QString& name)
{
    if (!mayBeFree(name)) {
        errno = EEXIST;
        return false;
    }
    // Flushing first brings write errors out before the file gets a name. errno may be zero after
    // a stdio failure, hence EIO.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        const int error = errno ? errno : EIO;
        discardFile(file);
        errno = error;
        return false;
    }
    // A file made through createPart is committed by renaming its part, whose name the map holds.
    const auto named = m_namedParts.constFind(file);
    if (named != m_namedParts.cend()) {
        const QString part = *named;
        if (!commit(part, name)) {
            const int error = errno;
            // On EEXIST both the part and the open stream are kept, so the caller can retry under
            // another name.
            if (error != EEXIST)
                discardFile(file);  // commit removed the part
            errno = error;
            return false;
        }
        m_namedParts.remove(file);
        // A close that fails after the rename leaves a named file that may lack data. It is
        // unlinked and its name taken back out of m_written.
        if (std::fclose(file) != 0) {
            const int error = errno;
            ::unlink(encoded(m_directory + QLatin1Char('/') + name).constData());
            m_written.remove(name);
            errno = error;
            return false;
        }
        return true;
    }
    // From here the file has no name; it gets one by a link of its descriptor.
    const int fd = fileno(file);
    const QByteArray to = encoded(m_directory + QLatin1Char('/') + name);
    bool ok = false;
    if (m_earlier.contains(name)) {
        // Replacing a file of ours: named as a part first, then renamed over it.
        const QByteArray part = encoded(m_directory + QLatin1Char('/') + kPartPrefix
                                        + QString::number(QRandomGenerator::global()->generate64(), 36));
        // A link cannot replace, so the file first gets a fresh part name, and rename then
        // replaces the earlier file in one step.
        ok = linkUnnamed(fd, part);
        if (ok && ::rename(part.constData(), to.constData()) != 0) {
            const int error = errno;
            ::unlink(part.constData());
            errno = error;
            ok = false;
        }
    } else {
        // The claim goes in before the link. A run killed between the two leaves a claim whose
        // inode matches no file of that name, and readEarlier drops it.
        ok = appendClaim(name, fd, {}) && linkUnnamed(fd, to);
        if (!ok && errno == EEXIST) {
            m_taken.insert(name);
            return false;  // the file stays open for the next name
        }
    }
    // errno is saved before fclose, which may overwrite it.
    const int error = errno;
    // A failed close after a good link unlinks the name again, since the file behind it may not
    // hold all its data.
    if (std::fclose(file) != 0 && ok) {
        const int closeError = errno;
        ::unlink(to.constData());
        errno = closeError;
        return false;
    }
    if (!ok) {
        errno = error;
        return false;
    }
    m_earlier.remove(name);
    m_written.insert(name);
    return true;
}

// Opened on first need by createPart, createFile or append. A failure is logged and leaves
// m_journal null, so later lines are skipped and the run goes on without a record.
void ExportLedger::openJournal()
{
    if (m_journal)
        return;
    // Appended to: a name the last run wrote stays known until the rewrite.
    m_journal = outputstreams::openForAppend(m_ledgerPath);
    if (!m_journal) {
        mw::logWarning(QStringLiteral("Export: unable to write %1: %2.").arg(m_ledgerPath, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    struct stat st {};
    // The header is written only into an empty file, so appending to an earlier ledger keeps its
    // one header line.
    if (::fstat(fileno(m_journal), &st) == 0 && st.st_size == 0) {
        const QByteArray header = kHeader + '\n';
        std::fwrite(header.constData(), 1, size_t(header.size()), m_journal);
    }
}

void ExportLedger::append(const QByteArray& line)
{
    openJournal();
    if (!m_journal)
        return;
    // One write per line (unbuffered in effect): a killed run loses no line.
    std::fwrite(line.constData(), 1, size_t(line.size()), m_journal);
    std::fflush(m_journal);
}

bool ExportLedger::appendClaim(const QString& name, int fd, const QByteArray& path)
{
    quint64 inode = 0, born = 0;
    // When statx fails no claim line is written, and the caller's commit stops with statx's errno.
    if (!identity(fd, path, &inode, &born))
        return false;
    // Example claim line: name "a.eml", inode 1234 and birth 5000000250 give
    // "a.eml\t1234\t5000000250\n".
    append(name.toUtf8() + '\t' + QByteArray::number(inode) + '\t' + QByteArray::number(born) + '\n');
    return true;
}

void ExportLedger::rewrite()
{
    // The new ledger holds bare names with no inode fields, and readEarlier takes such lines
    // directly.
    QSet<QString> names = m_written;
    for (const QString& name : std::as_const(m_earlier)) {
        if (exists(m_directory + QLatin1Char('/') + name))
            names.insert(name);
    }
    // With no name left the ledger itself is removed, and the next run finds the directory as if
    // no run of ours had been there.
    if (names.isEmpty()) {
        QFile::remove(m_ledgerPath);
        return;
    }
    QString part;
    // Written through a part and renamed over the ledger, so the old ledger stays whole until the
    // new one replaces it. On any failure the part is removed and the old ledger kept.
    FILE* out = createPart(&part);
    if (!out)
        return;
    QByteArray text = kHeader + '\n';
    for (const QString& name : std::as_const(names))
        text += name.toUtf8() + '\n';
    bool ok = std::fwrite(text.constData(), 1, size_t(text.size()), out) == size_t(text.size());
    // closeChecked runs even after a short write, so the stream is always closed.
    ok = outputstreams::closeChecked(out) && ok;
    if (!ok || ::rename(encoded(part).constData(), encoded(m_ledgerPath).constData()) != 0)
        QFile::remove(part);
}

void ExportLedger::finish(bool complete)
{
    if (m_finished)
        return;
    // Set first, so the destructor or a second call does nothing more.
    m_finished = true;
    if (m_journal) {
        outputstreams::closeChecked(m_journal);
        m_journal = nullptr;
    }
    // Only a run that was not cancelled removes earlier files. A cancelled one keeps them, and
    // rewrite keeps their names.
    if (complete) {
        for (const QString& name : std::as_const(m_earlier)) {
            const QString path = m_directory + QLatin1Char('/') + name;
            struct stat st {};
            // Our earlier files only: a directory or link of that name now is the user's.
            if (::lstat(encoded(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
                QFile::remove(path);
        }
        m_earlier.clear();
    }
    // With nothing written, nothing remembered and no ledger on disk, there is nothing to record.
    if (m_written.isEmpty() && m_earlier.isEmpty() && !exists(m_ledgerPath))
        return;
    rewrite();
}
