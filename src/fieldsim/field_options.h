// The command line of the field simulator: "--tents N --repeaters R --loss P --changes C
// --hours H --seed S --protocol spec|field --restarts K --backstop on|off --capture DB
// --legacy K".
#pragma once

#include "field_run.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace fieldsim {

// The options the arguments ask for (defaults for those not given; a later repeat wins), or a
// text saying what is wrong with them.
std::variant<FieldRunOptions, QString> parse_field_options(const QStringList& args);

// The usage lines of the field simulator.
QString field_options_help();

} // namespace fieldsim
