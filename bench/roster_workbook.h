// A race roster workbook as a spreadsheet program saves it: 50,000 runners in 18 columns
// (names with accents, e-mails, phones, ZIP codes with leading zeros, dates of birth, team,
// distance, and the four app columns present but empty), every text a shared string.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <zip.h>

#include <utility>
#include <vector>

namespace roster_workbook {

// Counts data rows only; the header takes sheet row 1, so runners fill rows 2 to 50,001, and the
// sheet's dimension ref is built from this count plus one.
inline constexpr int RUNNERS = 50000;
// Columns A to R; cell_ref spells each column as a single letter, so this must stay at 26 or
// fewer, and the literal spans "1:18" and ref "A1:R" in the XML must change with it.
inline constexpr int COLUMNS = 18;

// Indexed as (i * 7) % 24, so there must be exactly 24 names; 7 and 24 share no factor, so any 24
// consecutive runners use each last name once.
inline const char* const LAST[] = {"Müller",   "Okafor",   "D'Souza",  "Lindqvist",   "Ólafsdóttir",
                                   "Kowalski", "Nakamura", "Haddad",   "Moreau",      "Kerr",
                                   "Núñez",    "Dvořák",   "Quist",    "Adeyemi",     "Çelik",
                                   "Søren",    "Brontë",   "Łukasz",   "García",      "Østergård",
                                   "Zoë-Hart", "Ibáñez",   "Schröder", "Papadopoulos"};
// Indexed as (i / 24) % 24, so one first name holds for 24 runners in a row and the whole pattern
// of name pairs repeats every 576 runners.
inline const char* const FIRST[] = {"Ada",   "Bayo", "Cam",  "Dag",    "Ève",   "Femi",
                                    "Gus",   "Hana", "Ivo",  "Jun",    "Kai",   "Léa",
                                    "Mio",   "Nils", "Oda",  "Pía",    "René",  "Søs",
                                    "Tomás", "Uma",  "Việt", "Wojtek", "Xénia", "Yusuf"};
// Indexed as i % 8; the two empty entries (i % 8 of 1 or 4) mean a quarter of runners get no Team
// cell at all.
inline const char* const TEAMS[] = {"Trail Rats",  "",           "Ridge Runners", "Mud & Glory", "",
                                    "Les Chamois", "Bergläufer", "Club Atlético"};
inline const char* const DISTANCES[] = {"50K", "100K", "100M", "25K"};
// Also indexed as i % 8, like TEAMS, so each city always pairs with the same team.
inline const char* const CITIES[] = {"Boulder", "Montréal",  "Zürich", "São Paulo",
                                     "Kraków",  "Reykjavík", "Łódź",   "Ōsaka"};

// Replaces '&' first so the ampersands of the entities added for '<' and '>' are not escaped
// again; quotes stay as they are, which element text allows, and it is used only for shared-string
// text.
inline QByteArray xml_escape(QByteArray s)
{
    return s.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// Column letters of the first 18 columns.
inline QByteArray cell_ref(int column, int row)
{
    // Column 0 gives 'A', 17 gives 'R'; for example column 9, row 2 gives "J2".
    return QByteArray(1, char('A' + column)) + QByteArray::number(row);
}

// text() interns each string in strings_ and index_ while the sheet XML is built, and package()
// then writes that table out, so the rows must be complete before the shared strings part is made,
// which parts() does in that order.
class Builder {
public:
    // The parts of the workbook, named as in the package.
    std::vector<std::pair<QByteArray, QByteArray>> parts()
    {
        // In sheet order; the last four are the app columns that runner rows leave without cells.
        static const char* const headers[COLUMNS] = {"Bib",
                                                     "Last Name",
                                                     "First Name",
                                                     "Sex",
                                                     "Age",
                                                     "DOB",
                                                     "Email",
                                                     "Phone",
                                                     "City",
                                                     "ZIP",
                                                     "Team",
                                                     "Distance",
                                                     "Emergency Contact",
                                                     "Shirt",
                                                     "Tent",
                                                     "InTime",
                                                     "OutTime",
                                                     "Comment"};
        QByteArray rows;
        // About 30 MB, an estimate of 600 bytes per row so that appending 50,000 rows rarely
        // reallocates.
        rows.reserve(RUNNERS * 600);
        rows += "<row r=\"1\" spans=\"1:18\">";
        for (int c = 0; c < COLUMNS; ++c)
            text(rows, c, 1, headers[c]);
        rows += "</row>";
        for (int i = 0; i < RUNNERS; ++i)
            runner(rows, i);
        // Called only after every row has been built, so strings_ already holds every text the
        // cells refer to.
        return package(rows);
    }

private:
    void runner(QByteArray& rows, int i)
    {
        // Runner 0 lands on sheet row 2, below the header.
        const int r = i + 2;
        // For i = 25: LAST[175 % 24 = 7] is "Haddad" and FIRST[(25 / 24) % 24 = 1] is "Bayo".
        const QByteArray last = LAST[(i * 7) % 24], first = FIRST[(i / 24) % 24];
        rows += "<row r=\"" + QByteArray::number(r) + "\" spans=\"1:18\">";
        // Bibs run 100 to 50,099 and are stored as number cells, not shared strings.
        number(rows, 0, r, QByteArray::number(100 + i));
        text(rows, 1, r, last);
        text(rows, 2, r, first);
        text(rows, 3, r, i % 2 ? "F" : "M");
        // Ages run 18 to 77.
        number(rows, 4, r, QByteArray::number(18 + i % 60));
        // Dates of birth: serial days in 1950..1999, shown through a date format.
        number(rows, 5, r, QByteArray::number(18264 + (i * 37) % 18262), 1);
        text(rows, 6, r,
             first.toLower() + "." + last.toLower() + QByteArray::number(i) + "@example.org");
        // For i = 25: "+1 (555) 225-1325", since 200 + 25 and 1000 + 325.
        text(rows, 7, r,
             "+1 (555) " + QByteArray::number(200 + i % 800) + "-" +
                 QByteArray::number(1000 + (i * 13) % 9000));
        text(rows, 8, r, CITIES[i % 8]);
        // ZIP codes: most stored as numbers that lost their leading zero, some typed as text.
        const int zip = (i * 7919) % 99999;
        // Zip values run 0 to 99,998; for i = 0 the text "00000" is written, while for i = 1 the
        // number 7919 is stored with no leading zero.
        if (i % 5 == 0)
            text(rows, 9, r, QByteArray::number(zip).rightJustified(5, '0'));
        else
            number(rows, 9, r, QByteArray::number(zip));
        // An empty team writes no cell, leaving a gap between columns J and L.
        if (const QByteArray team = TEAMS[i % 8]; !team.isEmpty())
            text(rows, 10, r, team);
        text(rows, 11, r, DISTANCES[i % 4]);
        // For i = 0: "Kin of Ada Müller, +1 555 2000".
        text(rows, 12, r,
             "Kin of " + first + " " + last + ", +1 555 " +
                 QByteArray::number(2000 + (i * 31) % 7000));
        // "SMLX"[i % 4] gives S, M, L or X, and X is written as "XL"; i = 3 gives "XL".
        text(rows, 13, r, "SMLX"[i % 4] == 'X' ? "XL" : QByteArray(1, "SMLX"[i % 4]));
        rows += "</row>"; // Tent, InTime, OutTime and Comment: empty, so never written
    }

    // Returns the string's position in strings_, which is also the order package() writes the <si>
    // entries, so each cell's value points at its text; a repeated string such as "F" reuses its
    // first index.
    int shared(const QByteArray& s)
    {
        const auto it = index_.constFind(s);
        if (it != index_.constEnd())
            return *it;
        index_.insert(s, int(strings_.size()));
        strings_.append(s);
        return int(strings_.size() - 1);
    }

    // t="s" marks the value as a shared string index rather than the text itself.
    void text(QByteArray& out, int column, int row, const QByteArray& s)
    {
        out += "<c r=\"" + cell_ref(column, row) + "\" t=\"s\"><v>" +
               QByteArray::number(shared(s)) + "</v></c>";
    }

    // Static because number cells never touch the shared string table; style 0 writes no s
    // attribute, so the cell takes the first, default xf.
    static void number(QByteArray& out, int column, int row, const QByteArray& v, int style = 0)
    {
        out += "<c r=\"" + cell_ref(column, row) + "\"" +
               (style ? " s=\"" + QByteArray::number(style) + "\"" : QByteArray()) + "><v>" + v +
               "</v></c>";
    }

    // Returns seven parts named by their paths in the package; the relationships chain runs from
    // _rels/.rels to xl/workbook.xml, whose rId1, rId2 and rId3 point at the sheet, the shared
    // strings and the styles.
    std::vector<std::pair<QByteArray, QByteArray>> package(const QByteArray& rows) const
    {
        const QByteArray decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
        const QByteArray main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
        const QByteArray rel_ns =
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        const QByteArray pkg_rel_ns =
            "http://schemas.openxmlformats.org/package/2006/relationships";
        // Each content type below is this prefix plus a suffix such as "worksheet+xml".
        const QByteArray office = "application/vnd.openxmlformats-officedocument.spreadsheetml.";

        QByteArray sst = decl + "<sst xmlns=\"" + main_ns + "\" count=\"" +
                         QByteArray::number(strings_.size()) + "\" uniqueCount=\"" +
                         QByteArray::number(strings_.size()) + "\">";
        for (const QByteArray& s : strings_)
            sst += "<si><t>" + xml_escape(s) + "</t></si>";
        sst += "</sst>";

        return {
            {"[Content_Types].xml",
             decl +
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" ContentType=\"application/"
                 "vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                 "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                 office +
                 "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
                 "ContentType=\"" +
                 office +
                 "worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" "
                 "ContentType=\"" +
                 office +
                 "sharedStrings+xml\"/><Override PartName=\"/xl/styles.xml\" "
                 "ContentType=\"" +
                 office + "styles+xml\"/></Types>"},
            {"_rels/.rels", decl + "<Relationships xmlns=\"" + pkg_rel_ns +
                                "\"><Relationship Id=\"rId1\" Type=\"" + rel_ns +
                                "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
            {"xl/workbook.xml",
             decl + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                 "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>"
                 "<sheet name=\"Roster\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", decl + "<Relationships xmlns=\"" + pkg_rel_ns +
                                               "\"><Relationship Id=\"rId1\" Type=\"" + rel_ns +
                                               "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                               "<Relationship Id=\"rId2\" Type=\"" +
                                               rel_ns +
                                               "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                               "<Relationship Id=\"rId3\" Type=\"" +
                                               rel_ns +
                                               "/styles\" Target=\"styles.xml\"/></Relationships>"},
            {"xl/styles.xml",
             decl + "<styleSheet xmlns=\"" + main_ns +
                 "\"><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\"/>"
                 "<xf numFmtId=\"14\" fontId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
                 "</styleSheet>"},
            {"xl/sharedStrings.xml", sst},
            {"xl/worksheets/sheet1.xml",
             decl + "<worksheet xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                 "\"><dimension ref=\"A1:R" + QByteArray::number(RUNNERS + 1) +
                 "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/>"
                 "</sheetViews><sheetData>" +
                 rows + "</sheetData></worksheet>"},
        };
    }

    // Texts in the order they were first seen; index_ maps each one back to its position here.
    QList<QByteArray> strings_;
    QHash<QByteArray, int> index_;
};

// Writes the roster workbook (deflated like a spreadsheet program's); false on any error.
inline bool write(const QString& path)
{
    int err = 0;
    // ZIP_TRUNCATE replaces any existing file at path; err receives libzip's code but is not
    // passed on.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    // The byte arrays stay alive until zip_close, which reads them.
    const auto parts = Builder().parts();
    for (const auto& [name, bytes] : parts) {
        // The last argument 0 tells libzip not to free the buffer; once the file is added the
        // archive owns the source, so it is freed by hand only when adding fails.
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index =
            src ? zip_file_add(z, name.constData(), src, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (src)
                zip_source_free(src);
            // Closes the archive without writing anything.
            zip_discard(z);
            return false;
        }
        // Deflate at level 6; the compression is applied when zip_close writes the archive, and
        // this call's result is not checked.
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    }
    // A nonzero result means the archive was not written.
    return zip_close(z) == 0;
}

} // namespace roster_workbook
