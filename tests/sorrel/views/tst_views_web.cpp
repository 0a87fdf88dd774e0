// Everything that needs a real web engine: the body renderer (writes land
// literally, a mail's own scripts never run, nothing is fetched from the
// network), the mail view and the detail pane.

#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/views/DetailViewController.h"
#include "sorrel/views/ElidedLabel.h"
#include "sorrel/views/PSTStackedWidget.h"
#include "sorrel/views/PstInfoView.h"
#include "sorrel/views/PstMailView.h"
#include "sorrel/views/WebEngineView.h"
#include "WrittenMail.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineScript>

namespace {

// Runs js in the isolated world and waits for its result.
QVariant evalIsolated(WebEngineView& view, const QString& js)
{
    // The callback fills result and sets done. ApplicationWorld runs the query apart from the
    // page's main script world, so nothing a mail defines on the page can answer in its place.
    QVariant result;
    bool done = false;
    view.page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    // qWaitFor keeps the event loop turning so the callback can arrive. After 20 s the text
    // "<timeout>" is returned instead, which ends a stalled wait rather than hanging the test.
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return QVariant(QStringLiteral("<timeout>"));
    return result;
}

// Shows the loading overlay, hands html to the view, then waits up to 20 s for htmlWritten. The
// spy exists before updateHtml is called, so a signal sent during that call is still caught.
bool showAndWait(WebEngineView& view, const QString& html)
{
    QSignalSpy written(&view, &WebEngineView::htmlWritten);
    view.showLoading();
    view.updateHtml(html);
    // wait() only reports a signal that arrives while it is waiting. The count check also accepts
    // a write that was reported inside updateHtml, though only after the full wait has run out.
    return written.wait(20000) || written.count() > 0;
}

// An HTTP server on the loopback that answers every request with a 3 by 2
// PNG and records the paths asked for.
class ImageServer : public QTcpServer
{
public:
    // The image is encoded into m_png once, and every request is answered with those same bytes,
    // so a loaded image always has a natural width of 3.
    ImageServer()
    {
        QImage img(3, 2, QImage::Format_RGB32);
        img.fill(Qt::red);
        QBuffer buf(&m_png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every pending socket in turn, because several connections can be waiting when
            // the signal is handled.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The path is taken from the first chunk read. Splitting "GET /a.png HTTP/1.1"
                    // on spaces gives "/a.png" as token 1, and value() gives an empty string if
                    // there is no such token.
                    const QByteArray request = socket->readAll();
                    paths << QString::fromLatin1(request.split(' ').value(1));
                    // Content-Length is the exact PNG size, and Connection: close together with
                    // disconnectFromHost ends each exchange after one response.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
                    socket->disconnectFromHost();
                });
                // Each socket deletes itself once the connection has closed, so sockets do not
                // pile up over a test.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Meaningful only after listen() has succeeded, because serverPort() is 0 before that.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    // Request paths in order of arrival, one per readyRead. Tests read and clear this list
    // directly.
    QStringList paths;

private:
    QByteArray m_png;
};

} // namespace

// QtTest runs these slots in the order they are declared. initTestCase builds the one shared view
// that the showAndWait tests write into, while the mail-view tests build their own widgets.
class TestWebEngineView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesBodyLiterally();
    void mailScriptsDoNotRun();
    void remoteImageMakesNoConnection();
    void remoteImagesOnlyForTheMailAsked();
    void newestUpdateHidesOverlay();
    void styleInjection_data();
    void styleInjection();
    void metaRefreshIsDisarmed_data();
    void metaRefreshIsDisarmed();
    void refreshNeverReplacesThePage();
    void linkSchemes();
    void mailViewHeader();
    void plainTextBodyIsEscaped();
    void attachedMailViewedAndBack();
    void bodyNeverShowsUnderAnotherHeader();
    void largeBodyIsShortenedUntilAskedFor();
    void plainTextFollowsADarkPalette();
    void detailPane();

private:
    // Each write replaces the whole page, so no test depends on what an earlier test left in this
    // view.
    WebEngineView* m_view = nullptr;
};

void TestWebEngineView::initTestCase()
{
    m_view = new WebEngineView;
    m_view->resize(600, 400);
    m_view->show();
    // Every later test that uses m_view assumes its page has finished loading, so the suite stops
    // here if that takes more than 30 s.
    QVERIFY(QTest::qWaitFor([&] { return m_view->isLoaded(); }, 30000));
}

