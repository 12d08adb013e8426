// Inside the .xlsx reader: turning a cell's stored text into its value.
#pragma once

#include "xlsx_reader.h"

#include <QString>

#include <string_view>

namespace xlsx {

// Text as Excel stores it: "_xHHHH_" stands for one UTF-16 code unit.
QString decode_xstring(std::string_view utf8);
std::string_view trim_ascii(std::string_view s);
// A stored number: an optional sign and digits, or a decimal/exponent form. False otherwise.
bool parse_stored_number(std::string_view s, double& out);
// An ISO 8601 cell value (t="d"): a date, a date with time, or a time alone.
bool parse_iso_datetime(std::string_view s, CellValue& v);

void set_text(CellValue& v, CellKind kind, QString text);
// A numeric cell shown through a number format of the given class.
void set_number(CellValue& v, std::string_view stored, NumberFormatClass format, bool date1904);
void set_bool(CellValue& v, std::string_view stored);

} // namespace xlsx
