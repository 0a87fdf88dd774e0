// marrowin-cli: prints a PST file's folder tree, a folder's records or one
// record, searches files through their search indexes, builds the indexes,
// or converts a file's folders into files; all through the same document,
// caches, search and log as the program.

#include "cli/ConvertCommand.h"
#include "common/ProductProfile.h"
#include "host/shell/MessageHandler.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/search/PstSearch.h"
#include "sorrel/search/PstSearchRecords.h"
#include "sorrel/search/PstSearchScope.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstForest.h"

#include <Corbelin/SupportFoundation.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unordered_map>
#include <cstdio>
#include <unistd.h>

namespace {

const char* const kUsage =
    "Usage: marrowin-cli [--json] tree FILE | items FILE FOLDER | show FILE ID | check FILE\n"
    "       marrowin-cli [--json] search [--field FIELD] [--folder FOLDER] FILE... -- QUERY\n"
    "       marrowin-cli index FILE...\n"
    "       marrowin-cli convert FILE... OUTDIR [--formats LIST] [--folder FOLDER] [--keep-empty-folders]\n"
    "       marrowin-cli convert --help   (formats, progress and exit status of convert)\n"
    "       marrowin-cli --help | --version\n"
    "  FOLDER: folder names joined by '/' as 'tree' prints them, from the first level below the file\n"
    "          (e.g. \"Top of Personal Folders/Inbox\"; \"\" is the file itself), or #ID with a folder id\n"
    "  ID:     a descriptor id as 'tree' and 'items' print it (decimal, or hexadecimal with 0x)\n"
    "  FIELD:  any (default), subject, from, recipient, body or attachment\n"
    "  check:  reads every folder and item as the viewer shows them (bodies, attachments) and\n"
    "          lists the folders with damaged items; exits 0 also when items were skipped\n";

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage()
{
    err() << kUsage;
    return 2;
}

QString kindName(PstItemKind kind)
{
    switch (kind) {
    case PstItemKind::Mail: return QStringLiteral("mail");
    case PstItemKind::Calendar: return QStringLiteral("calendar");
    case PstItemKind::Contact: return QStringLiteral("contact");
    case PstItemKind::Journal: return QStringLiteral("journal");
    case PstItemKind::Task: return QStringLiteral("task");
    case PstItemKind::Note: return QStringLiteral("note");
    case PstItemKind::Folder: return QStringLiteral("folder");
    }
    return QStringLiteral("unknown");
}

QString oneLine(QString text)
{
    const auto breaks = [](QChar c) { return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    // Most texts hold no break: those are not copied.
    if (std::none_of(text.cbegin(), text.cend(), breaks))
        return text;
    for (QChar& c : text) {
        if (breaks(c))
            c = QLatin1Char(' ');
    }
    return text;
}

QString listDate(const PstItem& item)
{
    return optionalDateText(item.sortTime(), kListDateFormat);
}

QString fieldValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::LongLong)
        return QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC).toString(Qt::ISODate);
    return value.toString();
}

bool parseId(QString text, uint64_t& id)
{
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    bool ok = false;
    id = text.toULongLong(&ok, 0);
    return ok && id != 0;
}

// "%n damaged item(s) skipped" in English: the terminal gets no translation.
QString damagedLine(int count)
{
    return QStringLiteral("%1 damaged item(s) skipped").arg(count);
}

// The tree walks folders only; each folder's count is the one it records
// about itself, so no item is parsed (the damaged ones it can tell are
// folders that do not parse).
QJsonObject treeJson(const PstFolderItemPtr& folder)
{
    QJsonArray subfolders;
    for (const PstFolderItemPtr& sub : folder->subfolders())
        subfolders.append(treeJson(sub));
    QJsonObject json{{"name", folder->name()},
                     {"id", QString::number(folder->id())},
                     {"items", folder->contentCount()},
                     {"subfolders", subfolders}};
    if (folder->damagedCount() > 0)
        json.insert("damaged", folder->damagedCount());
    return json;
}