void TestWebEngineView::writesBodyLiterally()
{
    // The text holds a backtick, a backslash, "${1+1}" and "$$", which are the characters
    // escapeTemplateLiteral has to neutralise. If any of them were interpreted on the way in,
    // "${1+1}" could turn into "2".
    const QString text = QStringLiteral("a `tick` \\n back ${1+1} $$ end");
    QVERIFY(showAndWait(*m_view, QStringLiteral("<html><HEAD></HEAD><body><p id='t'>%1</p></body></html>").arg(text)));
    // Reading the text back must give the source unchanged, character for character.
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("document.getElementById('t').textContent")).toString(), text);
    // The scrollbar style was injected even though the head tag is written in capitals.
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("!!document.getElementById('__custom_scrollbar__')")).toBool(), true);
    QVERIFY(!m_view->isOverlayVisible());
}

void TestWebEngineView::mailScriptsDoNotRun()
{
    // The page offers four ways for a mail to run code: a head script, a body onload handler, an
    // inline script, and an onerror handler on an image whose data URL holds no picture.
    const QString html = QStringLiteral(
        "<html><head><script>document.documentElement.setAttribute('data-ran','head');</script></head>"
        "<body onload=\"document.body.setAttribute('data-ran','onload')\">"
        "<p id='p'>hello</p>"
        "<script>document.getElementById('p').textContent='script';</script>"
        "<img src='data:,x' onerror=\"document.body.setAttribute('data-err','1')\">"
        "</body></html>");
    QVERIFY(showAndWait(*m_view, html));
    // The extra 300 ms gives late handlers such as onload and onerror time to fire before the
    // checks.
    QTest::qWait(300);
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("document.getElementById('p').textContent")).toString(),
             QStringLiteral("hello"));
    // String() turns the null of a missing attribute into the text "null", so its absence can be
    // compared as a string.
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("String(document.documentElement.getAttribute('data-ran'))"))
                 .toString(),
             QStringLiteral("null"));
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("String(document.body.getAttribute('data-ran'))")).toString(),
             QStringLiteral("null"));
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("String(document.body.getAttribute('data-err'))")).toString(),
             QStringLiteral("null"));
}

void TestWebEngineView::remoteImageMakesNoConnection()
{
    // This server never answers. Any connection at all counts as a fetch, not only a completed
    // request.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // The page tries five routes out of the view: a stylesheet link, an image, an iframe, a CSS
    // background and a file URL, all but the last aimed at the server.
    const QString html = QStringLiteral(
        "<html><head><link rel='stylesheet' href='%1/s.css'></head><body>"
        "<img id='i' src='%1/pixel.png'>"
        "<iframe src='%1/frame.html'></iframe>"
        "<div style=\"background:url('%1/bg.png')\">x</div>"
        "<img src='file:///etc/hostname'>"
        "</body></html>").arg(base);
    QVERIFY(showAndWait(*m_view, html));
    // Give the engine time to attempt the loads.
    QTest::qWait(1500);
    // hasPendingConnections is true as soon as the engine has connected, even if it sent nothing.
    QVERIFY2(!server.hasPendingConnections(), "the mail fetched from the network");
    // The image stays broken.
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("document.getElementById('i').naturalWidth")).toInt(), 0);
}

