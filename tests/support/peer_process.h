// This test program started again as a peer process: the child side runs when its environment
// variable is set, and the parent drives it through the exchange both transports' tests share.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

class PeerProcess {
public:
    // Starts the peer with `var` = `value` in its environment; true once it has printed "ready".
    bool start(const char* var, const QString& value, int deadline_ms)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(var), value);
        child_.setProcessEnvironment(env);
        child_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child_.start(QCoreApplication::applicationFilePath(), {});
        return QTest::qWaitFor(
            [&] { return (output_ += child_.readAllStandardOutput()).contains("ready\n"); },
            deadline_ms);
    }

    // True when the peer ends by itself, normally and with status 0, within the deadline.
    bool finished_cleanly(int deadline_ms)
    {
        // The event loop of earlier waits may already have seen the child end.
        const bool ended =
            QTest::qWaitFor([&] { return child_.state() == QProcess::NotRunning; }, deadline_ms);
        output_ += child_.readAllStandardOutput();
        return ended && child_.exitStatus() == QProcess::NormalExit && child_.exitCode() == 0;
    }

    // Everything the peer printed so far.
    const QByteArray& output() const { return output_; }

private:
    QProcess child_;
    QByteArray output_;
};
