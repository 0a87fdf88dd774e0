/*
 * Renders mail bodies in a locked-down web view. Each WebEngineView owns a private in-memory
 * profile, a request interceptor and a MyWebPage, and loads a blank document whose main frame then
 * refuses later navigations unless allowNextMainFrameLoad is called first. updateHtml raises the
 * update counter, stops the page, and either writes at once with document.write in the application
 * world or first loads a fresh blank document and writes from loadFinished. Each write carries its
 * counter value as a token, so only the newest write's callback hides the overlay and emits
 * htmlWritten. Clicked links and new-window requests go to the desktop through openExternally.
 */
#include "sorrel/views/WebEngineView.h"

#include "common/Theme.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <utility>

namespace {

// Passed through arg into the script's backtick literal without escaping, which works only while
// this text holds no backtick, backslash or dollar sign.
const char kStyleText[] =
    "\n"
    "        body {\n"
    "            font-family: \"Microsoft YaHei\", \"PingFang SC\", \"Segoe UI\", \"Helvetica Neue\", \"Arial\", sans-serif;\n"
    "        }\n"
    "        ::-webkit-scrollbar { width: 9px; height: 9px; }\n"
    "        ::-webkit-scrollbar-thumb { background: rgba(0,0,0,20%); border-radius: 5px; }\n"
    "        ::-webkit-scrollbar-thumb:hover { background: rgba(0,0,0,50%); }\n"
    "        ::-webkit-scrollbar-track { background: transparent; }\n"
    "    ";

// Runs at DocumentReady in every frame; the id check stops a second copy when the page already
// holds the block written by injectScrollbarStyle, which uses the same id.
const char kScriptTemplate[] =
    "\n"
    "        (function() {\n"
    "            if (document.getElementById('__custom_scrollbar__')) return;\n"
    "            var style = document.createElement('style');\n"
    "            style.id = '__custom_scrollbar__';\n"
    "            style.textContent = `%1`;\n"
    "            document.documentElement.appendChild(style);\n"
    "        })();\n"
    "    ";

// The @base and @text placeholders are filled by Theme::styleSheet in injectScrollbarStyle; only a
// body with class plain-text takes them.
const char kStyleElement[] =
    "<style id=\"__custom_scrollbar__\">\n"
    "        body {\n"
    "            font-family: \"Microsoft YaHei\",\"PingFang SC\",\"Segoe UI\",\"Helvetica Neue\",\"Arial\",sans-serif;\n"
    "        }\n"
    "        ::-webkit-scrollbar { width: 9px; height: 9px; }\n"
    "        ::-webkit-scrollbar-thumb { background: rgba(0,0,0,20%); border-radius: 5px; }\n"
    "        ::-webkit-scrollbar-thumb:hover { background: rgba(0,0,0,50%); }\n"
    "        ::-webkit-scrollbar-track { background: transparent; }\n"
    "        body.plain-text { background: @base; color: @text; }\n"
    "    </style>";

// A page for one new-window request: its first navigation goes to the
// desktop (when the scheme allows it) and the page goes away.
class PopupPage : public QWebEnginePage
{
public:
    PopupPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    // Every navigation is refused; m_handled makes the first one the only one passed to
    // openExternally, which still filters the scheme, and deleteLater removes the page.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (!m_handled) {
            m_handled = true;
            if (url.isValid())
                MyWebPage::openExternally(url);
            deleteLater();
        }
        return false;
    }

private:
    bool m_handled = false;
};

} // namespace

// The local schemes only; both the interceptor and the main-frame navigation filter start from
// this answer.
bool PstBlockingInterceptor::isAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("data") || scheme == QLatin1String("about");
}

// Example: an https image passes when remoteImages is true; an https style sheet, or an http image
// while remoteImages is false, is blocked.
bool PstBlockingInterceptor::isAllowed(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type,
                                       bool remoteImages)
{
    if (isAllowed(url))
        return true;
    const QString scheme = url.scheme().toLower();
    return remoteImages && type == QWebEngineUrlRequestInfo::ResourceTypeImage
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Runs on the engine's IO thread and reads only the atomic switch.
void PstBlockingInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!isAllowed(info.requestUrl(), info.resourceType(), m_remoteImages))
        info.block(true);
}

MyWebPage::MyWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool MyWebPage::isExternalLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto");
}

