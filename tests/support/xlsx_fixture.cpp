// Fixture workbooks made in code: real ones through libxlsxwriter, unusual or damaged ones as raw
// parts.
#include "xlsx_fixture.h"

#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include <xlsxwriter.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// Starts with one sheet named "Sheet1" as index 0 and the current sheet; if the workbook cannot be
// created, failed_ is set and every later call that needs book_ does nothing.
XlsxFixture::XlsxFixture(const QString& path) : path_(path)
{
    book_ = workbook_new(QFile::encodeName(path).constData());
    if (!book_) {
        failed_ = true;
        return;
    }
    add_sheet(QStringLiteral("Sheet1"));
}

// book_ is null after save(), so a saved workbook is not closed a second time here; an unsaved one
// is still closed and so written to disk.
XlsxFixture::~XlsxFixture()
{
    if (book_)
        workbook_close(book_);
}

int XlsxFixture::add_sheet(const QString& name)
{
    if (!book_)
        return -1;
    // The new sheet is appended even when null, so returned indexes keep matching the order of
    // add_sheet calls; a null sheet only marks the fixture as failed.
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name.toUtf8().constData());
    failed_ = failed_ || !sheet;
    sheets_.append(sheet);
    current_ = sheet;
    return int(sheets_.size() - 1);
}

void XlsxFixture::use_sheet(int index)
{
    // QList::value gives nullptr for an index out of range, and every cell writer skips a null
    // current sheet, so writes to it are dropped without setting failed_.
    current_ = sheets_.value(index);
}

void XlsxFixture::activate(int index)
{
    if (lxw_worksheet* sheet = sheets_.value(index))
        worksheet_activate(sheet);
}

void XlsxFixture::use_1904()
{
    date1904_ = true;
}

// Returns one cached format per number-format code, so repeated codes share a single workbook
// format; a null code yields nullptr, which the writers take as the default format.
lxw_format* XlsxFixture::format(const char* code)
{
    if (!code || !book_)
        return nullptr;
    const QByteArray key(code);
    if (lxw_format* f = formats_.value(key))
        return f;
    lxw_format* f = workbook_add_format(book_);
    format_set_num_format(f, code);
    formats_.insert(key, f);
    return f;
}

// The serial counts days from the 1900 or 1904 base chosen by use_1904(), so use_1904() must come
// before any date or datetime call that should use it.
double XlsxFixture::serial(int year, int month, int day, int hour, int minute, double second) const
{
    lxw_datetime dt = {year, month, day, hour, minute, second};
    return lxw_datetime_to_excel_date_epoch(&dt, date1904_ ? 1 : 0);
}

static bool ok(lxw_error e)
{
    return e == LXW_NO_ERROR;
}

void XlsxFixture::text(const char* cell, const QString& value)
{
    // failed_ is sticky: once any write fails it stays true, and save() reports it only after the
    // file is closed.
    if (current_)
        failed_ = failed_ || !ok(worksheet_write_string(current_, CELL(cell),
                                                        value.toUtf8().constData(), nullptr));
}

void XlsxFixture::number(const char* cell, double value, const char* fmt)
{
    if (current_)
        failed_ = failed_ || !ok(worksheet_write_number(current_, CELL(cell), value, format(fmt)));
}

void XlsxFixture::boolean(const char* cell, bool value)
{
    if (current_)
        failed_ = failed_ || !ok(worksheet_write_boolean(current_, CELL(cell), value, nullptr));
}

void XlsxFixture::date(const char* cell, int year, int month, int day, const char* fmt)
{
    number(cell, serial(year, month, day, 0, 0, 0), fmt);
}

void XlsxFixture::datetime(const char* cell, int year, int month, int day, int hour, int minute,
                           double second, const char* fmt)
{
    number(cell, serial(year, month, day, hour, minute, second), fmt);
}

