/*
 * Stores and restores the PST viewer's workspace as one checksummed JSON object and sets aside any
 * file that cannot be trusted. readSession and parseSession both go through sessionFrom, which
 * checks the file's status, its object form and its version before MemberReader reads the members.
 * MemberReader is strict for a checksummed file and lenient for the older unchecked one.
 * writeSession serializes through serializeSession, which cleans the lists so that a strict read
 * of the result accepts them. readSession calls writeSession itself to upgrade an unchecked file.
 */
#include "sorrel/shell/PstSession.h"

#include "common/JsonFile.h"
#include "common/ProductProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

namespace pstsession {

namespace {

// Used as the acceptance test for openFiles entries. A path containing a NUL character is refused
// even when Qt reports it as absolute.
bool isAbsolutePath(const QString& path) { return QDir::isAbsolutePath(path) && !path.contains(QChar(0)); }

// Reads the members of a session object. Strict (version 2): the first
// member of the wrong type or value is the problem and nothing is kept.
// Lenient (version 1): what is of the wrong type or value is skipped.
class MemberReader {
public:
    // Keeps a reference to the object, so the reader must not outlive it; sessionFrom creates both
    // in one scope.
    MemberReader(const QJsonObject& object, bool strict) : m_object(object), m_strict(strict) {}

    // Every member is read even after a failure. In strict mode any failure empties the whole
    // record. In lenient mode fail records nothing, so the record keeps whatever passed.
    PstSession read()
    {
        PstSession s;
        s.openFiles = strings(QStringLiteral("openFiles"), isAbsolutePath);
        s.expandedTreePaths = strings(QStringLiteral("expandedTreePaths"), [](const QString&) { return true; });
        s.currentTreePath = string(QStringLiteral("currentTreePath"), true);
        s.searchText = string(QStringLiteral("searchText"), true);
        s.sortField = choice(QStringLiteral("sortField"), {QStringLiteral("none"), QStringLiteral("subject"),
                                                           QStringLiteral("date")});
        s.sortOrder = choice(QStringLiteral("sortOrder"), {QStringLiteral("asc"), QStringLiteral("desc")});
        s.splitterSizes = widths();
        return m_problem.isEmpty() ? s : PstSession();
    }
    QString problem() const { return m_problem; }

private:
    // Only the first failing key is named in the message. The return value lets a caller fail
    // inside an expression; the callers here ignore it.
    bool fail(const QString& key)
    {
        if (m_strict && m_problem.isEmpty())
            m_problem = QStringLiteral("\"%1\" of the wrong type or value").arg(key);
        return false;
    }

    template<typename Accept>
    QStringList strings(const QString& key, Accept accept)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isArray()) {
            fail(key);
            return {};
        }
        QStringList out;
        for (const QJsonValue& v : value.toArray()) {
            // An entry is kept only if it is a non-empty string, passes accept and has not been
            // seen. For example, ["/a.pst", "/a.pst", ""] keeps one "/a.pst", and in strict mode
            // it fails on the repeat.
            if (v.isString() && !v.toString().isEmpty() && accept(v.toString()) && !out.contains(v.toString()))
                out << v.toString();
            else
                fail(key);
        }
        return out;
    }

    QString string(const QString& key, bool required)
    {
        const QJsonValue value = m_object.value(key);
        // A required key must be a string, while an optional one may also be absent. toString on a
        // non-string gives an empty string, so a lenient read yields "" in its place.
        if (!value.isString() && (required || !value.isUndefined()))
            fail(key);
        return value.toString();
    }

    QString choice(const QString& key, const QStringList& choices)
    {
        const QString value = string(key, false);
        // An absent key or an explicit "" both mean "not kept" and pass. An unknown value such as
        // "up" fails and gives an empty string.
        if (value.isEmpty() || choices.contains(value))
            return value;
        fail(key);
        return {};
    }

    // Whole numbers from 0 up, or none at all.
    QList<int> widths()
    {
        const QJsonValue value = m_object.value(QLatin1String("splitterSizes"));
        if (value.isUndefined())
            return {};
        // toArray on a non-array gives an empty array, so the loop is skipped and the type is
        // caught by the test after it.
        const QJsonArray array = value.toArray();
        QList<int> out;
        for (const QJsonValue& v : array) {
            // A non-number becomes -1 and so also fails the range test; 290.5 fails the
            // whole-number test. Any bad entry drops every width, even in lenient mode, where fail
            // records nothing.
            const double size = v.toDouble(-1);
            if (!v.isDouble() || size < 0 || size > kMaxPaneWidth || size != int(size)) {
                fail(QStringLiteral("splitterSizes"));
                return {};
            }
            out.append(int(size));
        }
        // Type and count are tested after the loop; an array longer than kMaxPanes is refused
        // whole.
        if (!value.isArray() || array.size() > kMaxPanes) {
            fail(QStringLiteral("splitterSizes"));
            return {};
        }
        return out;
    }

