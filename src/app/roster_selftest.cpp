// The roster self-check of the station program.
#include "roster_selftest.h"

#include "clock.h"
#include "csv.h"
#include "event_line.h"
#include "failure.h"
#include "quoted_form.h"
#include "roles.h"
#include "time_text.h"
#include "workbook_import.h"

#include <QDir>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Renders the list as "[" + quoted(first) + ", " + quoted(second) + "]". An empty list gives "[]".
QString list_repr(const QStringList& items)
{
    QStringList parts;
    for (const QString& s : items)
        parts.append(quoted(s));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

// The same rendering for three values, in parentheses instead of brackets.
QString triple_repr(const QString& a, const QString& b, const QString& c)
{
    return u"("_s + quoted(a) + u", "_s + quoted(b) + u", "_s + quoted(c) + u")"_s;
}

// Each step prints its line before the next one starts. Any throw ends the run, leaving the lines
// printed so far for run_roster_selftest to flush.
void run_steps(const QString& workbook, const QString& csv_path, const Clock& clock,
               QTextStream& out)
{
    // Writes the CSV at csv_path and returns its headers. Everything below reads that file back
    // rather than trusting the import's result.
    const QStringList headers = import_excel_to_csv(workbook, csv_path);
    out << "Imported. Headers: " << list_repr(headers) << '\n';

    CsvTable table = load_csv(csv_path);
    out << "Loaded rows: " << qint64(table.rows.size()) << '\n';

    const Roles roles = resolve_roles(*table.headers);
    out << "Roles: " << roles_repr(roles, [](const QString& s) { return quoted(s); }) << '\n';

    // A role the headers do not resolve yields an empty column name, which the cell lambda turns
    // into empty text instead of a lookup.
    const QString bib_col = roles.column(Role::bib);
    const QString last_col = roles.column(Role::last);
    const QString first_col = roles.column(Role::first);
    // A role the roster lacks reads as empty text.
    const auto cell = [](const Record& r, const QString& col) {
        return col.isEmpty() ? QString() : r.value(col);
    };

    // These are pointers into table.rows. They stay valid because table lives to the end and its
    // rows are not replaced before they are read.
    std::vector<const Record*> twelve;
    for (const auto& r : table.rows)
        if (cell(*r, bib_col).startsWith(u"12"_s))
            twelve.push_back(r.get());
    // With no match this prints a count of 0 followed by two empty fields.
    out << "Bib startswith '12': " << qint64(twelve.size()) << " e.g. "
        << (twelve.empty() ? QString() : cell(*twelve.front(), bib_col)) << ' '
        << (twelve.empty() ? QString() : cell(*twelve.front(), last_col)) << '\n';

    std::vector<const Record*> k_rows;
    // The last name is lowered before the test, so both "K" and "k" count.
    for (const auto& r : table.rows)
        if (cell(*r, last_col).toLower().startsWith(u'k'))
            k_rows.push_back(r.get());
    // The order is by code point, last name then first name. stable_sort keeps file order among
    // rows that tie on both.
    std::stable_sort(k_rows.begin(), k_rows.end(), [&](const Record* a, const Record* b) {
        const int by_last = code_point_compare(cell(*a, last_col), cell(*b, last_col));
        return by_last != 0 ? by_last < 0
                            : code_point_compare(cell(*a, first_col), cell(*b, first_col)) < 0;
    });
    QStringList triples;
    // Stops at three, or earlier when fewer rows matched.
    for (size_t i = 0; i < k_rows.size() && i < 3; ++i)
        triples.append(triple_repr(cell(*k_rows[i], bib_col), cell(*k_rows[i], last_col),
                                   cell(*k_rows[i], first_col)));
    out << "Last startswith 'K': " << qint64(k_rows.size()) << " first three: ["
        << triples.join(u", "_s) << "]\n";

    // Checked before front() is used, so an empty roster ends as a Failure with this text.
    if (table.rows.empty())
        throw Failure(u"the workbook has no data rows to write back"_s);
    Record& row0 = *table.rows.front();
    // The first row gets a tent and the current time. The whole table is saved and then loaded
    // again, so the printed values are the ones that survived the file round trip.
    row0.set(u"Tent"_s, u"Tent 1"_s);
    row0.set(u"InTime"_s, now_ts(clock));
    save_csv(csv_path, *table.headers, table.rows);
    const CsvTable again = load_csv(csv_path);
    const Record& back = *again.rows.front();
    out << "After write, row0 Tent/In: " << back.value(u"Tent"_s) << ' ' << back.value(u"InTime"_s)
        << '\n';
    out << "SELFTEST OK\n";
}

} // namespace

int run_roster_selftest(const QString& workbook, const QString& temp_dir, const Clock& clock,
                        QTextStream& out, QTextStream& err)
{
    // The name is fixed, so each run overwrites the previous file in temp_dir.
    const QString csv_path = QDir(temp_dir).filePath(u"_bt_selftest.csv"_s);
    try {
        run_steps(workbook, csv_path, clock, out);
        out.flush();
        return 0;
    } catch (const Failure& f) {
        // out is flushed before the failure line is written, so the step lines come before
        // "SELFTEST FAILED" when both streams reach one terminal.
        out.flush();
        err << "SELFTEST FAILED: " << f.text() << '\n';
    } catch (const std::exception& e) {
        out.flush();
        err << "SELFTEST FAILED: " << e.what() << '\n';
    }
    // Both kinds of failure give exit status 1.
    return 1;
}