void TestWebEngineView::remoteImagesOnlyForTheMailAsked()
{
    // Unlike the silent server above, this one answers, so an allowed image really decodes and its
    // width can be measured.
    ImageServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The temporary directory holds all three written mail files and lives until the test returns.
    QTemporaryDir dir;
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Newsletter");
    // The newsletter refers to the server three ways: a stylesheet, an image with id i, and an
    // inline CSS background.
    spec.html = QStringLiteral("<html><head><link rel='stylesheet' href='%1/s.css'></head><body>"
                               "<img id='i' src='%1/a.png'><div style=\"background:url(%1/bg.png)\">x</div>"
                               "</body></html>").arg(server.base()).toUtf8();
    const auto newsletter = writtenMail(dir.filePath(QStringLiteral("a.pst")), spec);
    // spec is reused for each mail, with only the subject and html changed.
    spec.subject = QStringLiteral("Next");
    // The same image as the first, and one of its own.
    spec.html = QStringLiteral("<html><body><img id='i' src='%1/a.png'><img src='%1/b.png'></body></html>")
                    .arg(server.base())
                    .toUtf8();
    const auto next = writtenMail(dir.filePath(QStringLiteral("b.pst")), spec);
    spec.subject = QStringLiteral("Local");
    // The only image here is embedded as a data URL, so this body makes no network reference.
    spec.html = QByteArrayLiteral("<html><body><img src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>x</body></html>");
    const auto local = writtenMail(dir.filePath(QStringLiteral("c.pst")), spec);
    // writtenMail gives a null pointer when it fails, which stops the test before any view work.
    QVERIFY(newsletter && next && local);

    PstMailView view;
    view.resize(500, 400);
    view.show();
    auto* button = view.findChild<QPushButton*>(QStringLiteral("showRemoteImagesBtn"));
    QVERIFY(button);
    // One spy serves the whole test. Each setItem or re-render is awaited through a fresh wait().
    QSignalSpy written(view.bodyView(), &WebEngineView::htmlWritten);
    // naturalWidth stays 0 until a fetched image decodes, and becomes 3 once the server's PNG is
    // shown.
    const auto imageWidth = [&] {
        return evalIsolated(*view.bodyView(), QStringLiteral("document.getElementById('i').naturalWidth")).toInt();
    };

    // Shown with the offer, nothing asked of the network.
    view.setItem(newsletter);
    QVERIFY(written.wait(20000));
    QVERIFY(view.offersRemoteImages());
    QVERIFY(button->isVisible());
    // The 1.5 s window gives any stray fetch time to reach the server before paths is checked.
    QTest::qWait(1500);
    // An empty list shows that not even the stylesheet or background was asked for.
    QCOMPARE(server.paths, QStringList());
    QCOMPARE(imageWidth(), 0);

    // The user's word: that mail's images load, its style sheet still does not.
    button->click();
    // The offer disappears as soon as the button is clicked, before the new render has been
    // written.
    QVERIFY(!view.offersRemoteImages());
    QVERIFY(written.wait(20000));
    // QTRY polls because the image may decode a little after htmlWritten. A width of 3 is the
    // served PNG.
    QTRY_COMPARE_WITH_TIMEOUT(imageWidth(), 3, 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(server.paths.contains(QStringLiteral("/bg.png")), qPrintable(server.paths.join(" ")), 20000);
    // Waiting a little longer means a late stylesheet request would still show up in paths.
    QTest::qWait(500);
    QVERIFY2(!server.paths.contains(QStringLiteral("/s.css")), qPrintable(server.paths.join(' ')));

    // The next mail is blocked again, shows nothing of what the first got,
    // and offers its own.
    server.paths.clear();
    // "next" uses a.png, which the newsletter was just allowed to load. Being blocked again shows
    // that the permission belongs to the mail, not to the URL.
    view.setItem(next);
    QVERIFY(written.wait(20000));
    QVERIFY(view.offersRemoteImages());
    QTest::qWait(1500);
    QCOMPARE(server.paths, QStringList());
    // a.png was fetched moments ago, yet it is not drawn here.
    QCOMPARE(imageWidth(), 0);

    // A body of inline images only offers nothing.
    view.setItem(local);
    QVERIFY(written.wait(20000));
    // A body whose only image is inline has nothing remote, so the button is not offered.
    QVERIFY(!view.offersRemoteImages());
}

void TestWebEngineView::newestUpdateHidesOverlay()
{
    // Two loads are started back to back without waiting, so the first is overtaken before it can
    // be written.
    QSignalSpy written(m_view, &WebEngineView::htmlWritten);
    m_view->showLoading();
    m_view->updateHtml(QStringLiteral("<p id='a'>A</p>"));
    m_view->showLoading();
    m_view->updateHtml(QStringLiteral("<p id='b'>B</p>"));
    QVERIFY(written.wait(20000));
    // Only the second write reports, and it leaves B on the page.
    QCOMPARE(written.count(), 1); // only the newest write reports
    QVERIFY(!m_view->isOverlayVisible());
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("document.body.textContent")).toString(), QStringLiteral("B"));
}

void TestWebEngineView::styleInjection_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("before"); // what the style block must directly precede
    // The input tags are in capitals and the expected text is in lowercase. Because startsWith
    // compares case-sensitively, the output must carry the tag in lowercase.
    QTest::newRow("head end in capitals") << "<html><HEAD><title>t</title></HEAD><body>x</body></html>" << "</head>";
    QTest::newRow("body tag with attributes") << "<html><BODY class='m'>x</BODY></html>" << "<body class='m'>";
    // A fragment has no head or body tag, so the style block must sit directly before the
    // fragment's own text.
    QTest::newRow("fragment") << "<p>x</p>" << "<p>x</p>";
}

