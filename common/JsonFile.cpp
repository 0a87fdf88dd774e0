/*
 * Reads, verifies, writes and quarantines checksummed JSON files. readChecked caps the size and
 * hands the bytes to parseChecked. That function parses the whole text, then checks the fixed
 * opening, the 16 hex digits, the separator and the hash. serializeChecked builds the same prefix
 * by hashing the object's text without its brace. writeChecked passes that to writeBytes, whose
 * QSaveFile replaces the target only on commit. setAside renames or deletes a bad file and
 * remembers, under a mutex, the paths it could not move.
 */
#include "common/JsonFile.h"

#include "common/Checksum.h"
#include "common/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace JsonFile {

namespace {

// {"xxh3":"0123456789abcdef",
constexpr QByteArrayView kOpening = "{\"xxh3\":\"";
constexpr qsizetype kDigits = 16;
// The opening {"xxh3":" is 9 bytes, then 16 digits, then the closing quote and comma: 9 + 16 + 2 =
// 27 bytes before the hashed text.
constexpr qsizetype kPrefixSize = 9 + kDigits + 2;

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    // Its result is ignored; a missing directory then shows up as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // On any failure before commit(), the temporary file is discarded and the old file at path
    // stays untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        mw::logWarning(QStringLiteral("Could not save %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

CheckedRead damaged(const QString& problem) { return {Checked::Damaged, {}, problem}; }

} // namespace

CheckedRead parseChecked(const QByteArray& bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The whole text must be valid JSON first, so a syntax error is reported before any checksum
    // test.
    if (error.error != QJsonParseError::NoError)
        return damaged(QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
    // The checksum must sit byte-exact at the very start. An "xxh3" member elsewhere, or after
    // whitespace, marks the file damaged rather than old.
    if (!bytes.startsWith(kOpening)) {
        if (document.isObject() && document.object().contains(QLatin1String("xxh3")))
            return damaged(QStringLiteral("checksum out of place"));
        return {Checked::Unchecked, document, {}};
    }
    const QByteArray digits = bytes.mid(kOpening.size(), kDigits);
    // Only exactly 16 lower-case hex digits pass; upper-case digits count as unreadable.
    const bool hex = digits.size() == kDigits
        && std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    const quint64 stored = digits.toULongLong(nullptr, 16);
    // The 16 digits must be followed directly by the quote and comma, and at least one byte must
    // follow the 27-byte prefix.
    if (!hex || bytes.size() <= kPrefixSize || bytes.mid(kOpening.size() + kDigits, 2) != "\",")
        return damaged(QStringLiteral("checksum unreadable"));
    // The hash covers every byte after the prefix, including any trailing newline the Indented
    // layout adds.
    if (stored != mw::checksum64(QByteArrayView(bytes).sliced(kPrefixSize)))
        return damaged(QStringLiteral("checksum mismatch"));
    QJsonObject content = document.object();
    content.remove(QLatin1String("xxh3"));
    return {Checked::Sound, QJsonDocument(content), {}};
}

CheckedRead readChecked(const QString& path, qint64 maxSize)
{
    // Only a regular file can be ours (a directory in its place is left alone).
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return damaged(QStringLiteral("unreadable: %1").arg(file.errorString()));
    // Reading one byte past the limit tells a file of exactly maxSize from a larger one without
    // reading it all. With maxSize 1000, a 1001-byte read is rejected.
    const QByteArray bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize)
        return damaged(QStringLiteral("larger than %1 bytes").arg(maxSize));
    return parseChecked(bytes);
}

QByteArray serializeChecked(const QJsonObject& content, QJsonDocument::JsonFormat format)
{
    // An empty object would give {"xxh3":"…",} with a trailing comma, which is not JSON. An
    // existing "xxh3" would duplicate the key.
    Q_ASSERT(!content.isEmpty() && !content.contains(QLatin1String("xxh3")));
    // The object's text without its opening brace follows the checksum.
    const QByteArray rest = QJsonDocument(content).toJson(format).mid(1);
    QByteArray out = kOpening.toByteArray();
    // Lower-case hex, left-padded to 16 digits; a hash of 0xabc becomes 0000000000000abc.
    out += QByteArray::number(mw::checksum64(rest), 16).rightJustified(kDigits, '0');
    out += "\",";
    return out + rest;
}

bool writeChecked(const QString& path, const QJsonObject& content, QJsonDocument::JsonFormat format)
{
    return writeBytes(path, serializeChecked(content, format));
}

void setAside(const QString& path, const QString& what, const QString& why)
{
    // Once the file is gone it cannot be reported again; one that stays
    // (neither renamed nor deleted) is reported once per process.
    static QMutex mutex;
    static QSet<QString> stuck;
    const QString aside = path + QStringLiteral(".damaged");
    // QFile::rename does not overwrite, so an earlier .damaged copy is removed first.
    QFile::remove(aside);
    const bool renamed = QFile::rename(path, aside);
    const bool deleted = !renamed && QFile::remove(path);
    const QString native = QDir::toNativeSeparators(path);
    if (renamed || deleted) {
        mw::logWarning(renamed ? QStringLiteral("%1 %2 is damaged (%3); it was set aside as %4.")
                                     .arg(what, native, why, QDir::toNativeSeparators(aside))
                               : QStringLiteral("%1 %2 is damaged (%3); it was deleted.").arg(what, native, why));
        return;
    }
    // Only the set is guarded; the rename and remove above run unlocked.
    const QMutexLocker lock(&mutex);
    if (stuck.contains(path))
        return;
    stuck.insert(path);
    mw::logWarning(QStringLiteral("%1 %2 is damaged (%3); it could not be moved and is not used.").arg(what, native, why));
}

} // namespace JsonFile
