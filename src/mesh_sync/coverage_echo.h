// Inside the coverage report: which sends came back as echoes.
#pragma once

#include "routing_log_records.h"

#include <vector>

namespace coverage {

struct EchoResult {
    qsizetype sends = 0;
    qsizetype echoed = 0;
    std::vector<const SendRecord*> missing;
};

// Each send, in stamp order, takes the first unused pool entry (in stamp order) whose wire text
// is the send's text (or, for a cut send, starts with its kept part) and whose time lies from
// 1 s before to ECHO_WINDOW s after the send's. Indexed so that large logs stay fast.
EchoResult check_echoes(const std::vector<SendRecord>& sends,
                        const std::vector<const Reception*>& pool_in);

} // namespace coverage