void TestWebEngineView::styleInjection()
{
    QFETCH(QString, html);
    QFETCH(QString, before);
    const QString out = WebEngineView::injectScrollbarStyle(html);
    const QString end = QStringLiteral("</style>");
    const qsizetype at = out.indexOf(QStringLiteral("<style id=\"__custom_scrollbar__\">"));
    QVERIFY(at >= 0);
    // This skips past the first "</style>" after the opening tag and checks what comes right after
    // it.
    QVERIFY(out.mid(out.indexOf(end, at) + end.size()).startsWith(before));
    // The marker id appears exactly once, so the style is injected once and its id is not repeated
    // anywhere else.
    QCOMPARE(out.count(QStringLiteral("__custom_scrollbar__")), 1);
    // Traced: a\b`c${d} becomes a\\b\`c\${d}. The backslash is doubled, and the backtick and the
    // "$" of "${" each get a backslash.
    QCOMPARE(WebEngineView::escapeTemplateLiteral(QStringLiteral("a\\b`c${d}")), QStringLiteral("a\\\\b\\`c\\${d}"));
}

void TestWebEngineView::metaRefreshIsDisarmed_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    // Only the attribute name is renamed. The value "refresh" and the content attribute stay as
    // they were.
    QTest::newRow("quoted") << R"(<meta http-equiv="refresh" content="0">)"
                            << R"(<meta data-disarmed-http-equiv="refresh" content="0">)";
    // An unquoted, capitalised name is also renamed, to the lowercase data-disarmed-http-equiv,
    // while the value keeps its capitals.
    QTest::newRow("capitals, unquoted") << "<META HTTP-EQUIV=Refresh CONTENT=0>"
                                        << "<META data-disarmed-http-equiv=Refresh CONTENT=0>";
    // The ">" inside the quoted name value does not end the tag, and spaces around "=" still count
    // as the same attribute.
    QTest::newRow("after a quoted >") << R"(<meta name="a>b" http-equiv = 'refresh'>)"
                                      << R"(<meta name="a>b" data-disarmed-http-equiv = 'refresh'>)";
    // A slash is accepted as the separator before the attribute name.
    QTest::newRow("slash as separator") << "<meta/http-equiv=refresh content=0>"
                                        << "<meta/data-disarmed-http-equiv=refresh content=0>";
    // Text content and attribute values that merely contain "http-equiv" are left exactly as they
    // are.
    QTest::newRow("text and other tags stay") << R"(<p title="http-equiv=x">write http-equiv="refresh"</p>)"
                                              << R"(<p title="http-equiv=x">write http-equiv="refresh"</p>)";
}

void TestWebEngineView::metaRefreshIsDisarmed()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(WebEngineView::disarmHttpEquiv(html), expected);
}

void TestWebEngineView::refreshNeverReplacesThePage()
{
    // A refresh with zero delay would send the page to about:blank at once if it were obeyed.
    QVERIFY(showAndWait(*m_view, QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0;url=about:blank\">"
                                                "</head><body><p>Kept</p></body></html>")));
    // 1.5 s is long enough for that zero-delay refresh to have fired.
    QTest::qWait(1500);
    // The ternary keeps the query from throwing if there is no body, so a failure shows up as
    // wrong text rather than a script error.
    QCOMPARE(evalIsolated(*m_view, QStringLiteral("document.body ? document.body.textContent : ''")).toString(),
             QStringLiteral("Kept"));
}

void TestWebEngineView::linkSchemes()
{
    // http, https in any case, and mailto count as external links. Every other scheme below is
    // refused.
    QVERIFY(MyWebPage::isExternalLink(QUrl(QStringLiteral("https://example.org/a"))));
    QVERIFY(MyWebPage::isExternalLink(QUrl(QStringLiteral("HTTP://example.org/"))));
    QVERIFY(MyWebPage::isExternalLink(QUrl(QStringLiteral("mailto:a@example.org"))));
    // The URL is passed as the failure message, so a failing case names its own scheme.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "data:text/html,x", "ms-settings:"})
        QVERIFY2(!MyWebPage::isExternalLink(QUrl(QString::fromLatin1(url))), url);
    // Only data URLs and about:blank may load. file and even qrc resources are refused.
    QVERIFY(PstBlockingInterceptor::isAllowed(QUrl(QStringLiteral("data:image/png;base64,AA=="))));
    QVERIFY(PstBlockingInterceptor::isAllowed(QUrl(QStringLiteral("about:blank"))));
    QVERIFY(!PstBlockingInterceptor::isAllowed(QUrl(QStringLiteral("file:///etc/hostname"))));
    QVERIFY(!PstBlockingInterceptor::isAllowed(QUrl(QStringLiteral("qrc:/img/x.png"))));
}

