// The RTF reader and the compressed-RTF header checks: control words and
// groups, code pages, Unicode with fallbacks, skipped destinations, line
// breaks, encapsulated HTML, and damaged or hostile input.

#include "sorrel/items/PstRtf.h"

#include "PstWriter.h"

#include <QtTest>

namespace {

// Appends v as four little-endian bytes, lowest byte first, so the headers below match the layout
// the decompressor reads.
void put32(QByteArray& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Builds a 16-byte compressed-RTF header: compressed size, raw size and type, then a fourth word
// left at zero. The decompression cases splice it onto compressed.mid(16) so that only these
// fields change.
QByteArray header(uint32_t compressedSize, uint32_t rawSize, uint32_t type)
{
    QByteArray b;
    put32(b, compressedSize);
    put32(b, rawSize);
    put32(b, type);
    put32(b, 0);
    return b;
}

} // namespace

// QtTest runs each private slot as a test; each slot with a _data partner runs once per row that
// partner adds.
class TestRtf : public QObject {
    Q_OBJECT
private slots:
    void plainText_data();
    void plainText();
    void styledText_data();
    void styledText();
    void encapsulatedHtml();
    void hostileInput();
    void decompression();
};

// Each row pairs an RTF input with the plain text toBody must produce; the last two rows expect an
// empty string for input that is not RTF.
void TestRtf::plainText_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    QTest::newRow("words, groups, escapes")
        << QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 Hello {\\b bold}\\b0  "
                      "\\{x\\} \\\\ end}")
        << "Hello bold {x} \\ end";
    QTest::newRow("par, line, tab, cell and row")
        << QByteArray("{\\rtf1 a\\par b\\line c\\tab d\\cell e\\row\r\nf\\\nafter}")
        << "a\r\nb\r\nc\td\te\r\nf\r\nafter";
    QTest::newRow("special characters")
        << QByteArray("{\\rtf1 \\lquote a\\rquote  \\ldblquote b\\rdblquote  c\\emdash d\\endash e\\~f\\bullet}")
        << QString::fromUtf8("‘a’ “b” c—d–e\u00A0f•");
    QTest::newRow("hex bytes in the document's code page")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}") << QString::fromUtf8("Привет");
    QTest::newRow("hex bytes in the font's charset")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fnil\\fcharset134 SimSun;}}"
                      "\\f0 caf\\'e9 {\\f1 \\'c4\\'e3\\'ba\\'c3} caf\\'e9}")
        << QString::fromUtf8("café 你好 café");
    QTest::newRow("unicode with its fallback")
        << QByteArray("{\\rtf1\\uc1 caf\\u233?s \\uc2\\u8364\\'80\\'80 {\\uc0\\u8364}x \\u-10179?\\u-8704?}")
        << QString::fromUtf8("cafés € €x 😀");
    // The group closes before the three fallback characters arrive, and the closing brace cancels
    // the skip, so x is kept.
    QTest::newRow("a group ends the fallback") << QByteArray("{\\rtf1\\uc3 {\\u233}x}") << QString::fromUtf8("éx");
    QTest::newRow("destinations skipped")
        << QByteArray("{\\rtf1{\\info{\\title Secret}}{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Word;}"
                      "{\\stylesheet{\\s0 Normal;}}{\\pict\\pngblip 89504e47}{\\*\\unknowndest hidden}"
                      "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}} after}")
        << "link after";
    // \bin4 takes the next four bytes after its delimiting space, here {}\', as raw data, so they
    // never reach the text.
    QTest::newRow("binary data") << QByteArray("{\\rtf1 x\\bin4 {}\\' y}") << "x y";
    QTest::newRow("encapsulated text") << QByteArray("{\\rtf1\\ansi\\fromtext \\deff0 plain\\par text}")
                                       << "plain\r\ntext";
    // \fromhtml only counts as encapsulation before any text is read; here the htmltag content is
    // dropped like any other destination.
    QTest::newRow("fromhtml after text is no encapsulation")
        << QByteArray("{\\rtf1 a{\\*\\htmltag <b>}\\fromhtml1 b}") << "ab";
    // Reading stops at the brace that closes the outer group, so trailing bytes are ignored.
    QTest::newRow("text after the document ends") << QByteArray("{\\rtf1 in}out") << "in";
    QTest::newRow("not RTF") << QByteArray("Hello") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestRtf::plainText()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    const PstRtf::Body body = PstRtf::toBody(rtf);
    QVERIFY(!body.html);
    QCOMPARE(body.text, text);
}