void printTree(const PstFolderItemPtr& folder, int depth)
{
    out() << QString(depth * 2, QLatin1Char(' ')) << oneLine(folder->name()) << " (" << folder->contentCount()
          << " items) #" << folder->id();
    if (folder->damagedCount() > 0)
        out() << " [" << damagedLine(folder->damagedCount()) << ']';
    out() << '\n';
    for (const PstFolderItemPtr& sub : folder->subfolders())
        printTree(sub, depth + 1);
}

PstFolderItemPtr findByNames(PstFolderItemPtr folder, const QString& path)
{
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder->loadChildren();
        PstFolderItemPtr next;
        for (const PstFolderItemPtr& sub : folder->subfolders()) {
            if (sub->name() == name) {
                next = sub;
                break;
            }
        }
        if (!next)
            return {};
        folder = next;
    }
    return folder;
}

// FOLDER as the usage line describes it, loaded, last in the list of the
// folders on its way down (kept while it is used); empty when there is none.
// By id the folder is looked up, not searched for.
QList<PstFolderItemPtr> findFolder(const PstFolderItemPtr& fileNode, const QString& spec)
{
    QList<PstFolderItemPtr> path;
    uint64_t id = 0;
    if (!spec.startsWith(QLatin1Char('#'))) {
        if (PstFolderItemPtr folder = findByNames(fileNode, spec))
            path.append(folder);
    } else if (parseId(spec, id)) {
        path = pstFolderPathById(fileNode, id);
    }
    if (!path.isEmpty())
        path.last()->loadChildren();
    return path;
}

int listItems(const PstFolderItemPtr& folder, bool json)
{
    if (folder->damagedCount() > 0)
        err() << damagedLine(folder->damagedCount()) << '\n';
    QJsonArray records;
    for (const std::shared_ptr<PstItem>& item : folder->items()) {
        if (json) {
            records.append(QJsonObject{{"id", QString::number(item->id())},
                                       {"kind", kindName(item->kind())},
                                       {"title", item->title()},
                                       {"subject", item->subject()},
                                       {"date", listDate(*item)}});
        } else {
            out() << item->id() << '\t' << kindName(item->kind()) << '\t' << oneLine(item->title()) << '\t'
                  << oneLine(item->subject()) << '\t' << listDate(*item) << '\n';
        }
    }
    if (json)
        out() << QJsonDocument(records).toJson();
    return 0;
}

int showItem(const PstItem& item, uint64_t id, bool json)
{
    QStringList attachments;
    for (const auto& attachment : item.attachments())
        attachments << attachment->name;
    const PstItemBody body = item.loadBody();
    const PstItem::Fields itemFields = item.fields();
    if (json) {
        QJsonObject fields;
        for (auto it = itemFields.cbegin(); it != itemFields.cend(); ++it)
            fields.insert(it.key(), fieldValue(it.value()));
        out() << QJsonDocument(QJsonObject{{"id", QString::number(id)},
                                           {"kind", kindName(item.kind())},
                                           {"title", item.title()},
                                           {"subject", item.subject()},
                                           {"fields", fields},
                                           {"body", body.plain},
                                           {"html", body.html},
                                           {"attachments", QJsonArray::fromStringList(attachments)}})
                     .toJson();
        return 0;
    }
    out() << "id: " << id << "\nkind: " << kindName(item.kind()) << "\ntitle: " << item.title()
          << "\nsubject: " << item.subject() << '\n';
    for (auto it = itemFields.cbegin(); it != itemFields.cend(); ++it)
        out() << it.key() << ": " << fieldValue(it.value()) << '\n';
    if (!body.plain.isEmpty())
        out() << "body: " << body.plain << '\n';
    if (!body.html.isEmpty())
        out() << "html: " << body.html << '\n';
    for (const QString& name : attachments)
        out() << "attachment: " << name << '\n';
    return 0;
}

// Everything the viewer reads of one record: its texts, its body as shown
// and searched, every attachment's bytes, and the record parsed again by id
// as search results are.
void readAsShown(const PstFileHandle& handle, PstItem& item)
{
    const PstItemBody body = item.loadBody();
    item.searchText();
    item.infoSections(body);
    item.fieldTextFresh(PstSearchField::Body);
    if (item.kind() == PstItemKind::Mail)
        static_cast<PstMailItem&>(item).displayHtml(body);
    for (const auto& attachment : item.attachments())
        item.loadAttachmentData(*attachment);
    if (item.descriptorId())
        loadItemById(handle, item.descriptorId());
}

