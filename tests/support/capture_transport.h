// A transport for tests that never receives and keeps every line it is asked to send.
#pragma once

#include "transport.h"

#include <QStringList>

class CaptureTransport final : public Transport {
public:
    QStringList sent;

    void start() override {}
    void send(const QString& line) override { sent.append(line); }
};
