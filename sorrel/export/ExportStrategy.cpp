/*
 * Turns one parsed item into an in-memory ExportOutput on the walk, then puts it on disk on the
 * writer. Each format's prepareItem makes its text through the item writers or the mail writer and
 * hands it to newFile, appendTo or fileOrAppend; all of these go through startItem, which counts
 * the item and rejects a missing part or a cancel. writeOutput then picks a path from
 * output.append. writeNewFile creates an unnamed file through a ledger and names it with
 * nextFreeName, while appendOutput appends to the collecting file and cuts it back on failure.
 * Failures are logged and passed to the failure sink with the errno text.
 */
#include "sorrel/export/ExportStrategy.h"

#include "common/Log.h"
#include "sorrel/export/ExportLedger.h"
#include "sorrel/export/ExportNaming.h"
#include "sorrel/export/writers/ItemWriters.h"
#include "sorrel/export/writers/MailWriter.h"
#include "sorrel/export/writers/OutputStreams.h"
#include "sorrel/items/PstTextDecoding.h"

#include <QBuffer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeBytes(FILE* out, const QByteArray& bytes)
{
    // True only when every byte went out; an empty array writes nothing and still counts as
    // success.
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
}

// The file text of one item through the writers' single-item entry (the
// one Save as in the item list uses too); empty when the item is missing
// or its kind does not convert to extension.
QByteArray itemText(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QByteArray& storeKey,
                    const char* extension)
{
    if (!item)
        return {};
    const itemwriters::ItemFile file = itemwriters::itemFile({lock, pf, item, node, storeKey});
    // A kind that converts to a different extension (a note asked for ".vcf") gives empty text,
    // which callers pass on as a missing part.
    return file.extension == extension ? file.text : QByteArray();
}

// What write writes, in memory; false when it failed.
bool render(const std::function<bool(FILE*)>& write, QByteArray* bytes)
{
    // The buffer writes straight into *bytes, so the caller's array holds the text once this
    // returns.
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    FILE* out = outputstreams::openOnDevice(&buffer);
    if (!out)
        return false;
    const bool ok = write(out);
    // The stream is closed even after a failed write; either failure makes the result false.
    return outputstreams::closeChecked(out) && ok;
}

// An item's calendar components alone, for collecting into one calendar.
QByteArray componentsOf(const itemwriters::Source& s, void (*add)(const itemwriters::Source&, itemwriters::ContentLines&))
{
    itemwriters::ContentLines lines;
    add(s, lines);
    return lines.text();
}

} // namespace

QString ExportStrategy::itemBaseName(pst_item* item, const QString& defaultName)
{
    // A null item, or a subject that cleans to nothing, falls back to defaultName.
    const QString base = exportnaming::cleanName(item ? decodeText(item, item->subject) : QString());
    return base.isEmpty() ? defaultName : base;
}

QString ExportStrategy::makeOutputName(pst_item* item, const ExportLedger& ledger, const QString& defaultName)
{
    return nextFreeName(ledger, itemBaseName(item, defaultName), formatKey());
}

QString ExportStrategy::nextFreeName(const ExportLedger& ledger, const QString& base, const QString& extension)
{
    // Suffix counts are only valid for one directory, so a new directory starts the cache afresh.
    if (ledger.directory() != m_suffixDirectory) {
        m_suffixDirectory = ledger.directory();
        m_nextSuffix.clear();
    }
    const QString dot = QLatin1Char('.') + extension;
    auto known = m_nextSuffix.constFind(base);
    int n = 1;
    if (known == m_nextSuffix.cend()) {
        // A base not seen before first tries the bare name, e.g. "Report.eml".
        const QString name = exportnaming::fitName(base, QString(), dot);
        if (ledger.mayBeFree(name))
            return name;
    } else {
        // A base seen before resumes at the stored suffix, skipping names already known to be
        // taken.
        n = *known;
    }
    // Ends only when the ledger accepts a name. Trace: "Report" is taken and "Report_1" is free,
    // so 2 is stored; the next "Report" starts at "Report_2" without checking the first two again.
    for (;; ++n) {
        const QString name = exportnaming::fitName(base, QLatin1Char('_') + QString::number(n), dot);
        if (ledger.mayBeFree(name)) {
            m_nextSuffix.insert(base, n + 1);
            return name;
        }
    }
}

void ExportStrategy::noteFailure(const QString& path, int error) const
{
    // Nothing is reported without a sink or for an empty path.
    if (m_failureSink && !path.isEmpty())
        m_failureSink(path, QString::fromLocal8Bit(std::strerror(error)));
}

bool ExportStrategy::startItem(pst_item* item, bool hasPart, const char* what, const CancelToken& cancel)
{
    // Counted before any check, so items that are empty, fail or are cancelled still count.
    ++m_count;
    if (!item || !hasPart) {
        mw::logWarning(QStringLiteral("Export failed: PST %1 is empty.").arg(QLatin1String(what)));
        return false;
    }
    // A cancel fails the item without a warning; the output stays not ready.
    return !cancel.isCancelled();
}

