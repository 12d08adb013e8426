// The "Import complete" text, with a warning when no header of the imported roster is a bib.
#pragma once

#include <QString>
#include <QStringList>

// Most header texts a warning lists, and the longest each is shown (in characters).
constexpr int NOTICE_MAX_HEADERS = 8;
constexpr int NOTICE_MAX_HEADER_CHARS = 30;

// "Imported roster to:\n<path>", then, when none of the headers is one the bib role
// recognises, a warning naming the header row used and the bib spellings.
QString import_complete_text(const QString& csv_path, const QStringList& headers);
