#pragma once
// What the program has logged so far in this test process (the log sink must
// have been set up with Corbelin::ILogConfig::InitializeLogConfig).

#include <Corbelin/SupportFoundation.h>

#include <QFile>
#include <QString>

inline QString readLog()
{
    Corbelin::ILogConfig::FlushBuffer();
    QFile log(QString::fromStdString(Corbelin::ILogConfig::CurrentLogFile()));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}
