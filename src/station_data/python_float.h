// Reals written as Python's repr(float) writes them.
#pragma once

#include <QString>

// Shortest text that reads back to the same double; whole values keep ".0"; exponent form
// (1e-05, 2.5e+16) below 1e-4 and from 1e16 in magnitude; inf, -inf, nan.
QString format_real_python(double value);
