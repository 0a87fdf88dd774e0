#pragma once
// The program's top-level window: a frameless window with its own title bar
// (icon, title, application menu, minimise, maximise, close) around the main
// window. Moving and resizing are handed to the window manager
// (QWindow::startSystemMove / startSystemResize), so snapping, tiling and
// keyboard moves work as for any other window, on X11 and Wayland alike.

#include "host/window/AppMenu.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QTimer;

namespace Ui {
class CustomWindowFrame;
}

// How the frame reaches the main window; an empty callback is never called.
struct FrameCallbacks {
    std::function<void(const QString& path)> openFile;
    std::function<void(AppMenu::FileAction action)> fileAction;
};

class CustomWindowFrame : public QMainWindow {
    Q_OBJECT
public:
    // Adopts content (re-parented into the frame, not owned by the caller
    // any more).
    CustomWindowFrame(QWidget* content, QWidget* parent, const FrameCallbacks& callbacks);
    ~CustomWindowFrame() override;

    QWidget* contentWidget() const { return content; }
    AppMenu* applicationMenu() const { return appMenu; }

    // Width of the band along the window's edges where a press resizes it.
    static constexpr int kResizeBand = 5;
    // The edges whose band contains pos (window coordinates).
    static Qt::Edges resizeEdgesAt(const QSize& windowSize, const QPoint& pos, int band = kResizeBand);

    // Maximises, or restores a maximised window; the window manager decides
    // and the frame follows the state it reports.
    void toggleMaximized();

    // The window as the user left it: call before the first show. The saved
    // size and place (maximised or not) come back; a place off every screen
    // gives the saved size centred on the primary screen. Without a saved
    // state the first show sizes the window by its content and centres it.
    void restoreWindowState();
    // Saves the size and place the window has when not maximised, and
    // whether it is maximised (main calls it when the program ends).
    void saveWindowState();
    // Where a window saved at `saved` opens: there, shrunk to fit the
    // screen it is on, when enough of its title bar lies on one of the
    // screens' available areas to take hold of it; otherwise the saved
    // size (shrunk to fit) centred in `primary`. Never below minimum.
    static QRect placement(const QRect& saved, const QList<QRect>& screens, const QRect& primary,
                           const QSize& minimum);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOnTitleBar(const QPointF& framePos) const;
    void updateTitle();
    void retranslate();
    void followWindowState();
    void setHoverEdges(Qt::Edges edges);
    void dragBy(const QPointF& globalPos);
    // Keys go to the document, not the title bar: the first control of the
    // content that takes Tab focus gets the focus, unless the content already
    // gave it to one of its own.
    void focusContent();

    Ui::CustomWindowFrame* ui = nullptr;
    QPointer<QWidget> content;
    AppMenu* appMenu = nullptr;
    FrameCallbacks callbacks;
    bool titlePressed = false;     // left button went down on the title bar
    bool dragging = false;         // moving by hand: the platform offers no system move
    QPointF dragStart;             // global position of the press, then of the last drag step
    Qt::Edges hoverEdges;
    bool firstShown = false;
    std::optional<QPoint> placedAt; // where the first show put the window, until it is confirmed
    QSize contentSize;
    bool restored = false;          // placed by restoreWindowState: the first show keeps it
    QRect normalGeometry;           // the last geometry the window had while neither maximised nor minimised
    QTimer* normalGeometryTimer = nullptr;
};
