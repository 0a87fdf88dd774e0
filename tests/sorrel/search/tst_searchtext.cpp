// Query words and matching (a search index of the same texts answers as
// QString's case-insensitive search does), snippets, highlight ranges and
// the HTML text of a body.

#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchText.h"

#include <QTemporaryDir>
#include <QtTest>

using FieldTexts = QMap<int, QString>;

namespace {

// Checks the search text helpers against fixed expectations: queries split on white space, then
// field matching run through matchSearchFields with a lookup built from a map of field numbers and
// repeated on an index saved from the same texts, then snippets, merged highlight ranges, HTML
// reduced to words and field names by number. This helper turns that map into the lookup, so a
// field absent from the map reads as an empty string and cannot match.
QString fieldText(const QMap<int, QString>& texts, PstSearchField field) { return texts.value(int(field)); }

} // namespace

class TestSearchText : public QObject {
    Q_OBJECT
private slots:
    void splitsQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");
        QTest::newRow("spaces around and between") << "  Budget \t  meeting  " << QStringList{"Budget", "meeting"};
        QTest::newRow("line break") << "a\nb" << QStringList{"a", "b"};
        // Only white space gives no terms at all, not one empty term.
        QTest::newRow("only whitespace") << " \t " << QStringList();
    }
    void splitsQueries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        QCOMPARE(splitSearchTerms(query), terms);
    }

    void matchesFields_data()
    {
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("field");
        QTest::addColumn<FieldTexts>("texts");
        QTest::addColumn<QList<int>>("matched");
        // Keys are field numbers: 1 Subject, 2 From, 4 Body, 5 Attachment, and field 0 asks for
        // Any.
        const QMap<int, QString> mail{{1, "Quarterly BUDGET"}, {2, "Ann Lee ann@example.com"}, {3, "Bob  "},
                                      {4, "the meeting notes and the budget"}, {5, "plan.pdf"}};
        // Under Any each term may sit in a different field, and every field holding some term is
        // listed: budget is in 1 and 4, meeting only in 4.
        QTest::newRow("words in subject and body, Any") << splitSearchTerms("  budget   meeting ") << 0 << mail
                                                         << QList<int>{1, 4};
        // Naming one field needs every term inside that field; Subject lacks meeting, so nothing
        // matches.
        QTest::newRow("words in subject and body, Subject") << QStringList{"budget", "meeting"} << 1 << mail
                                                             << QList<int>();
        QTest::newRow("one word nowhere rejects") << QStringList{"budget", "zebra"} << 0 << mail << QList<int>();
        // Matching is by substring, so ann is found inside Joanna as well as in From.
        QTest::newRow("one term in From and Body") << QStringList{"ann"} << 0
                                                    << QMap<int, QString>{{2, "Ann"}, {4, "Joanna"}}
                                                    << QList<int>{2, 4};
        QTest::newRow("a field named alone") << QStringList{"PLAN"} << 5 << mail << QList<int>{5};
        QTest::newRow("appointment: no From, Recipient, Attachment")
            << QStringList{"room"} << 2 << QMap<int, QString>{{1, "Review Review"}, {4, "Room 3"}} << QList<int>();
        QTest::newRow("no terms") << QStringList() << 0 << mail << QList<int>();
        QTest::newRow("Latin-1 letters fold") << QStringList{"GRÜSSE"} << 1
                                              << QMap<int, QString>{{1, "viele grüsse"}} << QList<int>{1};
        // U+212A, the Kelvin sign, case-folds to k, so it finds Kelvin.
        QTest::newRow("a sign beyond Latin-1 folding onto k") << QStringList{QString(QChar(0x212A))} << 1
                                                               << QMap<int, QString>{{1, "Kelvin"}} << QList<int>{1};
        QTest::newRow("text beyond Latin-1") << QStringList{"見積"} << 4
                                             << QMap<int, QString>{{4, "お見積もりの件"}} << QList<int>{4};
        // The times sign and the division sign have no case fold, so neither stands for the other.
        QTest::newRow("times sign is no letter") << QStringList{"\u00d7"} << 1
                                                 << QMap<int, QString>{{1, "a \u00f7 b"}} << QList<int>();
        QTest::newRow("match at the very end") << QStringList{"tail"} << 4
                                               << QMap<int, QString>{{4, QString(40, 'x') + "TAIL"}} << QList<int>{4};
        // Terms may carry punctuation and match inside words; both checks compare lists, so the
        // expected order 4 then 2 is part of the answer.
        QTest::newRow("inside a word, with punctuation") << QStringList{"DGET,", "e.co"} << 0
                                                         << QMap<int, QString>{{2, "ann@example.com"}, {4, "budget, then"}}
                                                         << QList<int>{4, 2};
        QTest::newRow("one letter, every field") << QStringList{"a"} << 0 << mail << QList<int>{1, 2, 4, 5};
        // A no-break space is white space, so the two terms lie in separate words and both still
        // match.
        QTest::newRow("words apart only by a no-break space") << QStringList{"foo", "BAR"} << 4
                                                               << QMap<int, QString>{{4, "foo\u00a0bar"}} << QList<int>{4};
        // The text holds no tobe, and the index must not join words across the line break either.
        QTest::newRow("a word across a line break is two") << QStringList{"tobe"} << 4
                                                            << QMap<int, QString>{{4, "to\r\nbe"}} << QList<int>();
        // U+10428 is the case fold of U+10400, so a letter stored as a surrogate pair must fold as
        // one code point.
        QTest::newRow("a letter outside the BMP") << QStringList{"\U00010428"} << 1
                                                  << QMap<int, QString>{{1, "x\U00010400y"}} << QList<int>{1};
    }
    void matchesFields()
    {
        QFETCH(QStringList, terms);
        QFETCH(int, field);
        QFETCH(FieldTexts, texts);
        QFETCH(QList<int>, matched);
        // The lambda captures texts by reference and is used only within this test.
        const std::function<QString(PstSearchField)> lookup = [&](PstSearchField f) { return fieldText(texts, f); };
        QCOMPARE(matchSearchFields(terms, PstSearchField(field), lookup), matched);

        // An index of the same texts gives the same answer.
        QTemporaryDir dir;
        const SearchIndexKey key{1, 2, 3, 4, 5, 6};
        PstSearchRecord record;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            record.fieldTexts.insert(PstSearchField(it.key()), it.value());
        const QString index = dir.filePath(QStringLiteral("case.pstsrch"));
        // A leading empty record takes row 1, so the record under test is row 2, and a match on
        // the empty row would show as a wrong row.
        QVERIFY(saveSearchIndex(index, key, {PstSearchRecord(), record}));
        const auto reader = PstSearchIndexReader::open(index, key);
        QVERIFY(reader);
        std::vector<PstSearchIndexMatch> found;
        QCOMPARE(reader->find(terms, PstSearchField(field), {}, {}, found), PstSearchIndexReader::Outcome::Done);
        // At most one match: the empty record never matches, and no terms means no match at all.
        QCOMPARE(found.size(), size_t(matched.isEmpty() ? 0 : 1));
        if (!found.empty()) {
            QCOMPARE(found.front().row, 2);
            QCOMPARE(found.front().fields.toList(), matched);
        }
    }

    void snippetsAndHighlights()
    {
        // The count is the context kept on each side: cd at 2 with 1 gives bcde, and an ellipsis
        // marks text cut at either end.
        QCOMPARE(searchSnippet("abcdef", {"cd"}, 1), QStringLiteral("\u2026bcde\u2026"));
        // A match at the start keeps no leading ellipsis, and case is ignored.
        QCOMPARE(searchSnippet("abcdef", {"AB"}, 1), QStringLiteral("abc\u2026"));
        // Runs of white space collapse to one space; the unfound term x is passed over while two
        // matches.
        QCOMPARE(searchSnippet("one\n\n  two three", {"x", "two"}, 40), QStringLiteral("one two three"));
        QCOMPARE(searchSnippet("abcdef", {"zz"}, 1), QString());

        using Ranges = QList<QPair<int, int>>;
        // Overlapping hits merge into one (start, length) range: ab at 0 and bc at 1 give 0 with
        // length 3.
        QCOMPARE(searchHighlightRanges("abc", {"ab", "bc"}), (Ranges{{0, 3}}));
        QCOMPARE(searchHighlightRanges("aaaa", {"aa"}), (Ranges{{0, 4}}));
        // Case is ignored, and an empty term adds no range.
        QCOMPARE(searchHighlightRanges("Ab xx ab", {"ab", ""}), (Ranges{{0, 2}, {6, 2}}));
    }

    void htmlText()
    {
        // Script content is dropped with its tags, even with a space before the closing bracket.
        QCOMPARE(htmlToSearchText("<script type='x'>var a = 1;</script >"), QString());
        // Style text is dropped, entities are decoded, and the line break between paragraphs
        // becomes one space.
        QCOMPARE(htmlToSearchText("<html><head><style>p{}</style></head><body><p>Fish &amp; chips</p>\n<p>two</p>"),
                 QStringLiteral("Fish & chips two"));
    }

    void fieldNames()
    {
        QCOMPARE(searchFieldName(0), QStringLiteral("Any"));
        QCOMPARE(searchFieldName(5), QStringLiteral("Attachment"));
        // A number past the last field gives an empty name.
        QCOMPARE(searchFieldName(6), QString());
    }
};

QTEST_GUILESS_MAIN(TestSearchText)
#include "tst_searchtext.moc"