// Expected styled output: each run of text is wrapped in its full set of open tags, so a nested
// italic inside bold closes the bold run and reopens it as <b><i>. An empty string means no style
// ever applied to visible text.
void TestRtf::styledText_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("styled");
    QTest::newRow("bold and italic runs, groups end them, text escaped")
        << QByteArray("{\\rtf1 a {\\b b {\\i bi}} \\i i\\i0  <&}")
        << "a <b>b </b><b><i>bi</i></b> <i>i</i> &lt;&amp;";
    QTest::newRow("plain ends them, b0 too")
        << QByteArray("{\\rtf1 {\\b x\\plain y} \\b1 z\\b0 w}") << "<b>x</b>y <b>z</b>w";
    QTest::newRow("hex bytes keep their style")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252 {\\b caf\\'e9} caf\\'e9}") << QString::fromUtf8("<b>café</b> café");
    QTest::newRow("no styles: no styled text") << QByteArray("{\\rtf1 plain\\par text}") << QString();
    QTest::newRow("styles in skipped destinations only")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\b Arial;}}{\\info{\\title \\i T}} x}") << QString();
    // With \fromhtml the HTML tags come from the document itself, so no styled copy is built.
    QTest::newRow("encapsulated HTML keeps its own tags")
        << QByteArray("{\\rtf1\\fromhtml1 {\\*\\htmltag <b>}{\\htmlrtf \\b \\htmlrtf0 x}}") << QString();
}

void TestRtf::styledText()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, styled);
    QCOMPARE(PstRtf::toBody(rtf).styled, styled);
}

void TestRtf::encapsulatedHtml()
{
    // As Outlook writes it: HTML tags in htmltag groups, text between them,
    // RTF-only formatting between \htmlrtf and \htmlrtf0.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fmodern Courier New;}"
        "{\\f1\\fswiss\\fcharset0 Arial;}}{\\colortbl\\red0\\green0\\blue0;}\r\n"
        "{\\*\\htmltag64}\\uc1\\pard\\plain\\deftab360 \\f0\\fs24\r\n"
        "{\\*\\htmltag <html><head>\\par\r\n<style>p \\{color:red\\}</style>\\par\r\n</head><body>\\par\r\n<p>}\r\n"
        "{\\htmlrtf \\f1 \\htmlrtf0 Hello {\\*\\htmltag84 <b>}{\\htmlrtf \\b \\htmlrtf0 bold{\\*\\htmltag92 </b>}} "
        "\\htmlrtf\\par\\htmlrtf0}\r\n"
        "{\\*\\htmltag84 &nbsp;}\\htmlrtf \\'a0\\htmlrtf0 {\\*\\htmltag <span>\\'cf\\u8364?</span>}"
        "{\\*\\htmltag <br>\\par}\\htmlrtf\\line\\htmlrtf0\r\n"
        "{\\*\\htmltag </p></body></html>}}";
    const PstRtf::Body body = PstRtf::toBody(rtf);
    QVERIFY(body.html);
    QCOMPARE(body.text, QString::fromUtf8("<html><head>\r\n<style>p {color:red}</style>\r\n</head><body>\r\n<p>"
                                          "Hello <b>bold</b> &nbsp;<span>П€</span><br>\r\n</p></body></html>"));
}

