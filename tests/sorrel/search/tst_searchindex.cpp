// The search index file: what is written reads back, a query answers from
// the words it holds, and a reader takes a file whole or not at all (any
// damaged page, a file cut short, another format: never a wrong answer).

#include "sorrel/search/PstSearch.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchVfs.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const SearchIndexKey kKey{1234, 1700000000, 11, 22, 33, 44};
constexpr int kPage = PstSearchIndexLimits::kPageSize;

PstSearchRecord record(qint64 id, int kind, QList<qint64> folder)
{
    PstSearchRecord r;
    r.itemId = id;
    r.folderPath = std::move(folder);
    r.kind = kind;
    r.rowInFolder = int(id % 7);
    r.title = QStringLiteral("Title %1").arg(id);
    r.subject = QStringLiteral("Grüße %1").arg(id);
    r.dateText = QStringLiteral("2024/05/01");
    r.iconPath = QStringLiteral(":/img/contact@3x.png");
    r.hasAttachments = kind == 0;
    r.taskFlag = kind == 4;
    r.fieldTexts = {{PstSearchField::Subject, r.subject},
                    {PstSearchField::From, QStringLiteral("Ann Lee ann@example.com")},
                    {PstSearchField::Body, QStringLiteral("お見積もり body %1 text").arg(id)}};
    return r;
}

QList<PstSearchRecord> sample()
{
    return {record(2097188, 0, {32802, 32834}), record(2097220, 2, {32802}), record(2097252, 4, {32802, 32834, 32866})};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Rows and matched fields of a query, as "row:fields" strings.
QStringList answer(const PstSearchIndexReader& reader, const QStringList& terms,
                   PstSearchField field = PstSearchField::Any, const QList<qint64>& scope = {})
{
    std::vector<PstSearchIndexMatch> matches;
    if (reader.find(terms, field, scope, {}, matches) != PstSearchIndexReader::Outcome::Done)
        return {QStringLiteral("failed")};
    QStringList rows;
    for (const PstSearchIndexMatch& m : matches) {
        QStringList fields;
        for (int f : m.fields.toList())
            fields << QString::number(f);
        rows << QStringLiteral("%1:%2").arg(m.row).arg(fields.join(QLatin1Char(',')));
    }
    return rows;
}

// What a row cursor gives of the rows, in the order asked for: each card's
// texts, each field's text, and whether the texts read as a whole.
QString cursorReads(const std::shared_ptr<const PstSearchIndexReader>& reader, const QList<qint64>& rows = {})
{
    QStringList all;
    PstSearchRowCursor cursor(reader);
    QList<qint64> order = rows;
    for (qint64 row = 1; rows.isEmpty() && row <= reader->itemCount(); ++row)
        order << row;
    for (qint64 row : order) {
        PstSearchCard c;
        all << QString::number(cursor.cardReads(row)) << QString::number(cursor.card(row, c));
        all << QString::number(c.itemId) << c.title << c.subject << c.dateText << c.iconPath;
        all << QString::number(cursor.fieldText(row, PstSearchField::Any, nullptr));
        for (int f = 1; f <= 5; ++f) {
            QString text;
            cursor.fieldText(row, PstSearchField(f), &text);
            all << text;
        }
    }
    return all.join(QLatin1Char('|'));
}

// What card() and fieldText() give of the same rows, as cursorReads has it.
QString lookups(const PstSearchIndexReader& reader, const QList<qint64>& rows)
{
    QStringList all;
    for (qint64 row : rows) {
        const PstSearchCard c = reader.card(row);
        all << "1" << "1" << QString::number(c.itemId) << c.title << c.subject << c.dateText << c.iconPath << "1";
        for (int f = 1; f <= 5; ++f)
            all << reader.fieldText(row, PstSearchField(f));
    }
    return all.join(QLatin1Char('|'));
}

// Everything a reader gives of a file: every card, every text, and queries.
QString everything(const std::shared_ptr<const PstSearchIndexReader>& pointer)
{
    const PstSearchIndexReader& reader = *pointer;
    QStringList all;
    for (qint64 row = 1; row <= reader.itemCount(); ++row) {
        const PstSearchCard c = reader.card(row);
        all << QString::number(c.itemId) << c.title << c.subject << c.dateText << c.iconPath;
        for (int f = 1; f <= 5; ++f)
            all << reader.fieldText(row, PstSearchField(f));
    }
    all << answer(reader, {"body"}) << answer(reader, {"ANN", "grüsse"}) << answer(reader, {"見積"});
    return all.join(QLatin1Char('|')) + QLatin1Char('#') + cursorReads(pointer);
}

// The words the index keeps of a text, computed the plain way: each code
// point folded on its own (a lone surrogate as U+FFFD), cut at white space,
// the first occurrence of each kept.
QList<QByteArray> plainWords(const QString& text)
{
    QList<QByteArray> words;
    QString word;
    const auto end = [&] {
        if (!word.isEmpty() && !words.contains(word.toUtf8()))
            words.append(word.toUtf8());
        word.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (QChar::isSpace(c)) {
            end();
            continue;
        }
        const char32_t folded = QChar::toCaseFolded(c);
        word += QString::fromUcs4(&folded, 1);
    }
    end();
    return words;
}

} // namespace

