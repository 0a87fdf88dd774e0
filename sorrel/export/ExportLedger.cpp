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

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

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
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

ExportLedger::ExportLedger(const QString& directory, const QByteArray& storeKey)
    : m_directory(directory),
      m_ledgerPath(directory + QLatin1Char('/') + kLedgerPrefix + QString::fromLatin1(storeKey.left(64)))
{
    readEarlier();
    if (exists(m_ledgerPath))
        removeParts();
}

ExportLedger::~ExportLedger()
{
    if (!m_finished)
        finish(false);
}

bool ExportLedger::isOwnName(const QString& name)
{
    return name.startsWith(kLedgerPrefix);
}

bool ExportLedger::isFree(const QString& name) const
{
    return !m_written.contains(name) && (m_earlier.contains(name) || !exists(m_directory + QLatin1Char('/') + name));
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
    if (file.readLine().trimmed() != kHeader) {
        mw::logWarning(QStringLiteral("Export: %1 is no ledger of ours; its directory's files are left alone.")
                           .arg(m_ledgerPath));
        return;
    }
    while (!file.atEnd()) {
        const QString name = QString::fromUtf8(file.readLine()).chopped(1);
        // Only plain names of this directory: a ledger never reaches elsewhere.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
            && name != QLatin1String("..") && !isOwnName(name))
            m_earlier.insert(name);
    }
}

void ExportLedger::removeParts()
{
    const QStringList parts =
        QDir(m_directory).entryList({kPartPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& part : parts) {
        const QString path = m_directory + QLatin1Char('/') + part;
        struct stat st {};
        // A part with a second link was being given its name when the run
        // was killed, before the ledger named it: that name is ours too.
        if (::lstat(encoded(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            adoptLinkOf(st);
        QFile::remove(path);
    }
}

void ExportLedger::adoptLinkOf(const struct stat& part)
{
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
    errno = EEXIST;
    return nullptr;
}

bool ExportLedger::commit(const QString& partPath, const QString& name)
{
    if (m_written.contains(name)) {
        errno = EEXIST;
        return false;
    }
    const QByteArray from = encoded(partPath);
    const QByteArray to = encoded(m_directory + QLatin1Char('/') + name);
    if (!m_earlier.contains(name) && ::link(from.constData(), to.constData()) == 0) {
        // The part stays linked until the ledger names the file: a run killed
        // in between leaves the part as the witness that the name is ours
        // (removeParts), so the next run replaces it rather than adding "_1".
        append(name);
        ::unlink(from.constData());
        m_written.insert(name);
        return true;
    }
    if (errno == EEXIST && !m_earlier.contains(name))
        return false;
    const bool ok = m_earlier.contains(name) ? ::rename(from.constData(), to.constData()) == 0
                                             : renameNoReplace(from, to);
    if (!ok) {
        const int error = errno;
        if (error != EEXIST)
            ::unlink(from.constData());
        errno = error;
        return false;
    }
    // Named only once it is ours: a name in the ledger is never a file of
    // someone else's (a run killed in between leaves an unnamed file).
    if (!m_earlier.contains(name))
        append(name);
    m_earlier.remove(name);
    m_written.insert(name);
    return true;
}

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
    if (::fstat(fileno(m_journal), &st) == 0 && st.st_size == 0) {
        const QByteArray header = kHeader + '\n';
        std::fwrite(header.constData(), 1, size_t(header.size()), m_journal);
    }
}

void ExportLedger::append(const QString& name)
{
    openJournal();
    if (!m_journal)
        return;
    const QByteArray line = name.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), m_journal);
    std::fflush(m_journal);
}

void ExportLedger::rewrite()
{
    QSet<QString> names = m_written;
    for (const QString& name : std::as_const(m_earlier)) {
        if (exists(m_directory + QLatin1Char('/') + name))
            names.insert(name);
    }
    if (names.isEmpty()) {
        QFile::remove(m_ledgerPath);
        return;
    }
    QString part;
    FILE* out = createPart(&part);
    if (!out)
        return;
    QByteArray text = kHeader + '\n';
    for (const QString& name : std::as_const(names))
        text += name.toUtf8() + '\n';
    bool ok = std::fwrite(text.constData(), 1, size_t(text.size()), out) == size_t(text.size());
    ok = outputstreams::closeChecked(out) && ok;
    if (!ok || ::rename(encoded(part).constData(), encoded(m_ledgerPath).constData()) != 0)
        QFile::remove(part);
}

void ExportLedger::finish(bool complete)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_journal) {
        outputstreams::closeChecked(m_journal);
        m_journal = nullptr;
    }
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
    if (m_written.isEmpty() && m_earlier.isEmpty() && !exists(m_ledgerPath))
        return;
    rewrite();
}