void TestWebEngineView::mailViewHeader()
{
    PstMailView view;
    view.resize(500, 400);
    view.show();
    auto label = [&](const char* name) { return view.findChild<QLabel*>(QLatin1String(name)); };
    auto button = view.findChild<QPushButton*>(QStringLiteral("attachmentBtn"));

    auto full = std::make_shared<PstMailItem>();
    // The sender and the subject both contain markup, which must be shown as literal text.
    full->setField(PstKey::Sender, QStringLiteral("Alice <b>A</b>"));
    full->setField(PstKey::SenderAddr, QStringLiteral("alice@example.org"));
    full->setField(PstKey::Recipients, QStringLiteral("Bob"));
    full->setField(PstKey::Cc, QStringLiteral("Carol"));
    full->setField(PstKey::Subject, QStringLiteral("<i>Hi</i>"));
    for (quint64 id : {1, 2}) {
        auto a = std::make_shared<Attachment>();
        a->name = QStringLiteral("file%1.txt").arg(id);
        a->id = id;
        full->addAttachment(a);
    }
    view.setItem(full);
    QCOMPARE(label("from")->text(), QStringLiteral("Alice <b>A</b>"));
    QCOMPARE(label("from")->textFormat(), Qt::PlainText);
    // fullText gives the untruncated text, since an ElidedLabel may shorten what is drawn at a
    // width of 500.
    QCOMPARE(static_cast<ElidedLabel*>(label("fromLabel"))->fullText(), QStringLiteral("<alice@example.org>"));
    QVERIFY(label("fromLabel")->isVisible());
    // With no sent date set, the placeholder text is shown.
    QCOMPARE(label("dateLabel")->text(), QStringLiteral("No sent date"));
    QCOMPARE(label("toLabel")->text(), QStringLiteral("To: Bob"));
    QCOMPARE(static_cast<ElidedLabel*>(label("ccLabel"))->fullText(), QStringLiteral("Cc: Carol"));
    QVERIFY(label("ccLabel")->isVisible());
    // No Bcc field was set, so its row stays hidden.
    QVERIFY(!label("bccLabel")->isVisible());
    QCOMPARE(static_cast<ElidedLabel*>(label("subjectLabel"))->fullText(), QStringLiteral("<i>Hi</i>"));
    QCOMPARE(label("subjectLabel")->textFormat(), Qt::PlainText);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Attachments (2)"));
    QVERIFY(view.attachmentMenu());
    QStringList entries;
    for (QAction* act : view.attachmentMenu()->actions())
        entries << act->text();
    // The menu has one entry per attachment, then a separator with empty text, then Save All.
    QCOMPARE(entries, (QStringList{"file1.txt", "file2.txt", "", "Save All"}));

    // A mail with no fields hides the From address, Cc, Bcc and the attachment button, while the
    // To row stays visible but empty.
    auto bare = std::make_shared<PstMailItem>();
    view.setItem(bare);
    QVERIFY(!label("fromLabel")->isVisible());
    QVERIFY(!label("ccLabel")->isVisible());
    QVERIFY(!label("bccLabel")->isVisible());
    QVERIFY(label("toLabel")->isVisible());
    QCOMPARE(label("toLabel")->text(), QString());
    QVERIFY(!button->isVisible());

    // A record of another kind leaves the mail shown.
    view.setItem(std::make_shared<PstNoteItem>());
    // The header still shows the bare mail's empty To text, with nothing from the note.
    QCOMPARE(label("toLabel")->text(), QString());
}