// A bare time is the fraction of a day with no date part: 12:00:00 gives 43200 / 86400 = 0.5, and
// 18:30:00 gives 66600 / 86400 ≈ 0.7708.
void XlsxFixture::time(const char* cell, int hour, int minute, double second, const char* fmt)
{
    number(cell, (hour * 3600 + minute * 60 + second) / 86400.0, fmt);
}

void XlsxFixture::formula_num(const char* cell, const char* formula, double cached, const char* fmt)
{
    if (current_)
        failed_ = failed_ || !ok(worksheet_write_formula_num(current_, CELL(cell), formula,
                                                             format(fmt), cached));
}

void XlsxFixture::formula_str(const char* cell, const char* formula, const QString& cached)
{
    if (current_)
        failed_ = failed_ || !ok(worksheet_write_formula_str(current_, CELL(cell), formula, nullptr,
                                                             cached.toUtf8().constData()));
}

void XlsxFixture::blank(const char* cell, const char* fmt)
{
    if (current_)
        failed_ = failed_ || !ok(worksheet_write_blank(current_, CELL(cell), format(fmt)));
}

// libxlsxwriter 1.1.4 cannot mark a workbook as 1904-based, so the saved workbook part is
// patched: its <workbookPr> gains date1904="1".
static bool patch_1904(const QString& path)
{
    int err = 0;
    // Opens the workbook libxlsxwriter has already written, replaces only xl/workbook.xml, and
    // zip_close writes the change back; every failure path uses zip_discard so the file is left as
    // it was.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, &err);
    if (!z)
        return false;
    const char* part = "xl/workbook.xml";
    zip_stat_t st;
    zip_file_t* f = zip_stat(z, part, 0, &st) == 0 ? zip_fopen(z, part, 0) : nullptr;
    QByteArray xml;
    if (f) {
        xml.resize(qsizetype(st.size));
        const bool read = zip_fread(f, xml.data(), st.size) == zip_int64_t(st.size);
        zip_fclose(f);
        if (!read)
            xml.clear();
    }
    // An unreadable part clears xml, so a missing part, a short read and a missing element all end
    // here the same way.
    if (!xml.contains("<workbookPr")) {
        zip_discard(z);
        return false;
    }
    // QByteArray::replace changes every occurrence, which in a workbook part written by
    // libxlsxwriter is the one workbookPr element.
    xml.replace("<workbookPr", "<workbookPr date1904=\"1\"");
    void* copy = std::malloc(size_t(xml.size()));
    std::memcpy(copy, xml.constData(), size_t(xml.size()));
    // With the last argument 1 libzip frees the copy together with the source, so the copy is
    // freed by hand only when no source was made.
    zip_source_t* src = zip_source_buffer(z, copy, zip_uint64_t(xml.size()), 1);
    if (!src || zip_file_add(z, part, src, ZIP_FL_OVERWRITE) < 0) {
        if (src)
            zip_source_free(src);
        else
            std::free(copy);
        zip_discard(z);
        return false;
    }
    return zip_close(z) == 0;
}

bool XlsxFixture::save()
{
    if (!book_)
        return false;
    // Closing is what writes the file; book_ is cleared first so later calls see no workbook and a
    // second save() returns false.
    const lxw_error e = workbook_close(book_);
    book_ = nullptr;
    if (e != LXW_NO_ERROR) {
        qWarning("libxlsxwriter: %s", lxw_strerror(e));
        return false;
    }
    if (failed_) {
        qWarning("a cell could not be written to %s", qPrintable(path_));
        return false;
    }
    // The 1904 patch runs only after the file exists and every cell was written.
    return !date1904_ || patch_1904(path_);
}

