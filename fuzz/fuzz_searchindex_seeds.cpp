// Writes the seed corpus of fuzz_searchindex: an index without items and one
// of three mails in two folders, written with the target's key. Run it again
// whenever the index format changes (a seed of another format is turned down
// at its first page and reaches nothing behind it):
//   build-fuzz/fuzz/fuzz_searchindex_seeds fuzz/corpus/fuzz_searchindex
#include "sorrel/search/PstSearchIndex.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const SearchIndexKey key{4096, 1700000000, 1, 2, 3, 4};  // fuzz_searchindex's key

    const auto mail = [](qint64 id, QList<qint64> folder, int row, const QString& subject, const QString& from,
                         const QString& to, const QString& body, const QString& attachment) {
        PstSearchRecord r;
        r.itemId = id;
        r.folderPath = std::move(folder);
        r.kind = 0;  // PstItemKind::Mail
        r.rowInFolder = row;
        r.title = from;
        r.subject = subject;
        r.dateText = QStringLiteral("2097/03/04");
        r.iconPath = QStringLiteral(":/icons/mail.png");
        r.hasAttachments = !attachment.isEmpty();
        r.fieldTexts = {{PstSearchField::Subject, subject},
                        {PstSearchField::From, from},
                        {PstSearchField::Recipient, to},
                        {PstSearchField::Body, body},
                        {PstSearchField::Attachment, attachment}};
        return r;
    };
    const QList<PstSearchRecord> three{
        mail(2097156, {32802, 32898}, 0, QStringLiteral("Budget for 2097"), QStringLiteral("Ann Archer ann@example.com"),
             QStringLiteral("Bo Berg bo@example.com"), QStringLiteral("The budget review is on Friday. Grüße, Ann"),
             QStringLiteral("budget.xlsx")),
        mail(2097188, {32802, 32898}, 1, QStringLiteral("Re: Budget"), QStringLiteral("Bo Berg bo@example.com"),
             QStringLiteral("Ann Archer ann@example.com  "), QStringLiteral("Agreed. ÆØÅ æøå 𝄞 — see the sheet"), {}),
        mail(2097220, {32802, 32930}, 0, QStringLiteral("Lunch"), QStringLiteral("Cy Cole cy@example.com"), {},
             QStringLiteral("Noon at the café?"), {}),
    };
    bool ok = saveSearchIndex(dir.filePath(QStringLiteral("empty")), key, {});
    ok = saveSearchIndex(dir.filePath(QStringLiteral("three-mails")), key, three) && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write the seeds into %s\n", argv[1]);
    return ok ? 0 : 1;
}
