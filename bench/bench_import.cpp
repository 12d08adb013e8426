// Workbook import speed on a generated 50,000-runner, 14-column roster.
//   bench_import                             Google Benchmark run
//   bench_import --write-workbook X.xlsx     only writes the roster workbook
//   bench_import --import-once X.xlsx Y.csv  imports once and prints the milliseconds
#include "workbook_import.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int RUNNERS = 50000;

const char* const LAST[] = {"Wren",   "Okafor", "D'Souza", "Lind",  "Zeta",  "Kowalski", "Nakamura",
                            "Haddad", "Moreau", "Kerr",    "Silva", "Ibsen", "Quist",    "Adeyemi"};
const char* const FIRST[] = {"Ada", "Bayo", "Cam", "Dag", "Eve", "Femi", "Gus", "Hana",
                             "Ivo", "Jun",  "Kai", "Lea", "Mio", "Nils", "Oda", "Pia"};
const char* const TEAMS[] = {"Trail Rats", "", "Ridge Runners", "Mud & Glory", ""};

QByteArray xml_escape(QByteArray s)
{
    return s.replace('&', "&amp;").replace('<', "&lt;").replace('"', "&quot;");
}

// Builds the parts of an Excel-like workbook: shared strings, a date style, numbers, booleans.
std::vector<std::pair<const char*, QByteArray>> roster_parts()
{
    const QByteArray main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QList<QByteArray> strings;
    QHash<QByteArray, int> index;
    auto sst = [&](const QByteArray& s) {
        auto it = index.constFind(s);
        if (it != index.constEnd())
            return *it;
        index.insert(s, int(strings.size()));
        strings.append(s);
        return int(strings.size() - 1);
    };
    auto str_cell = [&](QByteArray& out, char col, int row, const QByteArray& s) {
        out += "<c r=\"" + QByteArray(1, col) + QByteArray::number(row) + "\" t=\"s\"><v>" +
               QByteArray::number(sst(s)) + "</v></c>";
    };
    auto num_cell = [](QByteArray& out, char col, int row, const QByteArray& v, int style = 0) {
        out += "<c r=\"" + QByteArray(1, col) + QByteArray::number(row) + "\"" +
               (style ? " s=\"" + QByteArray::number(style) + "\"" : QByteArray()) + "><v>" + v +
               "</v></c>";
    };

    const char* headers[] = {"Bib #", "Last Name",     "First Name", "Age",   "Sex",
                             "ZIP",   "DOB",           "Email",      "Phone", "Emergency Contact",
                             "Paid",  "Pace (min/km)", "Team",       "Notes"};
    QByteArray rows = "<row r=\"1\">";
    for (int c = 0; c < 14; ++c)
        str_cell(rows, char('A' + c), 1, headers[c]);
    rows += "</row>";
    for (int i = 0; i < RUNNERS; ++i) {
        const int r = i + 2;
        const QByteArray last = LAST[i % 14], first = FIRST[(i / 3) % 16];
        rows += "<row r=\"" + QByteArray::number(r) + "\">";
        num_cell(rows, 'A', r, QByteArray::number(1000 + i));
        str_cell(rows, 'B', r, last);
        str_cell(rows, 'C', r, first);
        num_cell(rows, 'D', r, QByteArray::number(18 + i % 60));
        str_cell(rows, 'E', r, i % 2 ? "F" : "M");
        num_cell(rows, 'F', r, QByteArray::number((i * 7919) % 99999));
        num_cell(rows, 'G', r, QByteArray::number(20000 + (i * 37) % 15000), 1);
        str_cell(rows, 'H', r, first.toLower() + "." + QByteArray::number(i) + "@example.org");
        str_cell(rows, 'I', r, "555-" + QByteArray::number(1000 + i % 9000));
        str_cell(rows, 'J', r, "Kin of " + first + ", 555-" + QByteArray::number(2000 + i % 7000));
        rows += "<c r=\"K" + QByteArray::number(r) + "\" t=\"b\"><v>" + (i % 3 ? "1" : "0") +
                "</v></c>";
        num_cell(rows, 'L', r, QByteArray::number(4.5 + (i % 40) * 0.0625, 'g', 17));
        const QByteArray team = TEAMS[i % 5];
        if (!team.isEmpty())
            str_cell(rows, 'M', r, team);
        if (i % 10 == 0)
            str_cell(rows, 'N', r, "needs \"gel\" at km " + QByteArray::number(i % 42));
        rows += "</row>";
    }
    QByteArray shared =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><sst xmlns=\"" + main_ns +
        "\" count=\"" + QByteArray::number(strings.size()) + "\">";
    for (const QByteArray& s : strings)
        shared += "<si><t>" + xml_escape(s) + "</t></si>";
    shared += "</sst>";

    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/"
         "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType="
         "\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
         "PartName=\"/xl/"
         "worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "spreadsheetml.worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType="
         "\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-"
         "officedocument.spreadsheetml.styles+xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://"
                        "schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                        "Id=\"rId1\" Type=\"" +
                            rel_ns +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                            "</Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main_ns +
             "\" xmlns:r=\"" + rel_ns +
             "\"><bookViews><workbookView activeTab=\"0\"/>"
             "</bookViews><sheets><sheet name=\"Roster\" sheetId=\"1\" r:id=\"rId1\"/>"
             "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
         "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
             rel_ns +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             rel_ns +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" +
             rel_ns + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + main_ns +
             "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
             "</numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\" "
             "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
        {"xl/sharedStrings.xml", shared},
        {"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"" +
             main_ns + "\"><dimension ref=\"A1:N" + QByteArray::number(RUNNERS + 1) +
             "\"/><sheetData>" + rows + "</sheetData></worksheet>"},
    };
}

bool write_roster_workbook(const QString& path)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    // The byte arrays stay alive until zip_close, which reads them.
    const auto parts = roster_parts();
    for (const auto& [name, bytes] : parts) {
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src || zip_file_add(z, name, src, ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

void BM_ImportRoster50k(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("roster.xlsx"));
    const QString csv = dir.filePath(QStringLiteral("roster.csv"));
    if (!write_roster_workbook(xlsx)) {
        state.SkipWithError("cannot write the roster workbook");
        return;
    }
    for (auto _ : state) {
        const QStringList headers = import_excel_to_csv(xlsx, csv);
        benchmark::DoNotOptimize(headers);
    }
    state.counters["rows"] = RUNNERS;
    state.counters["csv_mb"] = double(QFileInfo(csv).size()) / 1e6;
}
BENCHMARK(BM_ImportRoster50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-workbook") == 0)
        return write_roster_workbook(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--import-once") == 0) {
        QElapsedTimer timer;
        timer.start();
        try {
            import_excel_to_csv(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        std::printf("%.1f\n", double(timer.nsecsElapsed()) / 1e6);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
