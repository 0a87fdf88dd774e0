// The writers' byte functions on their own: stored header blocks, encoded
// header values, mail dates, content-line folding and escaping, and the
// mbox quoting stream fed in pieces of every size.

#include "sorrel/export/writers/MailHeaders.h"
#include "sorrel/export/writers/OutputStreams.h"
#include "sorrel/export/writers/WriterSupport.h"

#include <QtTest>

#include <cstdio>

using namespace mailheaders;

// Each slot tests one writer function on fixed inputs; every _data slot feeds its rows to the slot
// of the same name without the suffix, which Qt Test runs once per row.
class TestExportWriters : public QObject {
    Q_OBJECT

private slots:
    void validHeaders_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // An empty block is rejected. The rows show the rule: a block opening with a known header
        // name passes even in lower case or folded, while any other name passes only when it
        // starts with a capital and another field follows it.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("known name") << QByteArray("received: from x") << true;
        QTest::newRow("known name, folded first line") << QByteArray("Subject:\r\n\tHello\r\n") << true;
        QTest::newRow("any field, then another") << QByteArray("X-Thing: a\r\n b\r\nY: c\r\n") << true;
        QTest::newRow("field without a following one") << QByteArray("X-Thing: a\r\n b\r\n") << false;
        QTest::newRow("lower-case first letter") << QByteArray("x-thing: a\r\nY: c\r\n") << false;
        QTest::newRow("body text") << QByteArray("Hello there, Bob\r\n") << false;
        // A mailbox separator line fails even though a real field follows it.
        QTest::newRow("mbox separator") << QByteArray("From ann@example.com Mon Jan  1\r\nTo: b\r\n") << false;
    }
    void validHeaders()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(mailheaders::validHeaders(text), valid);
    }

    void headerFields()
    {
        // The block uses bare LF line ends, a folded Content-Type, a second Content-Type in lower
        // case further down and a last field with no line end, so one block covers every case the
        // stripping below must handle.
        QByteArray block("Content-Type: text/plain;\n charset=\"koi8-r\"; report-type=delivery\nTo: a\n"
                         "content-type: again\nX-Last: 1");
        const qsizetype type = headerFieldPos(block, "Content-Type:");
        QCOMPARE(type, 0);
        // The last argument caps the returned length: charset with a cap of 29 comes back whole
        // and without its quotes, and with a cap of 3 it is cut to three bytes.
        QCOMPARE(headerGetSubfield(block, type, "charset", 29), QByteArray("koi8-r"));
        QCOMPARE(headerGetSubfield(block, type, "report-type", 59), QByteArray("delivery"));
        QCOMPARE(headerGetSubfield(block, type, "charset", 3), QByteArray("koi"));
        // A field without the asked-for parameter gives an empty result.
        QCOMPARE(headerGetSubfield(block, headerFieldPos(block, "To:"), "charset", 29), QByteArray());
        // Field names match whatever their case.
        QVERIFY(headerHasField(block, "TO:"));
        QVERIFY(!headerHasField(block, "Cc:"));
        headerStripField(block, "Content-Type:");  // first, folded, and again further down
        // Both Content-Type fields and the folded line are gone, so stripping removes every match
        // together with its continuation lines.
        QCOMPARE(block, QByteArray("To: a\nX-Last: 1"));
        headerStripField(block, "X-Last:");        // the last, without a line end
        QCOMPARE(block, QByteArray("To: a"));
        headerStripField(block, "To:");
        QCOMPARE(block, QByteArray());
    }

    void headerValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("quote");
        QTest::addColumn<QByteArray>("encoded");
        // With quote true, a value holding a space or a comma is wrapped in double quotes and
        // inner quotes get a backslash; with quote false the space stays bare.
        QTest::newRow("plain") << QByteArray("Ann") << true << QByteArray("Ann");
        QTest::newRow("space, quoted") << QByteArray("Ann Lee") << true << QByteArray("\"Ann Lee\"");
        QTest::newRow("space, not quoted") << QByteArray("Ann Lee") << false << QByteArray("Ann Lee");
        QTest::newRow("comma without space") << QByteArray("Lee,Ann") << true << QByteArray("\"Lee,Ann\"");
        QTest::newRow("quote inside") << QByteArray("Ann \"A\" Lee") << true << QByteArray("\"Ann \\\"A\\\" Lee\"");
        // Bytes outside ASCII turn the whole value into one base64 encoded word labelled utf-8.
        QTest::newRow("not ASCII") << QByteArray("Jos\xC3\xA9") << true << QByteArray("=?utf-8?B?Sm9zw6k=?=");
        // A CR LF inside the value is encoded as well, even with quote false, so the value cannot
        // end its header line and begin a new field.
        QTest::newRow("line break") << QByteArray("a\r\nBcc: x") << false << QByteArray("=?utf-8?B?YQ0KQmNjOiB4?=");
    }
    void headerValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, quote);
        QFETCH(QByteArray, encoded);
        QCOMPARE(rfc2047Encode(value, quote), encoded);
    }

    void parametersAndSafeText()
    {
        // Space, double quote, control bytes and bytes above ASCII become percent escapes with
        // lower-case hex after the utf-8'' prefix, while tilde and dot stay as they are.
        QCOMPARE(rfc2231Encode("a b\"\x01\xC3\xBC~.txt"), QByteArray("utf-8''a%20b%22%01%c3%bc~.txt"));
        // Quotes and backslashes gain a backslash and CR LF is dropped, leaving text fit to sit
        // between double quotes.
        QCOMPARE(quotedStringBody("say \"hi\" \\ \r\nnow"), QByteArray("say \\\"hi\\\" \\\\ now"));
        // The tab becomes a space, while CR, LF, DEL and the other control byte are removed.
        QCOMPARE(headerSafe("a\tb\r\nc\x7f\x01"), QByteArray("a bc"));
    }

    void htmlCharset_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("charset");
        // A charset is found in a meta charset attribute and inside the content attribute of an
        // http-equiv meta tag, with tag and attribute names in upper case too.
        QTest::newRow("meta charset, quoted") << QByteArray("<head><meta charset=\"windows-1252\"></head>") << QByteArray("windows-1252");
        QTest::newRow("http-equiv content") << QByteArray("<META http-equiv=Content-Type content=\"text/html; charset=gb2312\">")
                                            << QByteArray("gb2312");
        // Text outside a meta tag is ignored even when it reads charset=, so both last rows expect
        // an empty result.
        QTest::newRow("none") << QByteArray("<p>charset=utf-8</p>") << QByteArray();
        QTest::newRow("after the tag") << QByteArray("<meta name=x> charset=utf-8") << QByteArray();
    }
    void htmlCharset()
    {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, charset);
        QCOMPARE(htmlMetaCharset(html), charset);
    }

    void mailDates()
    {
        // Times are seconds since the Unix epoch, written with a +0000 zone; a negative time and
        // the far-future one below both give an empty result.
        QCOMPARE(rfc2822Date(315626635), QByteArray("Wed, 02 Jan 1980 02:03:55 +0000"));
        QCOMPARE(rfc2822Date(-1), QByteArray());
        QCOMPARE(rfc2822Date(32535216000), QByteArray());  // 3001
        // The separator form puts the weekday and month first and the year last.
        QCOMPARE(mboxSeparatorDate(315626635), QByteArray("Wed Jan 02 02:03:55 1980"));  // TZ=UTC
        QCOMPARE(mboxSeparatorDate(-11644473600), QByteArray("Thu Jan 1 00:00:00 1970"));
    }

    void contentLines_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("text");
        // Content lines hold 75 octets before CR LF: the name, colon and 69 letters make 74, so
        // one more letter still fits on the first line.
        const QByteArray a74(74 - 5, 'a');  // "NOTE:" and 69 letters
        QTest::newRow("fits") << a74 + "b" << "NOTE:" + a74 + "b\r\n";
        // 76 octets: the first line is cut after 75 and the rest goes on a continuation line
        // opening with one space.
        QTest::newRow("one octet over") << a74 + "bc" << "NOTE:" + a74 + "b\r\n c\r\n";
        // The two-byte character would straddle the 75-octet limit, so the cut comes before it and
        // the first line holds only 74 octets.
        QTest::newRow("no cut inside a character") << a74 + "\xC3\xA9" << "NOTE:" + a74 + "\r\n \xC3\xA9\r\n";
        // 145 letters: 70 fill the first line to 75 octets, the next line is the leading space
        // plus 74, and the last letter goes on a third line.
        QTest::newRow("continuation lines hold 74") << QByteArray(70 + 74 + 1, 'x')
                                                    << "NOTE:" + QByteArray(70, 'x') + "\r\n " + QByteArray(74, 'x')
                                                           + "\r\n x\r\n";
    }
    void contentLines()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, text);
        writersupport::ContentLines lines;
        lines.add("NOTE", value);
        QCOMPARE(lines.text(), text);
    }

    void textEscaping()
    {
        // Comma, semicolon and backslash gain a backslash, CR LF becomes backslash n, the tab is
        // kept, and the remaining control byte and DEL are dropped.
        QCOMPARE(writersupport::escapeText("a,b;c\\d\r\ne\tf\x01\x7f"), QByteArray("a\\,b\\;c\\\\d\\ne\tf"));
        // plainValue drops line breaks and control bytes without escaping anything.
        QCOMPARE(writersupport::plainValue("+1\r\n555\x02"), QByteArray("+1555"));
    }

    // The quoting does not depend on where the writes cut the text.
    void mboxQuoting_data()
    {
        QTest::addColumn<int>("piece");
        // Piece sizes from 1 up to larger than the whole input make the writes cut inside and
        // between every From prefix.
        for (int piece : {1, 2, 3, 5, 7, 1000})
            QTest::newRow(qPrintable(QString::number(piece))) << piece;
    }
    void mboxQuoting()
    {
        QFETCH(int, piece);
        // Only lines opening with From and a space, or with one or more > before that, gain one
        // more >; From without a space, a space before From, a shorter prefix and a final From
        // without line end stay as they are.
        const QByteArray in("From here\nFrom\n>From there\n>>From x\n Fromage\nFro\nFrom");
        const QByteArray quoted(">From here\nFrom\n>>From there\n>>>From x\n Fromage\nFro\nFrom");
        char* buffer = nullptr;
        size_t size = 0;
        // open_memstream collects the output in a heap buffer owned by the caller; buffer and size
        // are updated only on flush or close.
        FILE* target = open_memstream(&buffer, &size);
        FILE* stream = outputstreams::openMboxQuoting(target);
        // Each piece is flushed at once, so it reaches the quoting stream as its own write instead
        // of being merged in the stdio buffer.
        for (qsizetype i = 0; i < in.size(); i += piece) {
            std::fwrite(in.constData() + i, 1, size_t(qMin<qsizetype>(piece, in.size() - i)), stream);
            std::fflush(stream);
        }
        // The quoting stream is closed first so whatever it still holds is written into target
        // before target is closed and its buffer read.
        QVERIFY(outputstreams::closeChecked(stream));
        std::fclose(target);
        QCOMPARE(QByteArray(buffer, qsizetype(size)), quoted);
        // The memstream buffer is released with free, as POSIX requires.
        std::free(buffer);
    }
};

QTEST_GUILESS_MAIN(TestExportWriters)
#include "tst_export_writers.moc"