    const QJsonObject& m_object;
    bool m_strict;
    QString m_problem;
};

SessionRead damaged(const QString& problem) { return {Read::Damaged, {}, problem}; }

} // namespace

QString sessionPathFor(const QString& path)
{
    if (!path.isEmpty())
        return path;
    return ProductProfile::configDirectory() + QStringLiteral("/pst_session.json");
}

QStringList cleanList(const QStringList& list)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& s : list) {
        if (s.isEmpty() || seen.contains(s))
            continue;
        seen.insert(s);
        out << s;
    }
    return out;
}

namespace {

SessionRead sessionFrom(const JsonFile::CheckedRead& file)
{
    // A missing file gives the default record: status Missing and an empty session.
    if (file.status == JsonFile::Checked::Missing)
        return {};
    if (file.status == JsonFile::Checked::Damaged)
        return damaged(file.problem);
    if (!file.document.isObject())
        return damaged(QStringLiteral("no JSON object"));
    const QJsonObject o = file.document.object();
    // Only a Sound, checksummed file is read strictly. Every other status that gets this far is
    // read by the lenient version 1 rules.
    const bool checked = file.status == JsonFile::Checked::Sound;
    const QJsonValue version = o.value(QLatin1String("version"));
    // A checked file with version 1 reports "format version 1". An unchecked file with version 2
    // reports "format version 2 without checksum".
    if (!version.isDouble() || version.toDouble() != (checked ? kVersion : kUncheckedVersion))
        return damaged(QStringLiteral("format version %1%2")
                           .arg(version.toVariant().toString(), checked ? QString() : QStringLiteral(" without checksum")));
    MemberReader reader(o, checked);
    // A braced initializer evaluates its elements left to right, so problem() is taken after
    // read() has set it.
    SessionRead out{checked ? Read::Sound : Read::Unchecked, reader.read(), reader.problem()};
    if (!out.problem.isEmpty())
        out.status = Read::Damaged;
    return out;
}

} // namespace

SessionRead parseSession(const QByteArray& bytes)
{
    return sessionFrom(JsonFile::parseChecked(bytes));
}

QByteArray serializeSession(const PstSession& session)
{
    QJsonObject o;
    // The sort fields and widths are left out when empty, which the reader takes as "not kept".
    // currentTreePath and searchText are always written because a strict read requires them.
    o.insert(QLatin1String("version"), kVersion);
    o.insert(QLatin1String("openFiles"), QJsonArray::fromStringList(cleanList(session.openFiles)));
    o.insert(QLatin1String("expandedTreePaths"), QJsonArray::fromStringList(cleanList(session.expandedTreePaths)));
    o.insert(QLatin1String("currentTreePath"), session.currentTreePath);
    o.insert(QLatin1String("searchText"), session.searchText);
    if (!session.sortField.isEmpty())
        o.insert(QLatin1String("sortField"), session.sortField);
    if (!session.sortOrder.isEmpty())
        o.insert(QLatin1String("sortOrder"), session.sortOrder);
    if (!session.splitterSizes.isEmpty()) {
        QJsonArray sizes;
        for (int size : session.splitterSizes)
            sizes.append(size);
        o.insert(QLatin1String("splitterSizes"), sizes);
    }
    return JsonFile::serializeChecked(o, QJsonDocument::Compact);
}

PstSession readSession(const QString& path)
{
    // A Missing status falls through to the end and returns an empty session.
    const SessionRead read = sessionFrom(JsonFile::readChecked(path, kMaxFileSize));
    if (read.status == Read::Damaged) {
        JsonFile::setAside(path, QStringLiteral("PST workspace"), read.problem);
        return {};
    }
    // The older form is read once; from now on the file is checked.
    if (read.status == Read::Unchecked)
        writeSession(path, read.session);
    return read.session;
}

bool writeSession(const QString& path, const PstSession& session)
{
    const QString dir = QFileInfo(path).absolutePath();
    // Both paths are cleaned so that a trailing separator or a "." does not hide a match with the
    // configuration directory.
    const bool dirOk = QDir::cleanPath(dir) == QDir::cleanPath(ProductProfile::configDirectory())
                           ? ProductProfile::makePrivateDirectory(dir)
                           : QDir().mkpath(dir);
    if (!dirOk)
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = serializeSession(session);
    // On a short write, cancelWriting makes commit leave the previous file in place, and false is
    // returned.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace pstsession