namespace {

// A mail with an HTML body of lines "<p>big line N</p>" (about 20 bytes each).
std::shared_ptr<PstMailItem> mailWithLines(const QString& path, const QString& subject, int lines)
{
    pstw::MessageSpec spec;
    spec.subject = subject;
    QByteArray html = "<html><body>";
    for (int i = 0; i < lines; ++i)
        html += "<p>" + subject.toUtf8() + " line " + QByteArray::number(i) + "</p>";
    spec.html = html + "</body></html>";
    return writtenMail(path, spec);
}

QString subjectShown(const PstMailView& view)
{
    // fullText is used because the drawn subject may be elided.
    return view.findChild<ElidedLabel*>(QStringLiteral("subjectLabel"))->fullText();
}

// A mail of about 400 kB of HTML, a small one, and a mail view on screen.
struct BodyFixture {
    // Members are initialised in the order they are declared, so dir exists before big and small
    // write files into it.
    QTemporaryDir dir;
    std::shared_ptr<PstMailItem> big = mailWithLines(dir.filePath(QStringLiteral("big.pst")), QStringLiteral("big"), 20000);
    std::shared_ptr<PstMailItem> small = mailWithLines(dir.filePath(QStringLiteral("small.pst")), QStringLiteral("small"), 1);
    PstMailView view;
    // The spy is declared after view, so the view exists when the spy connects to it.
    QSignalSpy written{view.bodyView(), &WebEngineView::htmlWritten};

    BodyFixture()
    {
        view.resize(500, 400);
        view.show();
    }
};

} // namespace

// A large body chosen and at once replaced by a small one: the small one's
// header is never above anything but the loading overlay or its own body,
// and the large body, read meanwhile, never reaches the page.
void TestWebEngineView::bodyNeverShowsUnderAnotherHeader()
{
    BodyFixture f;
    QVERIFY(f.big && f.small);
    PstMailView& view = f.view;
    QSignalSpy& written = f.written;
    const auto &big = f.big, &small = f.small;
    // Small is shown first so that a written page already sits under the overlay.
    view.setItem(small);
    QVERIFY(written.wait(20000));

    // updateCount is a baseline. Its growth later counts the overlays and writes this test causes.
    const int updates = view.bodyView()->updateCount();
    view.setItem(big);
    // The previous body is covered at once, under the new header.
    QCOMPARE(subjectShown(view), QStringLiteral("big"));
    // The new header appears at once, and the overlay hides the old body beneath it.
    QVERIFY(view.bodyView()->isOverlayVisible());
    view.setItem(small);
    // Small's body is still being read when this check runs, so the overlay stays up.
    QVERIFY(view.isBodyPending());
    QVERIFY(view.bodyView()->isOverlayVisible());
    QVERIFY(written.wait(20000));
    // The two writes are small's first and second. Nothing was written for big.
    QCOMPARE(written.size(), 2);
    QCOMPARE(subjectShown(view), QStringLiteral("small"));
    QVERIFY(!view.isBodyPending());
    QVERIFY(!view.bodyView()->isOverlayVisible());
    // Long enough for the large body's read to have finished and been dropped.
    QTest::qWait(1000);
    // A second check after the wait shows that big's late read did not add a write.
    QCOMPARE(written.size(), 2);
    // Two overlays and one write: nothing of the large body was written.
    QCOMPARE(view.bodyView()->updateCount(), updates + 3);
    QCOMPARE(evalIsolated(*view.bodyView(), QStringLiteral("document.body.textContent")).toString(),
             QStringLiteral("small line 0"));
    QVERIFY(!view.isBodyShortened());
}

// Over the limit a body shows as the plain text of its beginning under a
// note; the note's button shows it whole, and the next mail starts afresh.
void TestWebEngineView::largeBodyIsShortenedUntilAskedFor()
{
    BodyFixture f;
    QVERIFY(f.big && f.small);
    PstMailView& view = f.view;
    QSignalSpy& written = f.written;
    const auto &big = f.big, &small = f.small;
    // A limit of 100 kB puts the roughly 400 kB body over it and the small one under it.
    view.setLargeBodyLimit(100 * 1000);
    view.setItem(big);
    QVERIFY(written.wait(20000));
    QVERIFY(view.isBodyShortened());
    auto* note = view.findChild<QLabel*>(QStringLiteral("largeBodyNote"));
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains(QStringLiteral("only its beginning is shown")), qPrintable(note->text()));
    // No paragraphs at all: the shortened view is plain text, not the mail's HTML.
    QCOMPARE(evalIsolated(*view.bodyView(), QStringLiteral("document.getElementsByTagName('p').length")).toInt(), 0);
    const QString shown = evalIsolated(*view.bodyView(), QStringLiteral("document.body.textContent")).toString();
    QVERIFY2(shown.startsWith(QStringLiteral("big line 0")), qPrintable(shown.left(100)));
    // Ten characters of slack above kShownBeginning leave room for the trailing marker.
    QVERIFY(shown.size() <= PstMailView::kShownBeginning + 10);
    QVERIFY(shown.endsWith(QStringLiteral("[…]")));

    // The user's override: the whole body, after the loading overlay.
    auto* button = view.findChild<QPushButton*>(QStringLiteral("showWholeBodyBtn"));
    QVERIFY(button->isVisible());
    button->click();
    // On click, the overlay shows and the shortened state clears at once, before the long write
    // finishes.
    QVERIFY(view.bodyView()->isOverlayVisible());
    QVERIFY(!view.isBodyShortened());
    // 30 s is allowed here because the whole 400 kB body is rendered.
    QVERIFY(written.wait(30000));
    // All 20000 paragraphs are present, so nothing was cut.
    QCOMPARE(evalIsolated(*view.bodyView(), QStringLiteral("document.getElementsByTagName('p').length")).toInt(), 20000);
    QVERIFY(!view.isBodyShortened());

    // The override was for that mail only; a small one shows no note.
    view.setItem(small);
    QVERIFY(written.wait(20000));
    QVERIFY(!view.isBodyShortened());
    view.setItem(big);
    QVERIFY(written.wait(20000));
    // Choosing big again shortens it again, so the override was not kept.
    QVERIFY(view.isBodyShortened());
}

