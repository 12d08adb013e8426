// The sync self-check: wire formats, merge rule and node, without any transport.
#pragma once

#include <QTextStream>

// Runs the 30 checks in order; prints "SELFTEST OK  (30 checks passed)" or "FAIL: <label>".
// Returns the process exit status.
int run_sync_selftest(QTextStream& out);