ExportOutput ExportStrategy::newFile(pst_item* item, bool hasPart, const char* what, const QString& directory,
                                     const QString& defaultName, const CancelToken& cancel, const Render& write)
{
    // The text overload does the checks with no text; rendering runs only for a ready output, and
    // a failed render surfaces later in writeOutput as EIO.
    ExportOutput output = newFile(item, hasPart, what, directory, defaultName, cancel, QByteArray());
    if (output.ready)
        output.rendered = render(write, &output.bytes);
    return output;
}

ExportOutput ExportStrategy::newFile(pst_item* item, bool hasPart, const char* what, const QString& directory,
                                     const QString& defaultName, const CancelToken& cancel, const QByteArray& text)
{
    ExportOutput output;
    if (!startItem(item, hasPart, what, cancel))
        return output;
    if (directory.isEmpty()) {
        // The folder's directory could not be made; that failure was noted.
        mw::logWarning(QStringLiteral("Export %1 failed: the folder has no output directory.").arg(formatKey()));
        return output;
    }
    output.ready = true;
    output.bytes = text;
    // The name comes from the item here because writeOutput only sees the output, not the item.
    output.baseName = itemBaseName(item, defaultName);
    output.target = directory;
    // The shared ledger is used only when it belongs to this directory; otherwise writeNewFile
    // opens one of its own.
    output.ledger = m_ledger && m_ledger->directory() == directory ? m_ledger : nullptr;
    return output;
}

ExportOutput ExportStrategy::appendTo(pst_item* item, bool hasPart, const char* what, const QString& target,
                                      const CancelToken& cancel, const Render& write)
{
    ExportOutput output;
    // Both cases leave ready false and writeOutput returns false; the item was already counted.
    if (!startItem(item, hasPart, what, cancel) || target.isEmpty())
        return output;  // an empty target: the file could not be made; that failure was noted
    output.ready = true;
    output.append = true;
    output.target = target;
    output.rendered = render(write, &output.bytes);
    return output;
}

ExportOutput ExportStrategy::fileOrAppend(pst_item* item, bool hasPart, const char* what, const QString& target,
                                          const QString& defaultName, const CancelToken& cancel,
                                          const QByteArray& text)
{
    if (m_oneFile)
        return appendTo(item, hasPart, what, target, cancel, [&text](FILE* out) { return writeBytes(out, text); });
    return newFile(item, hasPart, what, target, defaultName, cancel, text);
}

bool ExportStrategy::writeOutput(const ExportOutput& output)
{
    // A cancel stops the walk, not the writer: what the walk already made is
    // written, so no finished item is dropped and counted as failed.
    if (!output.ready)
        return false;
    // An output made before a cancel is still ready and is written here.
    return output.append ? appendOutput(output) : writeNewFile(output);
}

bool ExportStrategy::writeNewFile(const ExportOutput& output)
{
    const QString& directory = output.target;
    std::unique_ptr<ExportLedger> own;
    ExportLedger* ledger = output.ledger;
    if (!ledger) {
        // A ledger of our own lives only for this one file and goes away on return.
        own = std::make_unique<ExportLedger>(directory, m_storeKey);
        ledger = own.get();
    }
    FILE* out = ledger->createFile();
    if (!out) {
        // errno is saved at once, before logging can change it.
        const int error = errno;
        mw::logWarning(QStringLiteral("Export %1 failed: unable to open output file in %2: %3.")
                           .arg(formatKey(), directory, QString::fromLocal8Bit(std::strerror(error))));
        noteFailure(directory, error);
        return false;
    }
    bool ok = output.rendered && writeBytes(out, output.bytes);
    // A failed render has no errno of its own, so EIO stands for it.
    int error = output.rendered ? errno : EIO;
    QString name;
    if (ok) {
        // A name taken by a file not ours: take the next one.
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = nextFreeName(*ledger, output.baseName, formatKey());
            ok = ledger->commitFile(out, name);
            error = errno;
            if (ok || error != EEXIST)
                break;
        }
        // After all tries hit EEXIST, the unnamed file is dropped so nothing of the item is left.
        if (!ok && error == EEXIST)
            ledger->discardFile(out);
    } else {
        // A failed write drops the unnamed file rather than naming a partial one.
        ledger->discardFile(out);
    }
    if (!ok) {
        // The path shown is the last name tried, or when none was tried, the name the item would
        // have got.
        const QString path = directory + QLatin1Char('/')
            + (name.isEmpty() ? nextFreeName(*ledger, output.baseName, formatKey()) : name);
        mw::logWarning(QStringLiteral("Export %1 failed: unable to write output file %2: %3.")
                           .arg(formatKey(), path, QString::fromLocal8Bit(std::strerror(error))));
        noteFailure(path, error);
    }
    return ok;
}