bool MyWebPage::openExternally(const QUrl& url)
{
    if (!isExternalLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

bool MyWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Clicked links never navigate the page; they only go to the desktop, even when openExternally
    // declines the scheme.
    if (type == NavigationTypeLinkClicked) {
        openExternally(url);
        return false;
    }
    if (!PstBlockingInterceptor::isAllowed(url))
        return false;
    // The blank document we start with is the only page the main frame ever
    // loads; content is written into it. Nothing replaces it afterwards, not
    // even about:blank (a meta refresh or a form would otherwise wipe the mail).
    if (isMainFrame) {
        // Once the main frame has its document, any further load is refused until
        // allowNextMainFrameLoad resets the flag.
        if (m_pageLoaded)
            return false;
        m_pageLoaded = true;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* MyWebPage::createWindow(WebWindowType)
{
    return new PopupPage(profile(), this);
}

WebEngineView::WebEngineView(QWidget* parent, Purpose purpose) : QWebEngineView(parent), m_purpose(purpose)
{
    // A profile built with a parent and no storage name is off the record; the cache and cookie
    // settings keep it in memory as well.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_interceptor = new PstBlockingInterceptor(m_profile);
    m_profile->setUrlRequestInterceptor(m_interceptor);

    QWebEngineSettings* s = m_profile->settings();
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    // Page content never runs scripts; our own writes use the isolated world.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    s->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    m_page = new MyWebPage(m_profile, this);
    setPage(m_page);
    // m_pendingToken equals m_counter only if no updateHtml or showLoading came after the write
    // that is waiting. Example: updateHtml takes token 5 and waits; showLoading raises the counter
    // to 6; loadFinished then writes nothing.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) {
        m_loaded = 1;
        // A write that waited for a fresh document, unless a newer one came.
        if (m_pendingToken == m_counter && m_pendingToken != 0)
            write(std::exchange(m_pendingHtml, QString()), std::exchange(m_pendingToken, 0));
    });
    // Passes acceptNavigationRequest because m_pageLoaded is still false.
    loadBlankDocument();

    // Only MailBody pages get the scrollbar script; Print pages keep their own style.
    if (m_purpose == Purpose::MailBody) {
        QWebEngineScript script;
        script.setName(QStringLiteral("custom-scrollbar"));
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setRunsOnSubFrames(true);
        script.setSourceCode(QString::fromLatin1(kScriptTemplate).arg(QString::fromLatin1(kStyleText)));
        m_page->scripts().insert(script);
    }

    setContextMenuPolicy(Qt::NoContextMenu);

    m_overlay = new QWidget(this);
    Theme::setStyleSheet(m_overlay, QStringLiteral("background: @base;"));
    auto* layout = new QVBoxLayout(m_overlay);
    m_overlayLabel = new QLabel(QStringLiteral("Loading..."), m_overlay);
    m_overlayLabel->setAlignment(Qt::AlignCenter);
    Theme::setStyleSheet(m_overlayLabel, QStringLiteral("color: @loadingText; font-size: 14px;"));
    layout->addWidget(m_overlayLabel);
    m_overlay->hide();
}

// The profile is a child of this view and is destroyed after this body runs, so the page goes
// first.
WebEngineView::~WebEngineView()
{
    // The page must go before its profile.
    delete m_page;
}

void WebEngineView::setRemoteImagesAllowed(bool allowed)
{
    m_interceptor->setRemoteImagesAllowed(allowed);
}

bool WebEngineView::remoteImagesAllowed() const
{
    return m_interceptor->remoteImagesAllowed();
}

bool WebEngineView::isOverlayVisible() const
{
    return !m_overlay->isHidden();
}

void WebEngineView::showLoading()
{
    // Raising the counter makes any write still in flight stale, so the overlay stays up until a
    // later updateHtml finishes.
    ++m_counter;
    m_overlay->setGeometry(0, 0, width(), height());
    m_overlay->show();
    m_overlay->raise();
    m_page->triggerAction(QWebEnginePage::Stop);
}

void WebEngineView::resizeEvent(QResizeEvent* event)
{
    QWebEngineView::resizeEvent(event);
    // Keeps the shown overlay covering the whole view.
    if (!m_overlay->isHidden())
        m_overlay->setGeometry(0, 0, width(), height());
}

QString WebEngineView::escapeTemplateLiteral(const QString& text)
{
    QString out = text;
    // Backslashes must be doubled first; otherwise the backslashes added before ` and $ would be
    // doubled too. Example: a`b becomes a\`b.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('`'), QLatin1String("\\`"));
    out.replace(QLatin1Char('$'), QLatin1String("\\$"));
    return out;
}

void WebEngineView::loadBlankDocument()
{
    m_page->setContent(QByteArrayLiteral("<html><body></body></html>"),
                       QStringLiteral("text/html;charset=UTF-8"), QUrl(QStringLiteral("about:blank")));
}

void WebEngineView::updateHtml(const QString& html)
{
    const qint32 token = ++m_counter;
    m_page->triggerAction(QWebEnginePage::Stop);
    // document.open keeps the document, and with it the images it fetched or
    // failed to fetch: a page with remote images let through, and the one
    // after it, are written into a new blank document, so that the former
    // asks the network again and the latter shows nothing of what it got.
    const bool remoteImages = remoteImagesAllowed();
    // Example: mail A with images allowed gets a fresh document; mail B after it, with images off,
    // also gets one because A's document fetched images; mail C is written straight into B's
    // document.
    const bool fresh = remoteImages || m_documentHadRemoteImages;
    m_documentHadRemoteImages = remoteImages;
    if (fresh) {
        m_pendingHtml = html;
        m_pendingToken = token;
        // Must come before the load, or acceptNavigationRequest would refuse the new blank
        // document.
        m_page->allowNextMainFrameLoad();
        loadBlankDocument();
        return;
    }
    // Drops any write still waiting for an earlier fresh document, so loadFinished cannot write it
    // over this one.
    m_pendingHtml.clear();
    m_pendingToken = 0;
    write(html, token);
}

void WebEngineView::write(const QString& html, qint32 token)
{
    // Order matters: http-equiv is disarmed and the style inserted on the raw HTML, then the whole
    // text is escaped for the literal.
    const QString page = disarmHttpEquiv(html);
    const QString text = escapeTemplateLiteral(m_purpose == Purpose::MailBody ? injectScrollbarStyle(page) : page);
    // The final "true" tells a finished write from one that threw (no result).
    const QString js = QStringLiteral("document.open();document.write(`%1`);document.close();true").arg(text);
    QPointer<WebEngineView> self(this);
    m_page->runJavaScript(js, QWebEngineScript::ApplicationWorld, [self, token](const QVariant& result) {
        // A callback for an older token, or one arriving after the view is gone, does nothing.
        if (!self || self->m_counter != token)
            return;
        self->m_overlay->hide();
        emit self->htmlWritten(result.toBool());
    });
}

QString WebEngineView::disarmHttpEquiv(const QString& html)
{
    // A whole meta tag, quoted values may hold ">".
    static const QRegularExpression metaTag(QStringLiteral("<meta\\b(?:[^>\"']++|\"[^\"]*+\"|'[^']*+')*+>?"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression httpEquiv(QStringLiteral("([\\s/\"'])http-equiv(?=\\s*=)"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Skips the regular expressions for the usual body that contains no http-equiv.
    if (!html.contains(QLatin1String("http-equiv"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size());
    qsizetype done = 0;
    for (auto it = metaTag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(done, m.capturedStart() - done);
        // Only meta tags are touched; the captured leading character is kept. Example: <meta
        // http-equiv="refresh" content="0"> becomes <meta data-disarmed-http-equiv="refresh"
        // content="0">.
        out += m.captured().replace(httpEquiv, QStringLiteral("\\1data-disarmed-http-equiv"));
        done = m.capturedEnd();
    }
    out += QStringView(html).mid(done);
    return out;
}

QString WebEngineView::injectScrollbarStyle(const QString& html)
{
    // A plain-text body (our own page) takes the palette's colours; a
    // sender's HTML keeps the light canvas it was written for.
    const QString style = Theme::styleSheet(QString::fromLatin1(kStyleElement));
    QString out = html;
    if (out.contains(QLatin1String("</head>"), Qt::CaseInsensitive)) {
        // Every </head> found, in any case, gets a copy of the block in front of it.
        out.replace(QLatin1String("</head>"), style + QLatin1String("</head>"), Qt::CaseInsensitive);
        return out;
    }
    if (out.contains(QLatin1String("<body"), Qt::CaseInsensitive)) {
        static const QRegularExpression bodyStart(QStringLiteral("<body"),
                                                  QRegularExpression::CaseInsensitiveOption);
        // With no </head>, the block goes before each <body match, which also matches longer tag
        // names that start with body.
        out.replace(bodyStart, style + QLatin1String("<body"));
        return out;
    }
    // With neither a head end nor a body tag, the block is put first.
    return style + out;
}