struct CheckTotals {
    int folders = 0;
    int items = 0;
    int damaged = 0;
};

void checkFolder(const PstFileHandle& handle, const PstFolderItemPtr& folder, const QString& path,
                 CheckTotals& totals, QJsonArray& damagedFolders)
{
    folder->loadChildren();
    ++totals.folders;
    for (const std::shared_ptr<PstItem>& item : folder->items()) {
        readAsShown(handle, *item);
        ++totals.items;
    }
    if (folder->damagedCount() > 0) {
        totals.damaged += folder->damagedCount();
        damagedFolders.append(QJsonObject{{"folder", path}, {"id", QString::number(folder->id())},
                                          {"damaged", folder->damagedCount()}});
    }
    for (const PstFolderItemPtr& sub : folder->subfolders())
        checkFolder(handle, sub, path.isEmpty() ? sub->name() : path + QLatin1Char('/') + sub->name(), totals,
                    damagedFolders);
}

int checkFile(const PstFileHandle& handle, const PstFolderItemPtr& fileNode, bool json)
{
    CheckTotals totals;
    QJsonArray damagedFolders;
    checkFolder(handle, fileNode, QString(), totals, damagedFolders);
    if (json) {
        out() << QJsonDocument(QJsonObject{{"folders", totals.folders},
                                           {"items", totals.items},
                                           {"damaged", totals.damaged},
                                           {"damagedFolders", damagedFolders}})
                     .toJson();
        return 0;
    }
    for (const QJsonValue& v : damagedFolders) {
        const QJsonObject o = v.toObject();
        out() << oneLine(o["folder"].toString()) << " #" << o["id"].toString() << ": "
              << damagedLine(o["damaged"].toInt()) << '\n';
    }
    out() << totals.folders << " folders, " << totals.items << " items, "
          << damagedLine(totals.damaged) << '\n';
    return 0;
}

int openFailed(const PstDocument& document, bool json)
{
    const QString step = PstDocument::failureText(document.failure());
    if (json)
        out() << QJsonDocument(QJsonObject{{"error", "Error opening file."}, {"step", step}}).toJson();
    err() << "Error opening file.\n" << "Failed step: " << step << '\n';
    return 1;
}

// ------------------------------------------------------------ index, search

// One file of a search or index command: its handle and its folders.
struct OpenFile {
    PstSearchDocument document;
    PstFolderItemPtr folders;  // the file node of a walk over folders (items not kept)
    bool indexUsable = false;
};

// Opens path and makes sure its search index is current: a missing, stale
// or damaged one is built (with a progress line on a terminal); verifyPages
// reads every page of an index on disk before calling it usable. False when
// the file does not open; the failure is printed.
bool openForSearch(const QString& path, bool json, OpenFile& file, bool verifyPages = false)
{
    PstDocument document;
    if (!document.open(path)) {
        openFailed(document, json);
        return false;
    }
    file.document = {path, document.handle()};
    const bool terminal = isatty(STDERR_FILENO);
    PstSearchLoad load;
    load.keepItems = false;
    load.verifyPages = verifyPages;
    bool building = false;
    load.announce = [&](bool usable) { building = !usable; };
    if (terminal) {
        load.progress = [&](int done, int total) {
            err() << "\rBuilding index of " << path << ": " << done << '/' << total << " folders" << Qt::flush;
        };
    }
    PstSearchLoadResult loaded = pstLoadForSearch(file.document, load);
    if (terminal && building)
        err() << '\n' << Qt::flush;
    file.folders = loaded.forest.root;
    file.indexUsable = loaded.indexUsable;
    if (!file.folders) {
        openFailed(document, json);
        return false;
    }
    return true;
}