bool write_zip(const QString& path, const ZipParts& parts)
{
    int err = 0;
    // ZIP_TRUNCATE replaces any file already at path instead of adding parts to it.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const auto& [name, bytes] : parts) {
        // At least one byte is allocated so an empty part still hands libzip a buffer from malloc;
        // the copy uses the real size, so the part stays empty.
        void* copy = std::malloc(size_t(std::max<qsizetype>(bytes.size(), 1)));
        std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
        zip_source_t* src = zip_source_buffer(z, copy, zip_uint64_t(bytes.size()), 1);
        if (!src) {
            std::free(copy);
            zip_discard(z);
            return false;
        }
        // ZIP_FL_OVERWRITE lets a later part with the same name replace an earlier one; on success
        // the archive owns src, on failure it must be freed here.
        const zip_int64_t index = zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
    return zip_close(z) == 0;
}

static const char* const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
static const char* const REL_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

ZipParts RawWorkbook::parts() const
{
    const QByteArray rel_ns(REL_NS);
    QByteArray rels = workbook_rels;
    // Without given relationships, the sheet is rId1, shared strings rId2 and styles rId3, the
    // last two listed only when their parts are present, to match the parts appended below.
    if (rels.isEmpty()) {
        rels =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            rel_ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
        if (!shared_strings.isEmpty())
            rels += "<Relationship Id=\"rId2\" Type=\"" + rel_ns +
                    "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        if (!styles.isEmpty())
            rels +=
                "<Relationship Id=\"rId3\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>";
        rels += "</Relationships>";
    }
    QByteArray wb = workbook;
    // The default workbook names one sheet, "Sheet1", tied to rId1 and so to
    // xl/worksheets/sheet1.xml.
    if (wb.isEmpty())
        wb = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + QByteArray(MAIN_NS) +
             "\" xmlns:r=\"" + rel_ns +
             "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
             "</sheets></workbook>";
    // The content-types part declares no types; the sheet part is taken as given, even when empty.
    ZipParts out = {
        {QStringLiteral("[Content_Types].xml"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {QStringLiteral("_rels/.rels"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" Type=\"" +
             rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {QStringLiteral("xl/workbook.xml"), wb},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sheet},
    };
    if (!shared_strings.isEmpty())
        out.append({QStringLiteral("xl/sharedStrings.xml"), shared_strings});
    if (!styles.isEmpty())
        out.append({QStringLiteral("xl/styles.xml"), styles});
    return out;
}

QByteArray sheet_xml(const QByteArray& sheet_data)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + QByteArray(MAIN_NS) +
           "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
}

QByteArray shared_strings_xml(const QStringList& strings)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + QByteArray(MAIN_NS) + "\">";
    // Strings keep the list's order, so the string at position i is the shared index i that a cell
    // refers to; xml:space="preserve" keeps leading and trailing blanks.
    for (const QString& s : strings)
        xml += "<si><t xml:space=\"preserve\">" + s.toHtmlEscaped().toUtf8() + "</t></si>";
    return xml + "</sst>";
}

QByteArray styles_xml(const QStringList& formats)
{
    QByteArray num_fmts, xfs;
    int next_custom = 164;
    // A format that parses as an integer is used as a built-in id; any other becomes a custom code
    // numbered from 164. {"14", "yyyy-mm-dd", "0.00%"} gives ids 14, 164 and 165, and the cell
    // style at position i (s="i") is the i-th format given.
    for (const QString& f : formats) {
        bool builtin = false;
        int id = f.toInt(&builtin);
        if (!builtin) {
            id = next_custom++;
            num_fmts += "<numFmt numFmtId=\"" + QByteArray::number(id) + "\" formatCode=\"" +
                        f.toHtmlEscaped().toUtf8() + "\"/>";
        }
        xfs += "<xf numFmtId=\"" + QByteArray::number(id) +
               "\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + QByteArray(MAIN_NS) +
           "\"><numFmts>" + num_fmts +
           "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
           "<cellXfs>" +
           xfs + "</cellXfs></styleSheet>";
}

bool write_raw_xlsx(const QString& path, const RawWorkbook& book)
{
    return write_zip(path, book.parts());
}