void TestWebEngineView::plainTextBodyIsEscaped()
{
    PstMailView view;
    view.resize(500, 400);
    view.show();
    // The text mixes "<", "&&", a tag pair, a newline, a backtick and "${x}", none of which may be
    // interpreted.
    const QString text = QStringLiteral("1 < 2 && <b>not bold</b>\n`tick` ${x}");
    QTemporaryDir dir;
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Plain");
    spec.body = text;
    const auto m = writtenMail(dir.filePath(QStringLiteral("plain.pst")), spec);
    QVERIFY(m);
    // The tags are escaped into entities before the body ever reaches the view.
    QVERIFY(m->displayHtml().contains(QStringLiteral("&lt;b&gt;not bold&lt;/b&gt;")));
    QSignalSpy written(view.bodyView(), &WebEngineView::htmlWritten);
    view.setItem(m);
    QVERIFY(written.wait(20000));
    // Reading textContent back gives the original exactly, newline included.
    QCOMPARE(evalIsolated(*view.bodyView(), QStringLiteral("document.querySelector('div').textContent")).toString(), text);
    QCOMPARE(evalIsolated(*view.bodyView(), QStringLiteral("document.getElementsByTagName('b').length")).toInt(), 0);
}

void TestWebEngineView::attachedMailViewedAndBack()
{
    pstw::MessageSpec original;
    original.subject = QStringLiteral("Lunch on Friday");
    original.html = QByteArrayLiteral("<html><body><p id='b'>Noon at the usual place.</p></body></html>");
    QTemporaryDir dir;
    // From the checks below, the forward's subject is "FW: Lunch on Friday", its body is "See
    // below.", and its attachment is "Lunch on Friday.eml".
    const auto mail = writtenMail(dir.filePath(QStringLiteral("forward.pst")), forwardOf(original));
    QVERIFY(mail);

    PstMailView view;
    view.resize(500, 400);
    view.show();
    auto* back = view.findChild<QPushButton*>(QStringLiteral("backBtn"));
    auto* subject = view.findChild<ElidedLabel*>(QStringLiteral("subjectLabel"));
    QVERIFY(back && subject);
    // innerText is trimmed so that whitespace added by layout does not affect the comparison.
    const auto bodyText = [&] {
        return evalIsolated(*view.bodyView(), QStringLiteral("document.body.innerText.trim()")).toString();
    };
    QSignalSpy written(view.bodyView(), &WebEngineView::htmlWritten);
    view.setItem(mail);
    QVERIFY(written.wait(20000));
    // A mail chosen directly has nowhere to go back to, so Back is hidden.
    QVERIFY(!back->isVisible());

    // "View" is offered for the attached mail only.
    QAction* viewAction = nullptr;
    // Entries with no submenu, such as the separator and Save All, are skipped. Each attachment
    // has a submenu, and its first action is checked.
    for (QAction* act : view.attachmentMenu()->actions()) {
        if (!act->menu())
            continue;
        const QList<QAction*> entries = act->menu()->actions();
        if (act->menu()->title() == QStringLiteral("Lunch on Friday.eml")) {
            QCOMPARE(entries.first()->text(), QStringLiteral("View"));
            viewAction = entries.first();
        } else {
            QCOMPARE(entries.first()->text(), QStringLiteral("Open"));
        }
    }
    QVERIFY(viewAction);
    viewAction->trigger();
    QVERIFY(written.wait(20000));
    QCOMPARE(subject->fullText(), QStringLiteral("Lunch on Friday"));
    QCOMPARE(bodyText(), QStringLiteral("Noon at the usual place."));
    // Viewing the attached mail records the way back.
    QVERIFY(back->isVisible());
    QVERIFY(view.canGoBack());

    back->click();
    QVERIFY(written.wait(20000));
    QCOMPARE(subject->fullText(), QStringLiteral("FW: Lunch on Friday"));
    QCOMPARE(bodyText(), QStringLiteral("See below."));
    QVERIFY(!back->isVisible());
    // Going back restores the very item that was set, not a copy of it.
    QCOMPARE(view.shownMail(), mail);

    // A mail picked in the list forgets the way back.
    for (QAction* act : view.attachmentMenu()->actions())
        if (act->menu() && act->menu()->title() == QStringLiteral("Lunch on Friday.eml"))
            act->menu()->actions().first()->trigger();
    // Viewing the attachment again builds a new way back, so the next check has history to lose.
    QVERIFY(written.wait(20000));
    QVERIFY(view.canGoBack());
    view.setItem(mail);
    QVERIFY(!view.canGoBack());
    QVERIFY(!back->isVisible());
}

