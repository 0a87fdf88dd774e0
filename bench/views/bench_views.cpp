// Costs of the item list and the mail view: painting one screen of cards,
// listing 50,000 records, showing a mail with a 1 MB HTML body, and looking
// for remote images in a 2 MB one that has none (the whole body is read).

#include "PstWriter.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/views/PSTListView.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/PstMailView.h"
#include "sorrel/views/PstRemoteImages.h"
#include "sorrel/views/WebEngineView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Builds the synthetic mails for one folder; the two folders differ only in the tag at the start
// of each subject. The senders cycle through 977 names, and the multipliers scatter the subject
// numbers and dates, so the list is not already sorted by either. With count 50000, mail 1 gets
// subject number 7919. Every fifth mail (0, 5, 10, …) carries one attachment, so the cards show
// both layouts.
QList<std::shared_ptr<PstItem>> makeMails(int count, const QString& tag)
{
    QList<std::shared_ptr<PstItem>> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto m = std::make_shared<PstMailItem>();
        m->setField(PstKey::Sender, QStringLiteral("Sender %1").arg(i % 977));
        m->setField(PstKey::Subject, QStringLiteral("%1 subject line number %2").arg(tag).arg((i * 7919) % count));
        m->setField(PstKey::SentDate, qint64(1600000000) + (i * 104729) % 50000000);
        if (i % 5 == 0) {
            auto a = std::make_shared<Attachment>();
            a->name = QStringLiteral("a.pdf");
            m->addAttachment(a);
        }
        items.append(m);
    }
    return items;
}

// Flushes after each line so the results can be read while the benchmark is still running.
void report(const char* what, double ms)
{
    std::printf("[profile] %s: %.2f ms\n", what, ms);
    std::fflush(stdout);
}

