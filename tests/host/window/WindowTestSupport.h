#pragma once
// Helpers shared by the main-window tests: catching message boxes, reading
// the log, making files.

#include "tests/TestLog.h"

#include <Corbelin/SupportFoundation.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

// Closes every message box that appears and records "title / text", with
// " [details]" when the box has an informative text (the files it names).
// With `press` set, a box that has a button of that object name is closed
// by clicking it.
class BoxCatcher : public QObject {
public:
    BoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                const QString file = box->informativeText();
                boxes.append(box->windowTitle() + QStringLiteral(" / ") + box->text()
                             + (file.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(file)));
                QAbstractButton* button = press.isEmpty() ? nullptr : box->findChild<QAbstractButton*>(press);
                if (button)
                    button->click();
                else
                    box->done(QMessageBox::Ok);
            }
        });
        timer.start(10);
    }
    QStringList boxes;
    QString press;

private:
    QTimer timer;
};

// Writes a one-byte file and returns its absolute path.
inline QString touch(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    return QFileInfo(path).absoluteFilePath();
}
