// Runs a function and returns what it wrote to standard output (sync log lines and the like).
#pragma once

#include <QString>
#include <QTemporaryFile>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

template <class Fn> QString capture_stdout(Fn fn)
{
#ifdef Q_OS_UNIX
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("<no capture file>");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file.handle(), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
#else
    fn();
    return QStringLiteral("<no capture>");
#endif
}
