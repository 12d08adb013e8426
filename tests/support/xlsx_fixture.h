// Fixture workbooks made in code: real ones through libxlsxwriter, unusual or damaged ones as raw
// parts.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <utility>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// A workbook as a spreadsheet program would save it. Cells are named like "B3".
// Call save() once at the end; QVERIFY its result.
class XlsxFixture {
public:
    explicit XlsxFixture(const QString& path);
    ~XlsxFixture();
    XlsxFixture(const XlsxFixture&) = delete;
    XlsxFixture& operator=(const XlsxFixture&) = delete;

    // Adds a worksheet; later cell writes go to it. The first sheet, "Sheet1", is index 0.
    int add_sheet(const QString& name);
    void use_sheet(int index);
    // Makes the sheet the one selected when the workbook is opened.
    void activate(int index);
    // Stores dates in the 1904 system; call before writing any date.
    void use_1904();

    void text(const char* cell, const QString& value);
    void number(const char* cell, double value, const char* format = nullptr);
    void boolean(const char* cell, bool value);
    void date(const char* cell, int year, int month, int day, const char* format = "yyyy-mm-dd");
    void datetime(const char* cell, int year, int month, int day, int hour, int minute,
                  double second, const char* format = "yyyy-mm-dd hh:mm:ss");
    void time(const char* cell, int hour, int minute, double second,
              const char* format = "hh:mm:ss");
    // A formula and the value it was last computed to.
    void formula_num(const char* cell, const char* formula, double cached,
                     const char* format = nullptr);
    void formula_str(const char* cell, const char* formula, const QString& cached);
    // An empty cell that carries only a format.
    void blank(const char* cell, const char* format = "0.00");

    // Writes the file; false (with a warning) on any error.
    bool save();

private:
    lxw_format* format(const char* code);
    double serial(int year, int month, int day, int hour, int minute, double second) const;

    lxw_workbook* book_ = nullptr;
    QList<lxw_worksheet*> sheets_;
    lxw_worksheet* current_ = nullptr;
    QHash<QByteArray, lxw_format*> formats_;
    QString path_;
    bool date1904_ = false;
    bool failed_ = false;
};

using ZipParts = QList<std::pair<QString, QByteArray>>;

// Writes a zip archive of the given parts (deflated). False on any error.
bool write_zip(const QString& path, const ZipParts& parts);

// The parts of a one-sheet workbook whose XML is given verbatim; empty texts leave a part out
// (shared strings, styles) or take a plain default (workbook, relationships).
struct RawWorkbook {
    QByteArray sheet;          // the whole xl/worksheets/sheet1.xml
    QByteArray shared_strings; // the whole xl/sharedStrings.xml
    QByteArray styles;         // the whole xl/styles.xml
    QByteArray workbook;       // xl/workbook.xml
    QByteArray workbook_rels;  // xl/_rels/workbook.xml.rels
    ZipParts parts() const;
};

// A worksheet part around the given <sheetData> content.
QByteArray sheet_xml(const QByteArray& sheet_data);
// A shared strings part holding these plain strings.
QByteArray shared_strings_xml(const QStringList& strings);
// A styles part whose cell formats (s="0", s="1", ...) use these number formats; each entry is
// a built-in id ("14") or a format code (given id 164, 165, ... in order).
QByteArray styles_xml(const QStringList& formats);

bool write_raw_xlsx(const QString& path, const RawWorkbook& book);