// Folder names as 'tree' prints them (#id for a folder not found).
QString folderPathText(const PstFolderItemPtr& fileNode, const QList<qint64>& ids)
{
    QStringList names;
    PstFolderItemPtr folder = fileNode;
    for (qint64 id : ids) {
        folder = folder ? folder->subfolderById(quint64(id)) : PstFolderItemPtr();
        names << (folder ? folder->name() : QStringLiteral("#%1").arg(id));
    }
    return names.join(QLatin1Char('/'));
}

bool parseField(const QString& text, PstSearchField& field)
{
    static const QStringList names = {QStringLiteral("any"),       QStringLiteral("subject"), QStringLiteral("from"),
                                      QStringLiteral("recipient"), QStringLiteral("body"),    QStringLiteral("attachment")};
    const qsizetype i = names.indexOf(text.toLower());
    if (i < 0)
        return false;
    field = PstSearchField(i);
    return true;
}

// Never "index ready" over a file that is not whole: every page of an index
// found on disk is verified first (a damaged one is deleted and rebuilt).
int indexFiles(const QStringList& paths)
{
    int status = 0;
    for (const QString& path : paths) {
        OpenFile file;
        if (!openForSearch(path, false, file, true)) {
            status = 1;
            continue;
        }
        if (!file.indexUsable) {
            err() << "Cannot write the search index of " << path << '\n';
            status = 1;
            continue;
        }
        out() << path << '\t' << "index ready" << '\n';
    }
    return status;
}

struct SearchOptions {
    PstSearchField field = PstSearchField::Any;
    QString folder;
    bool scoped = false;
    QStringList files;
    QString query;
};

// The rows of a --json search, printed as they come (an answer may hold a
// million rows).
struct JsonRows {
    bool any = false;
    void add(const QJsonObject& row)
    {
        out() << (any ? ",\n" : "[\n") << QJsonDocument(row).toJson(QJsonDocument::Compact);
        any = true;
    }
    void finish() { out() << (any ? "\n]\n" : "[]\n"); }
};

// Reads the cards and Body texts of an answer's rows in the answer's order:
// the index rows of each file through one cursor (rows come in ascending
// order per file, so each read is a step on, not a lookup).
class RowReader {
public:
    // Whether row's card, and its Body text when Body matched, read (index
    // rows; item rows always do). Makes no strings.
    bool check(const PstSearchResult& row)
    {
        PstSearchRowCursor* rows = cursor(row);
        if (!rows)
            return true;
        return rows->cardReads(row.sourceRow)
            && (!row.matched.contains(int(PstSearchField::Body))
                || rows->fieldText(row.sourceRow, PstSearchField::Body, nullptr));
    }
    // row's card, and its Body text when Body matched (empty otherwise).
    void read(const PstSearchResult& row, PstSearchCard& card, QString& body)
    {
        const bool wantBody = row.matched.contains(int(PstSearchField::Body));
        body.clear();
        if (PstSearchRowCursor* rows = cursor(row)) {
            rows->card(row.sourceRow, card);
            if (wantBody)
                rows->fieldText(row.sourceRow, PstSearchField::Body, &body);
            return;
        }
        card = row.card();
        if (wantBody)
            body = row.fieldText(PstSearchField::Body);
    }

private:
    PstSearchRowCursor* cursor(const PstSearchResult& row)
    {
        if (!row.source)
            return nullptr;
        if (row.source.get() != m_source) {
            m_source = row.source.get();
            auto& cursor = m_cursors[m_source];
            if (!cursor)
                cursor = std::make_unique<PstSearchRowCursor>(row.source);
            m_cursor = cursor.get();
        }
        return m_cursor;
    }

    std::unordered_map<const PstSearchIndexReader*, std::unique_ptr<PstSearchRowCursor>> m_cursors;
    const PstSearchIndexReader* m_source = nullptr;
    PstSearchRowCursor* m_cursor = nullptr;
};

// Reads what printing the rows reads of the indexes (every card, the body
// text of a snippet) and answers the files whose index turned out damaged on
// the way: their rows came from a damaged file and are not to be printed.
QStringList damagedWhileRead(const PstSearchResponse& response)
{
    RowReader reader;
    for (const PstSearchResult& row : response.rows) {
        if (!row.source || row.source->damaged() || response.damagedIndexes.contains(row.filePath))
            continue;
        reader.check(row);
    }
    return pstDamagedSources(response.rows, response.damagedIndexes);
}