class TestSearchIndex : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void writesAndReadsBack()
    {
        const QList<PstSearchRecord> records = sample();
        const QString file = path("written.pstsrch");
        QVERIFY(saveSearchIndex(file, kKey, records));
        QCOMPARE(searchIndexState(file, kKey), PstSearchIndexState::Usable);
        QVERIFY(searchIndexVerified(file, kKey));
        const auto reader = PstSearchIndexReader::open(file, kKey);
        QVERIFY(reader);
        QCOMPARE(reader->itemCount(), 3);
        for (int i = 0; i < records.size(); ++i) {
            const PstSearchRecord& r = records[i];
            const PstSearchCard c = reader->card(i + 1);
            QCOMPARE(c.itemId, r.itemId);
            QCOMPARE(c.folderPath, r.folderPath);
            QCOMPARE(c.kind, r.kind);
            QCOMPARE(c.rowInFolder, r.rowInFolder);
            QCOMPARE(c.title, r.title);
            QCOMPARE(c.subject, r.subject);
            QCOMPARE(c.dateText, r.dateText);
            QCOMPARE(c.iconPath, r.iconPath);
            QCOMPARE(c.hasAttachments, r.hasAttachments);
            QCOMPARE(c.taskFlag, r.taskFlag);
            for (int f = 1; f <= 5; ++f)
                QCOMPARE(reader->fieldText(i + 1, PstSearchField(f)), r.fieldText(PstSearchField(f)));
        }

        // A cursor reads the same, also going back or far ahead.
        QCOMPARE(cursorReads(reader, {1, 2, 3, 1, 3}), lookups(*reader, {1, 2, 3, 1, 3}));
        QCOMPARE(cursorReads(reader, {4}), QStringLiteral("0|0|0|||||0|||||"));

        // Words inside words, across fields, folder scopes.
        QCOMPARE(answer(*reader, {"見積", "EXAMPLE.c"}), (QStringList{"1:4,2", "2:4,2", "3:4,2"}));
        QCOMPARE(answer(*reader, {"2097220"}), (QStringList{"2:1,4"}));
        QCOMPARE(answer(*reader, {"2097220"}, PstSearchField::Body), (QStringList{"2:4"}));
        QCOMPARE(answer(*reader, {"body", "nowhere"}), QStringList());
        QCOMPARE(answer(*reader, {"e"}, PstSearchField::From, {32802, 32834}), (QStringList{"1:2", "3:2"}));

        // A cursor made after a rebuild took the name still reads the
        // reader's file, not the new one, and damages neither.
        QVERIFY(saveSearchIndex(file, kKey, records.mid(1)));
        QCOMPARE(cursorReads(reader, {1, 3, 2}), lookups(*reader, {1, 3, 2}));
        QCOMPARE(reader->card(1).itemId, records[0].itemId);
        QVERIFY(!reader->damaged());
        QCOMPARE(searchIndexState(file, kKey), PstSearchIndexState::Usable);

        // Nothing is written for a file whose state is unknown, or without a path.
        const QString unknown = path("unknown.pstsrch");
        QVERIFY(!saveSearchIndex(unknown, SearchIndexKey(), records));
        QVERIFY(!QFile::exists(unknown));
        QVERIFY(!saveSearchIndex(QString(), kKey, records));
        QCOMPARE(searchIndexState(unknown, kKey), PstSearchIndexState::Missing);
    }

    // A term found in very many words takes one pass over every word's
    // rows instead of a lookup per word: the same answer.
    void termsInVeryManyWords()
    {
        QList<PstSearchRecord> records;
        for (int i = 0; i < 20002; ++i) {
            PstSearchRecord r;
            r.folderPath = {1};
            r.fieldTexts = {{PstSearchField::Body, QStringLiteral("w%1 common").arg(i, 5, 10, QLatin1Char('0'))}};
            records << r;
        }
        const QString file = path("many.pstsrch");
        QVERIFY(saveSearchIndex(file, kKey, records));
        const auto reader = PstSearchIndexReader::open(file, kKey);
        QVERIFY(reader);
        QCOMPARE(answer(*reader, {"W"}).size(), 20002);          // 20,002 words: the pass
        QCOMPARE(answer(*reader, {"w1"}).size(), 10000);         // 10,000 words: lookups
        QCOMPARE(answer(*reader, {"w", "20001"}), QStringList{"20002:4"});
        QCOMPARE(answer(*reader, {"common", "w0000"}).size(), 10);
        const QList<qint64> rows{5, 6, 70, 71, 500, 20002, 7};  // steps, lookups past a gap, back
        QCOMPARE(cursorReads(reader, rows), lookups(*reader, rows));
    }

    void damage_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("state");  // PstSearchIndexState at open
        QTest::newRow("intact") << "intact" << int(PstSearchIndexState::Usable);
        QTest::newRow("the PST file changed") << "key" << int(PstSearchIndexState::Stale);
        QTest::newRow("the old stream format") << "old" << int(PstSearchIndexState::Stale);
        QTest::newRow("another version, sealed") << "version" << int(PstSearchIndexState::Stale);
        QTest::newRow("cut short by 49 bytes") << "cut49" << int(PstSearchIndexState::Damaged);
        QTest::newRow("cut short by a page") << "cutpage" << int(PstSearchIndexState::Damaged);
        QTest::newRow("empty") << "empty" << int(PstSearchIndexState::Damaged);
        QTest::newRow("no reserved bytes, sealed") << "reserve" << int(PstSearchIndexState::Damaged);
        QTest::newRow("a bit of page 1") << "page1" << int(PstSearchIndexState::Damaged);
    }
    void damage()
    {
        QFETCH(QString, what);
        QFETCH(int, state);
        const QString file = path("damaged.pstsrch");
        QVERIFY(saveSearchIndex(file, kKey, sample()));
        QByteArray bytes = readAll(file);
        SearchIndexKey key = kKey;
        const auto reseal = [&] { PstSearchVfs::sealPage(reinterpret_cast<uchar*>(bytes.data()), kPage, 1); };
        if (what == "key")
            key.modifiedSecs += 1;
        else if (what == "old")
            bytes = QByteArray("PSTSRCH1\0\0\0\3", 12) + QByteArray(60, '\0');
        else if (what == "version")
            qToBigEndian<qint32>(3, bytes.data() + 60), reseal();
        else if (what == "cut49")
            bytes.chop(49);
        else if (what == "cutpage")
            bytes.chop(kPage);
        else if (what == "empty")
            bytes.clear();
        else if (what == "reserve")
            bytes[20] = 0, reseal();
        else if (what == "page1")
            bytes[200] = char(bytes[200] ^ 0x10);
        QVERIFY(writeAll(file, bytes));
        QCOMPARE(int(searchIndexState(file, key)), state);
        PstSearchIndexState opened = PstSearchIndexState::Missing;
        const auto reader = PstSearchIndexReader::open(file, key, &opened);
        QCOMPARE(int(opened), state);
        QCOMPARE(bool(reader), state == int(PstSearchIndexState::Usable));
        // A damaged file is deleted at once; a stale one waits for its rebuild.
        QCOMPARE(QFile::exists(file), state != int(PstSearchIndexState::Damaged));
    }

    // The fuzzer's seeds must open as indexes of the current format: a seed
    // of an older one is turned down at its first page, and the fuzzer then
    // never reaches the decoding behind it (fuzz_searchindex_seeds rewrites them).
    void fuzzSeedsAreOfTheCurrentFormat()
    {
        const QDir seeds(qEnvironmentVariable("MARROWIN_SOURCE_DIR") + QStringLiteral("/fuzz/corpus/fuzz_searchindex"));
        const SearchIndexKey fuzzKey{4096, 1700000000, 1, 2, 3, 4};
        for (const auto& [name, items] : {std::pair{"empty", 0}, std::pair{"three-mails", 3}}) {
            const QString copy = path(name);
            QFile::remove(copy);
            QVERIFY2(QFile::copy(seeds.filePath(QLatin1String(name)), copy), name);
            const auto reader = PstSearchIndexReader::open(copy, fuzzKey);
            QVERIFY2(reader, name);
            QCOMPARE(reader->itemCount(), items);
        }
    }

    // Every page of a file, one flipped bit each: the reader either gives
    // exactly what was written or turns the file down (and deletes it).
    void everyDamagedPageIsCaught()
    {
        const QString file = path("pages.pstsrch");
        QVERIFY(saveSearchIndex(file, kKey, sample()));
        const QByteArray good = readAll(file);
        const QString expected = everything(PstSearchIndexReader::open(file, kKey));
        QVERIFY(expected.contains(QStringLiteral("お見積もり body 2097220 text")));
        const int pages = int(good.size() / kPage);
        QVERIFY(pages >= 6);
        for (int page = 0; page < pages; ++page) {
            for (int at : {21, 4000, kPage - 9, kPage - 4}) {
                QByteArray bytes = good;
                bytes[page * kPage + at] = char(bytes[page * kPage + at] ^ 0x04);
                QVERIFY(writeAll(file, bytes));
                QVERIFY(!searchIndexVerified(file, kKey));
                const auto reader = PstSearchIndexReader::open(file, kKey);
                if (!reader) {
                    QVERIFY(!QFile::exists(file));
                    continue;
                }
                const QString got = everything(reader);
                const QString where = QStringLiteral("page %1 byte %2").arg(page + 1).arg(at);
                if (reader->damaged())
                    QVERIFY2(!QFile::exists(file), qPrintable(where));
                else
                    QVERIFY2(got == expected, qPrintable(where));  // the bit was in a part no read touched
            }
        }
    }

    void wordsOfATextAreItsFoldedDistinctWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space only") << QStringLiteral(" \t\r\n\u00A0\u2028 ");
        QTest::newRow("case and separators") << QStringLiteral("Budget budget BUDGET\tmeeting\r\nMeeting  x");
        QTest::newRow("non-ASCII folding") << QStringLiteral("Grüße GRÜSSE ΣΊΣΥΦΟΣ σίσυφος ς \u212A k K İstanbul");
        QTest::newRow("non-ASCII white space") << QStringLiteral("a\u00A0b a\u2028b a\u3000b a\u0085b");
        QTest::newRow("surrogates") << QStringLiteral("\U0001D400\U0001D400 \U0001D400 x") + QChar(0xD800) + QStringLiteral("y ")
                                   + QChar(0xDC00);
        // Every ASCII code point, in runs long enough to be folded 16 at a time.
        QString ascii;
        for (char16_t c = 1; c < 128; ++c)
            ascii += QChar(c);
        QTest::newRow("every ASCII code point") << ascii + ascii.toLower() + QStringLiteral(" ") + ascii;
        QTest::newRow("long words alike at the start")
            << QStringLiteral("abcdefgh abcdefghI abcdefghi ABCDEFGHIJKLMNOPq abcdefghijklmnopQ abcdefg abcdefgh1 abcdefgh");
        // Many distinct words (the table grows), with shared beginnings.
        QString many;
        QRandomGenerator random(7);
        const QString letters = QStringLiteral("aAbB\u00E9\u00C9\u20AC");
        for (int w = 0; w < 20000; ++w) {
            const int length = 1 + int(random.bounded(20));
            for (int i = 0; i < length; ++i)
                many += letters[int(random.bounded(letters.size()))];
            many += random.bounded(10) == 0 ? QStringLiteral("\r\n") : QStringLiteral(" ");
        }
        QTest::newRow("many words") << many;
    }

    void wordsOfATextAreItsFoldedDistinctWords()
    {
        QFETCH(QString, text);
        QCOMPARE(searchIndexWords(text), plainWords(text));
    }

    void pathsAndKeys()
    {
        QVERIFY(searchIndexPath(QString()).isEmpty());
        // A missing file still has an index path, but no known state.
        const QString missing = path("missing.pst");
        QVERIFY(searchIndexPath(missing).endsWith(QStringLiteral(".pstsrch")));
        QVERIFY(!searchIndexKey(PstFileHandle()).isKnown());
        // A symbolic link names the same index as its target.
        const QString target = path("real.pst");
        QVERIFY(writeAll(target, "x"));
        const QString link = path("link.pst");
        QVERIFY(QFile::link(target, link));
        QCOMPARE(searchIndexPath(link), searchIndexPath(target));
        QVERIFY(searchIndexPath(missing) != searchIndexPath(target));
    }
};

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_searchindex.moc"