// Runs two passes so that events posted during the first pass are also handled before the next
// timer starts.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The item count can be given as the first argument, but the report labels always say 50000.
    const int kItems = argc > 1 ? atoi(argv[1]) : 50000;

    // Listing 50,000 records.
    PSTListView view;
    view.resize(420, 900);
    view.show();
    PstListController controller(&view, nullptr);
    const auto folderA = makeMails(kItems, QStringLiteral("A"));
    const auto folderB = makeMails(kItems, QStringLiteral("B"));
    settle();

    QElapsedTimer t;
    t.start();
    // Each grab forces a paint, so these timings include painting the first screen as well as
    // setItems.
    controller.setItems(folderA);
    view.grab(); // the first screen painted
    report("list 50000 items, first show (unsorted)", t.nsecsElapsed() / 1e6);

    t.restart();
    controller.setItems(folderB);
    view.grab();
    report("list 50000 items, another folder (unsorted)", t.nsecsElapsed() / 1e6);

    t.restart();
    // Has no grab here, so this time covers only setItems with the folder already shown.
    controller.setItems(folderB);
    report("list 50000 items, same folder again", t.nsecsElapsed() / 1e6);

    // Sets the sort order before the folder is switched, so the timing includes sorting the new
    // items. The report labels treat column 3 as the date and column 1 as the subject.
    controller.sortBy(3, 1);
    t.restart();
    controller.setItems(folderA);
    view.grab();
    report("list 50000 items, another folder sorted by date", t.nsecsElapsed() / 1e6);

    controller.sortBy(1, 0);
    t.restart();
    controller.setItems(folderB);
    view.grab();
    report("list 50000 items, another folder sorted by subject", t.nsecsElapsed() / 1e6);

    t.restart();
    // Here the sort runs inside the timed span on the items already listed, followed by a repaint.
    controller.sortBy(3, 0);
    view.grab();
    report("re-sort 50000 items by date", t.nsecsElapsed() / 1e6);

    t.restart();
    controller.sortBy(1, 1);
    view.grab();
    report("re-sort 50000 items by subject", t.nsecsElapsed() / 1e6);

    // One screen of cards (900 px: 15 rows), painted into an image.
    controller.sortBy(0, -1);
    const int rounds = 200;
    // Renders the viewport into an offscreen image of its own size, so the loop measures painting
    // alone and nothing reaches the screen.
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    view.viewport()->render(&image); // warm the pixmap cache
    t.restart();
    for (int i = 0; i < rounds; ++i)
        view.viewport()->render(&image);
    // Reports the mean of the 200 renders, so one timer's resolution does not dominate.
    report("paint one screen of cards (420x900)", t.nsecsElapsed() / 1e6 / rounds);

    // A mail with a 1 MB HTML body, from setItem to the body written.
    PstMailView mailView;
    mailView.resize(800, 900);
    mailView.show();
    {
        // Waits until the body view reports itself loaded, for at most 30 s and checking every 20
        // ms. The web view's own start-up is then kept out of the mail timings that follow.
        QEventLoop ready;
        QTimer::singleShot(30000, &ready, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &ready, [&] {
            if (mailView.bodyView()->isLoaded())
                ready.quit();
        });
        poll.start(20);
        ready.exec();
    }
    // Three mails with 1 MB HTML bodies in a file: the view reads each body
    // from it, as it does for every mail.
    QTemporaryDir dir;
    const QString bigPath = dir.filePath(QStringLiteral("big.pst"));
    QList<pstw::MessageId> bigIds;
    {
        // Scoped so the writer is destroyed after finish(), before the file is opened for reading;
        // a failed finish ends the benchmark with status 1.
        pstw::PstWriter w(bigPath);
        const pstw::FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        // Repeated to build each body, so backticks, a dollar sign and a backslash travel through
        // the timed path along with the markup.
        const QByteArray para = "<p>Paragraph with <b>bold</b> and `ticks` and $dollar and \\ back</p>\n";
        for (int n = 0; n < 3; ++n) {
            QByteArray html = QStringLiteral("<html><head><title>big %1</title></head><body>").arg(n).toUtf8();
            // Stops at the first size of at least 1 MiB, so each body ends a little over that
            // before the closing tags are added.
            while (html.size() < 1024 * 1024)
                html += para;
            html += "</body></html>";
            pstw::MessageSpec m;
            m.subject = QStringLiteral("big %1").arg(n);
            m.html = html;
            bigIds << w.addMessage(inbox, m);
        }
        if (!w.finish())
            return 1;
    }
    PstDocument bigFile;
    if (!bigFile.open(bigPath))
        return 1;
    // Each call loads the item from the file again, so every round reads its body from disk, just
    // as the view does for any mail.
    auto makeBig = [&](int n) { return loadItemById(bigFile.handle(), bigIds.at(n)); };
    for (int n = 0; n < 3; ++n) {
        auto big = makeBig(n);
        QEventLoop written;
        // The connection's context is this round's local event loop, so it is dropped when that
        // loop goes out of scope and does not pile up across rounds.
        QObject::connect(mailView.bodyView(), &WebEngineView::htmlWritten, &written, &QEventLoop::quit);
        // Caps a round at 60 s, so a body that is never written still ends the wait and reports
        // the time taken.
        QTimer::singleShot(60000, &written, &QEventLoop::quit);
        t.restart();
        mailView.setItem(big);
        written.exec();
        report(n == 0 ? "show mail with 1 MB HTML body (first)" : "show mail with 1 MB HTML body (again)",
               t.nsecsElapsed() / 1e6);
    }

    // Tags, attributes, inline images and styles, none of them remote.
    QString tagged;
    // Each row holds only non-remote sources: a data: background, a cid: image, an http link that
    // is not an image, and an alt value with a quoted '>'. The scan therefore has to read the
    // whole body and find nothing.
    const QString row = QStringLiteral("<tr><td class=\"c\" style=\"color:#333;background:url(data:,x)\">"
                                       "<img src=\"cid:logo\" alt='a>b' width=10><a href=\"http://example.org/\">"
                                       "link</a> text &amp; more</td></tr>\n");
    // The size counts QString characters, so the text grows to at least 2,097,152 of them.
    while (tagged.size() < 2 * 1024 * 1024)
        tagged += row;
    t.restart();
    const bool remote = PstRemoteImages::referenced(tagged);
    report(remote ? "remote images in 2 MB of tags (wrongly found)" : "remote images in 2 MB of tags (none)",
           t.nsecsElapsed() / 1e6);
    return 0;
}