// Folder names of folder id paths of one file, the last one kept (rows come
// folder by folder).
class FolderNames {
public:
    const QString& text(const PstFolderItemPtr& fileNode, const QList<qint64>& ids)
    {
        if (fileNode != m_fileNode || ids != m_ids) {
            m_fileNode = fileNode;
            m_ids = ids;
            m_text = folderPathText(fileNode, ids);
        }
        return m_text;
    }

private:
    PstFolderItemPtr m_fileNode;
    QList<qint64> m_ids;
    QString m_text;
};

// Runs one search over files (all of them, or the one whose folder scopes
// it) and prints its rows. An index found damaged on the way (in the search
// or in the rows it answered) was deleted: it is rebuilt and the search runs
// again, once. False when it cannot be.
bool searchFiles(QList<OpenFile>& files, const SearchOptions& options, const QList<uint64_t>& scopeFolder,
                 JsonRows& json, bool asJson)
{
    PstSearchRequest request;
    request.query = options.query;
    request.field = options.field;
    request.cache = std::make_shared<PstSearchRecordCache>();
    QHash<QString, PstFolderItemPtr> fileNodes;
    for (const OpenFile& file : files) {
        request.requestedFiles << file.document.path;
        request.openFiles << file.document;
        fileNodes.insert(file.document.path, file.folders);
        if (options.scoped)  // one file
            pstScopeSearch(request, file.document.path, scopeFolder);
    }
    PstSearchResponse response = runSearch(request);
    if (QStringList damaged = damagedWhileRead(response); !damaged.isEmpty()) {
        for (OpenFile& file : files) {
            if (damaged.contains(file.document.path) && !openForSearch(file.document.path, asJson, file))
                return false;
        }
        request.cache = std::make_shared<PstSearchRecordCache>();
        response = runSearch(request);
        damaged = damagedWhileRead(response);
        for (const QString& path : std::as_const(damaged))
            err() << "The search index of " << path << " is damaged and was deleted; search again to rebuild it.\n";
        if (!damaged.isEmpty())
            return false;
    }
    QStringList fieldNames;
    for (int field = 0; field <= 5; ++field)
        fieldNames << searchFieldName(field);
    RowReader reader;
    FolderNames folders;
    PstSearchCard card;
    QString body;
    for (const PstSearchResult& row : std::as_const(response.rows)) {
        reader.read(row, card, body);
        QStringList matched;
        for (int i = 0; i < row.matched.count(); ++i)
            matched << fieldNames.value(row.matched.at(i));
        const QString snippet = body.isEmpty() ? QString() : searchSnippet(body, response.terms, 40);
        const QString& folder = folders.text(fileNodes.value(row.filePath), card.folderPath);
        const QString kind = kindName(PstItemKind(card.kind));
        if (asJson) {
            json.add(QJsonObject{{"file", row.filePath},
                                 {"folder", folder},
                                 {"id", QString::number(card.itemId)},
                                 {"kind", kind},
                                 {"title", card.title},
                                 {"date", card.dateText},
                                 {"matched", QJsonArray::fromStringList(matched)},
                                 {"snippet", snippet}});
        } else {
            out() << row.filePath << '\t' << oneLine(folder) << '\t' << kind << '\t' << oneLine(card.title) << '\t'
                  << oneLine(card.dateText) << '\t' << matched.join(QLatin1Char(',')) << '\t' << oneLine(snippet)
                  << '\n';
        }
    }
    return true;
}

int search(const SearchOptions& options, bool json)
{
    QList<OpenFile> files;
    for (const QString& path : options.files) {
        OpenFile file;
        if (!openForSearch(path, json, file))
            return 1;
        files.append(file);
    }
    JsonRows rows;
    bool ok = true;
    if (!options.scoped) {
        ok = searchFiles(files, options, {}, rows, json);
    } else {
        // A folder scopes one file at a time: each file searches its own.
        for (OpenFile& file : files) {
            const QList<PstFolderItemPtr> way = findFolder(file.folders, options.folder);
            const PstFolderItemPtr folder = way.isEmpty() ? PstFolderItemPtr() : way.last();
            if (!folder) {
                err() << "Folder not found: " << options.folder << " in " << file.document.path << '\n';
                return 1;
            }
            QList<OpenFile> one{file};
            ok = searchFiles(one, options, folder->idPath(), rows, json) && ok;
        }
    }
    if (json)
        rows.finish();
    return ok ? 0 : 1;
}