bool ExportStrategy::appendOutput(const ExportOutput& output)
{
    const QString& target = output.target;
    FILE* out = outputstreams::openForAppend(target);
    if (!out) {
        noteFailure(target, errno);
        mw::logWarning(QStringLiteral("Export %1 failed: unable to open output file %2.").arg(formatKey(), target));
        return false;
    }
    struct stat before {};
    // The size before appending is where a failed item gets cut back to.
    const off_t size = ::fstat(fileno(out), &before) == 0 ? before.st_size : 0;
    bool ok = output.rendered && writeBytes(out, output.bytes);
    // Closing must succeed too, since buffered bytes may only reach the file then.
    ok = outputstreams::closeChecked(out) && ok;
    if (!ok) {
        // errno here comes from the write or close; EIO stands for a failed render.
        noteFailure(target, output.rendered ? errno : EIO);
        // Cutting back by path after the close removes the partial item, so it cannot run into the
        // next item appended.
        if (::truncate(QFile::encodeName(target).constData(), size) != 0)
            mw::logWarning(QStringLiteral("Export %1: unable to cut off a partial item in %2.").arg(formatKey(), target));
        mw::logWarning(QStringLiteral("Export %1 failed: unable to write output file %2.").arg(formatKey(), target));
    }
    return ok;
}

ExportOutput ExportToEml::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                      const QString& target, const CancelToken& cancel)
{
    mailwriter::MailWriterOptions options;
    // EML output keeps RTF; the lambda runs inside newFile while pf, item and options are still in
    // scope.
    options.mode = mailwriter::MailMode::Eml;
    options.keepRtf = true;
    options.storeKey = m_storeKey;
    options.node = node;
    return newFile(item, item && item->email, "email", target, QStringLiteral("mail"), cancel,
                   [&](FILE* out) { return mailwriter::writeMail(out, pf, item, options); });
}

ExportOutput ExportToVcf::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                      const QString& target, const CancelToken& cancel)
{
    // Empty unless the item writers give this item a ".vcf" text, which then counts as a missing
    // part.
    const QByteArray card = itemText(lock, pf, item, node, m_storeKey, ".vcf");
    return fileOrAppend(item, !card.isEmpty(), "contact", target, QStringLiteral("contact"), cancel, card);
}

ExportOutput ExportToIcs::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                      const QString& target, const CancelToken& cancel)
{
    const bool has = item && item->appointment;
    // When collecting, only the event components are taken, since the caller writes the calendar's
    // begin and end; otherwise each appointment gets a full ".ics" of its own.
    const QByteArray text = !has ? QByteArray()
        : m_oneFile ? componentsOf({lock, pf, item, node, m_storeKey}, itemwriters::addEventComponents)
                    : itemText(lock, pf, item, node, m_storeKey, ".ics");
    return fileOrAppend(item, !text.isEmpty(), "appointment", target, QStringLiteral("calendar"), cancel, text);
}

ExportOutput ExportToIcs2::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                       const QString& target, const CancelToken& cancel)
{
    // Journal entries always get a file of their own; setOneFile has no effect on them.
    const QByteArray text = item && item->journal ? itemText(lock, pf, item, node, m_storeKey, ".ics") : QByteArray();
    return newFile(item, !text.isEmpty(), "journal", target, QStringLiteral("journal"), cancel, text);
}

ExportOutput ExportToVtodo::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                        const QString& target, const CancelToken& cancel)
{
    // Apart from a null item there is no kind test; an empty text alone marks the item as lacking
    // its part.
    const QByteArray text = !item ? QByteArray()
        : m_oneFile ? componentsOf({lock, pf, item, node, m_storeKey}, itemwriters::addTodoComponent)
                    : itemText(lock, pf, item, node, m_storeKey, ".ics");
    return fileOrAppend(item, !text.isEmpty(), "task", target, QStringLiteral("task"), cancel, text);
}

ExportOutput ExportToTxt::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                      const QString& target, const CancelToken& cancel)
{
    const QByteArray text = itemText(lock, pf, item, node, m_storeKey, ".txt");
    // Notes always get a file of their own, whatever setOneFile says.
    return newFile(item, !text.isEmpty(), "note", target, QStringLiteral("note"), cancel, text);
}

ExportOutput ExportToMbox::prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                       const QString& target, const CancelToken& cancel)
{
    mailwriter::MailWriterOptions options;
    options.mode = mailwriter::MailMode::Mbox;
    options.keepRtf = true;
    options.storeKey = m_storeKey;
    options.node = node;
    // Mail is always appended to the folder's mailbox file, whatever m_oneFile says.
    return appendTo(item, item && item->email, "email", target, cancel,
                    [&](FILE* out) { return mailwriter::writeMail(out, pf, item, options); });
}