void TestRtf::hostileInput()
{
    // Nesting far beyond the bound: the deep content is skipped, the rest read.
    const int depth = 100000;
    // The nested "deep" text is dropped. The spaces on either side of it both survive, which is
    // why two spaces separate start and end.
    QByteArray deep = "{\\rtf1 start " + QByteArray(depth, '{') + "deep" + QByteArray(depth, '}') + " end}";
    QCOMPARE(PstRtf::toBody(deep).text, QStringLiteral("start  end"));
    // Unbalanced, cut short, absurd numbers.
    QCOMPARE(PstRtf::toBody("{\\rtf1 abc").text, QStringLiteral("abc"));
    QCOMPARE(PstRtf::toBody("{\\rtf1 abc\\").text, QStringLiteral("abc"));
    QCOMPARE(PstRtf::toBody("{\\rtf1 abc\\'4").text, QStringLiteral("abc"));
    QCOMPARE(PstRtf::toBody("{\\rtf1 a}}}}b").text, QStringLiteral("a"));
    // A \bin count far past the input swallows everything after it, leaving only the a before it.
    QCOMPARE(PstRtf::toBody("{\\rtf1 a\\bin99999999999999 bcd}").text, QStringLiteral("a"));
    QCOMPARE(PstRtf::toBody("{\\rtf1 a\\u99999999999999?b\\uc99999999 \\u65 cdef}").text.size(), 4);  // a, the clamped character, b, A
    // The unknown code page and the negative font index still yield one character each, for the
    // hex byte and for x.
    QCOMPARE(PstRtf::toBody("{\\rtf1\\ansicpg99999 \\'e9\\f-5 x}").text.size(), 2);
    // The output stops at its bound.
    QByteArray many = "{\\rtf1 " + QByteArray(PstRtf::kMaxTextChars + 10, 'x') + "}";
    // A body 10 characters over the bound is cut to exactly kMaxTextChars.
    QCOMPARE(PstRtf::toBody(many).text.size(), PstRtf::kMaxTextChars);
}

void TestRtf::decompression()
{
    // decompress takes the lock as an argument, so one lock object serves every call in this test.
    const PstLock lock;
    const QByteArray rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}} \\f0 Hello \\par Hello again.}";
    const QByteArray compressed = pstw::compressRtf(rtf);
    QCOMPARE(PstRtf::decompress(lock, compressed.constData(), size_t(compressed.size())), rtf);
    // Stored uncompressed ("MELA").
    const QByteArray stored = header(uint32_t(rtf.size() + 12), uint32_t(rtf.size()), 0x414C454D) + rtf;
    QCOMPARE(PstRtf::decompress(lock, stored.constData(), size_t(stored.size())), rtf);

    // Damaged headers are refused before libpst sees them.
    const QByteArray tooLarge = header(uint32_t(compressed.size() - 4), uint32_t(PstRtf::kMaxRtfBytes) + 1, 0x75465A4C)
                                + compressed.mid(16);
    const QByteArray unknownType = header(uint32_t(compressed.size() - 4), uint32_t(rtf.size()), 0x12345678)
                                   + compressed.mid(16);
    const QByteArray longerThanData = header(uint32_t(compressed.size() + 100), uint32_t(rtf.size()), 0x75465A4C)
                                      + compressed.mid(16);
    // A 15-byte input, one short of a full header, and an empty input join these cases. Every one
    // must yield an empty result.
    for (const QByteArray& damaged : {tooLarge, unknownType, longerThanData, compressed.left(15), QByteArray()})
        QVERIFY(PstRtf::decompress(lock, damaged.constData(), size_t(damaged.size())).isEmpty());
    // A null pointer must be refused even when the size it comes with is nonzero.
    QVERIFY(PstRtf::decompress(lock, nullptr, 100).isEmpty());
    // A raw size smaller than the data holds cuts the text there.
    QByteArray shortRaw = compressed;
    // Overwrites bytes 4 to 7, the raw-size field, with 5 in little-endian order, leaving the type
    // and data intact. The result is the first five bytes, {\rtf.
    shortRaw.replace(4, 4, header(5, 0, 0).left(4));
    QCOMPARE(PstRtf::decompress(lock, shortRaw.constData(), size_t(shortRaw.size())), rtf.left(5));
}

QTEST_GUILESS_MAIN(TestRtf)
#include "tst_rtf.moc"