// search [--field FIELD] [--folder FOLDER] FILE... -- QUERY
bool parseSearch(QStringList args, SearchOptions& options)
{
    const qsizetype dashes = args.indexOf(QStringLiteral("--"));
    if (dashes < 0)
        return false;
    options.query = args.mid(dashes + 1).join(QLatin1Char(' ')).trimmed();
    args = args.first(dashes);
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return false;
        const QString value = args.takeFirst();
        if (option == QLatin1String("--field")) {
            if (!parseField(value, options.field))
                return false;
        } else if (option == QLatin1String("--folder")) {
            options.folder = value;
            options.scoped = true;
        } else {
            return false;
        }
    }
    options.files = args;
    return !options.files.isEmpty() && !options.query.isEmpty();
}

// What the command line asks for.
struct Invocation {
    QString command;
    QStringList args;  // the command's own arguments
    bool json = false;
    ConvertOptions convert;
    SearchOptions search;
    uint64_t id = 0;   // show
};

constexpr int kGoOn = -1;

// Reads the command line into inv. kGoOn, or the exit status to end with
// (help and version printed, or wrong usage).
int parseCommandLine(QStringList args, Invocation& inv)
{
    if (args == QStringList{QStringLiteral("--help")} || args == QStringList{QStringLiteral("-h")}) {
        out() << kUsage << '\n' << kConvertHelp;
        return 0;
    }
    if (args == QStringList{QStringLiteral("--version")}) {
        out() << "marrowin-cli " << ProductProfile::kVersion << '\n';
        return 0;
    }
    if (!args.isEmpty() && args.first() == QLatin1String("convert")) {
        QString error;
        if (!parseConvertArguments(args.mid(1), &inv.convert, &error)) {
            err() << "marrowin-cli convert: " << error << '\n';
            return usage();
        }
        if (inv.convert.help) {
            out() << kConvertHelp;
            return 0;
        }
        inv.command = QStringLiteral("convert");
        return kGoOn;
    }
    // --json anywhere before a search's query (which is the user's text).
    const qsizetype dashes = args.indexOf(QStringLiteral("--"));
    QStringList head = dashes < 0 ? args : args.first(dashes);
    inv.json = head.removeAll(QStringLiteral("--json")) > 0;
    args = dashes < 0 ? head : head + args.mid(dashes);
    if (args.isEmpty())
        return usage();
    inv.command = args.takeFirst();
    inv.args = args;
    if (inv.command == QLatin1String("search"))
        return parseSearch(args, inv.search) ? kGoOn : usage();
    if (inv.command == QLatin1String("index"))
        return args.isEmpty() || inv.json ? usage() : kGoOn;
    const int wanted = inv.command == QLatin1String("tree") || inv.command == QLatin1String("check") ? 1
        : (inv.command == QLatin1String("items") || inv.command == QLatin1String("show")) ? 2 : -1;
    if (wanted < 0 || args.size() != wanted)
        return usage();
    if (inv.command == QLatin1String("show") && !parseId(args.at(1), inv.id))
        return usage();
    return kGoOn;
}

void startLogging()
{
    ProductProfile::makeDirectories();
    Corbelin::ILogConfig::InitializeLogConfig(ProductProfile::logDirectory().toStdString());
    // Qt's own messages (the records' debug lines among them) go to the log,
    // in the host's line form, not onto the terminal.
    HostLog::installMessageHandler();
}

