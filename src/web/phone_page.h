// The phone checklist page built from the roster: who is checked in at this tent and not yet out.
#pragma once

#include "record.h"
#include "roles.h"

#include <QString>

#include <vector>

// Escapes & < > " ' as &amp; &lt; &gt; &quot; &#x27;.
QString html_escape(const QString& text);

// The records checked in at tent (Tent trimmed equals tent trimmed, InTime set, OutTime
// empty), stably sorted by `bib_int`. None when tent is blank or no bib column resolved.
std::vector<const Record*> present_runners(const RecordList& rows, const Roles& roles,
                                           const QString& tent);

// The whole page for tent: its present runners as tickable rows, or the empty-list line.
QString build_phone_page(const RecordList& rows, const Roles& roles, const QString& tent);
