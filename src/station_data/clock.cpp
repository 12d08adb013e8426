// The real clock.
#include "clock.h"

const Clock& system_clock()
{
    static const SystemClock clock;
    return clock;
}