// Converts one file into directory; totals adds it up.
int convertFile(const QString& path, const QString& directory, const ConvertOptions& convert, ConvertTotals* totals)
{
    PstDocument document;
    PstFolderItemPtr fileNode;
    if (document.open(path))
        fileNode = document.parse(path);
    if (!fileNode)
        return openFailed(document, false);
    PstFolderItemPtr root = fileNode;
    QList<PstFolderItemPtr> way;  // keeps the folders above root alive
    if (!convert.folder.isEmpty()) {
        way = findFolder(fileNode, convert.folder);
        if (way.isEmpty()) {
            err() << "Folder not found: " << convert.folder << '\n';
            return 1;
        }
        root = way.last();
    }
    err().flush();
    return runConvert(root, directory, convert, totals);
}

// Every FILE in turn, each into its own directory; a summary each and, for
// several, their total. Ctrl+C stops before the next file.
int convertCommand(const ConvertOptions& convert)
{
    const QStringList directories = convertDirectories(convert);
    if (convert.files.size() == 1)
        return convertFile(convert.files.first(), directories.first(), convert, nullptr);
    ConvertTotals totals;
    for (qsizetype i = 0; i < convert.files.size(); ++i) {
        std::printf("%s -> %s\n", qPrintable(convert.files.at(i)), qPrintable(directories.at(i)));
        std::fflush(stdout);
        err() << convert.files.at(i) << '\n' << Qt::flush;
        const int status = convertFile(convert.files.at(i), directories.at(i), convert, &totals);
        ++totals.files;
        if (status == 1)
            ++totals.notOpened;
        totals.status = worseStatus(totals.status, status);
        if (status == kExitInterrupted)
            break;
    }
    printConvertTotal(totals, convert.formats);
    return totals.status;
}

int treeCommand(const QString& path, const PstDocument& document, bool json)
{
    PstForestWalk foldersOnly;
    foldersOnly.foldersOnly = true;
    const PstFolderItemPtr folders = pstBuildForest(path, document.handle(), foldersOnly).root;
    if (json)
        out() << QJsonDocument(treeJson(folders)).toJson();
    else
        printTree(folders, 0);
    return 0;
}

int itemsCommand(const PstFolderItemPtr& fileNode, const QString& folder, bool json)
{
    const QList<PstFolderItemPtr> path = findFolder(fileNode, folder);
    if (path.isEmpty()) {
        err() << "Folder not found: " << folder << '\n';
        return 1;
    }
    return listItems(path.last(), json);
}

int showCommand(const PstDocument& document, uint64_t id, const QString& idText, bool json)
{
    const std::shared_ptr<PstItem> item = loadItemById(document.handle(), id);
    if (!item) {
        err() << "Item not found: " << idText << '\n';
        return 1;
    }
    return showItem(*item, id, json);
}

// tree, items, show and check: one file, opened and parsed first.
int fileCommand(const Invocation& inv)
{
    const QString path = inv.args.at(0);
    PstDocument document;
    PstFolderItemPtr fileNode;
    if (document.open(path))
        fileNode = document.parse(path);
    if (!fileNode)
        return openFailed(document, inv.json);
    if (inv.command == QLatin1String("tree"))
        return treeCommand(path, document, inv.json);
    if (inv.command == QLatin1String("check"))
        return checkFile(document.handle(), fileNode, inv.json);
    if (inv.command == QLatin1String("items"))
        return itemsCommand(fileNode, inv.args.at(1), inv.json);
    return showCommand(document, inv.id, inv.args.at(1), inv.json);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The same names as the program, so both use one settings store.
    QCoreApplication::setOrganizationName(QString::fromLatin1(ProductProfile::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(ProductProfile::kApplicationName));
    Invocation inv;
    if (const int status = parseCommandLine(app.arguments().mid(1), inv); status != kGoOn)
        return status;
    // A file size limit fails the file being written (the log's too)
    // instead of ending the program.
    if (inv.command == QLatin1String("convert"))
        std::signal(SIGXFSZ, SIG_IGN);
    startLogging();
    if (inv.command == QLatin1String("search"))
        return search(inv.search, inv.json);
    if (inv.command == QLatin1String("index"))
        return indexFiles(inv.args);
    if (inv.command == QLatin1String("convert"))
        return convertCommand(inv.convert);
    return fileCommand(inv);
}