void TestWebEngineView::plainTextFollowsADarkPalette()
{
    // The current palette is kept so it can be restored afterwards.
    const QPalette before = QApplication::palette();
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    dark.setColor(QPalette::Base, QColor(35, 38, 41));
    dark.setColor(QPalette::Text, QColor(252, 252, 252));
    // The palette is set before the view is created, so the view starts with it.
    QApplication::setPalette(dark);
    WebEngineView view;
    view.resize(400, 300);
    view.show();
    const QString colours = QStringLiteral("getComputedStyle(document.body).backgroundColor + ' / ' + "
                                           "getComputedStyle(document.body).color");
    // Our plain-text page takes the palette's base and text...
    QVERIFY(showAndWait(view, PstMailItem::plainBodyHtml(QStringLiteral("Hello"))));
    const QString plain = evalIsolated(view, colours).toString();
    // ...a sender's HTML keeps the light canvas it was written for.
    QVERIFY(showAndWait(view, QStringLiteral("<html><body><p>Hello</p></body></html>")));
    const QString html = evalIsolated(view, colours).toString();
    // The palette is restored before the comparisons, because a failing QCOMPARE returns from the
    // test and would leave the dark palette for detailPane.
    QApplication::setPalette(before);
    // These are the palette's Base and Text colours: 35,38,41 and 252,252,252.
    QCOMPARE(plain, QStringLiteral("rgb(35, 38, 41) / rgb(252, 252, 252)"));
    // A transparent background and black text, so the sender's HTML gets none of the palette.
    QCOMPARE(html, QStringLiteral("rgba(0, 0, 0, 0) / rgb(0, 0, 0)"));
}

void TestWebEngineView::detailPane()
{
    PSTStackedWidget pane;
    auto* blank = new QWidget;
    // The blank page is at index 0, and the controller returns to it for anything it cannot show.
    pane.addWidget(blank);
    DetailViewController controller(&pane, QString(), nullptr);
    // The controller adds two pages, the mail view and the info view, making three.
    QCOMPARE(pane.count(), 3);
    auto m = std::make_shared<PstMailItem>();
    controller.showItem(m);
    QCOMPARE(pane.currentWidget(), static_cast<QWidget*>(controller.mailView()));
    auto contact = std::make_shared<PstContactItem>();
    controller.showItem(contact);
    QCOMPARE(pane.currentWidget(), static_cast<QWidget*>(controller.infoView()));
    // currentItem is the same contact object that was passed in.
    QCOMPARE(controller.currentItem(), std::shared_ptr<PstItem>(contact));
    controller.showItem(std::make_shared<PstFolderItem>());
    // A folder is not shown in the detail pane. The blank page returns and the current item is
    // cleared.
    QCOMPARE(pane.currentIndex(), 0);
    QVERIFY(!controller.currentItem());
    controller.showItem(contact);
    // A null item also returns to the blank page, even right after a contact was shown.
    controller.showItem(nullptr);
    QCOMPARE(pane.currentIndex(), 0);
    QVERIFY(!controller.currentItem());
}

// Supplies main() and the application object that the widgets and web views need.
QTEST_MAIN(TestWebEngineView)
#include "tst_views_web.moc"
