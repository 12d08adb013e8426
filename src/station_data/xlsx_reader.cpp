// The .xlsx reader: finds the active worksheet and streams its rows, decoding cells on demand.
#include "xlsx_reader.h"

#include "failure.h"
#include "xlsx_cell_values.h"
#include "xlsx_package.h"
#include "xlsx_parts.h"

#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

using namespace xlsx;

namespace {

// Collects each row's cells as stored; interpreting them is left to XlsxReader::decode.
class SheetSink final : public XmlSink {
public:
    // The sink keeps references to the callback and to the reader's dimension field, so both must
    // outlive it; read_raw_rows keeps the sink on its own stack.
    SheetSink(const std::function<bool(XlsxRawRow&)>& on_row, qint64& dimension_last_row)
        : on_row_(on_row), dimension_last_row_(dimension_last_row)
    {
    }

    // Nesting is tracked with flags checked innermost first: cell, then row, then sheetData. An
    // element is therefore read only in its own context; for example, a <c> outside a <row> is
    // ignored, and <dimension> is read only before <sheetData> opens.
    void start(const char* name, const char** atts) override
    {
        const char* local = local_name(name);
        if (in_cell_) {
            // has_v_ stays true after </v> so end_cell can tell a missing <v> from an empty one.
            if (std::strcmp(local, "v") == 0) {
                in_v_ = has_v_ = true;
            } else if (std::strcmp(local, "is") == 0) {
                in_is_ = has_is_ = true;
            } else if (in_is_) {
                rich_.start(local);
            }
        } else if (in_row_) {
            if (std::strcmp(local, "c") == 0)
                begin_cell(atts);
        } else if (in_data_) {
            if (std::strcmp(local, "row") == 0) {
                qint64 r = 0;
                // The r attribute is used when it is a positive integer, capped at 2^40; otherwise
                // the index is the previous row's index plus one. For example, a row with r="3"
                // followed by a row without r gives 4.
                row_.index =
                    parse_count(attr(atts, "r"), qint64(1) << 40, r) && r > 0 ? r : row_.index + 1;
                // The callee may have taken the last row's storage; size anew like it.
                row_.cells.clear();
                row_.text.clear();
                // The reservations use the last row's sizes, so storage the callee took is rebuilt
                // at a similar capacity.
                row_.cells.reserve(last_cells_);
                row_.text.reserve(last_text_);
                column_ = 0;
                in_row_ = true;
            }
        } else if (std::strcmp(local, "sheetData") == 0) {
            in_data_ = true;
        } else if (std::strcmp(local, "dimension") == 0) {
            const char* ref = attr(atts, "ref");
            if (ref) {
                // For ref "A1:F200", the part after the colon is "F200". The letters are skipped,
                // leaving 200, capped at 1048576. A single reference such as "B7" gives 7.
                const char* last = std::strrchr(ref, ':');
                last = last ? last + 1 : ref;
                while (*last && !(*last >= '0' && *last <= '9'))
                    ++last;
                parse_count(last, 1048576, dimension_last_row_);
            }
        }
    }

    void end(const char* name) override
    {
        const char* local = local_name(name);
        if (in_cell_) {
            if (std::strcmp(local, "c") == 0) {
                end_cell();
            } else if (std::strcmp(local, "v") == 0) {
                in_v_ = false;
            } else if (std::strcmp(local, "is") == 0) {
                in_is_ = false;
            } else if (in_is_) {
                rich_.end(local);
            }
        } else if (in_row_ && std::strcmp(local, "row") == 0) {
            in_row_ = false;
            // The sizes are recorded before the callback, which may move the row's storage away.
            last_cells_ = row_.cells.size();
            last_text_ = row_.text.size();
            // When the callback returns false, done is set, the parser reports Done, and
            // Package::parse stops inflating.
            if (!on_row_(row_))
                done = true;
        } else if (in_data_ && std::strcmp(local, "sheetData") == 0) {
            done = true; // nothing after the cells matters
        }
    }

    void text(const char* s, int len) override
    {
        // The parser may deliver one <v> text in several pieces; they are appended to the same
        // cell's span.
        if (in_v_)
            row_.text.append(s, size_t(len));
        else if (in_is_)
            rich_.text(s, len);
    }

private:
    void begin_cell(const char** atts)
    {
        in_cell_ = true;
        has_v_ = has_is_ = in_v_ = in_is_ = false;
        rich_.reset();
        // Every cell is an (offset, size) span of the row's single text buffer; text_start_ is
        // where this cell's span begins.
        text_start_ = row_.text.size();
        const char* r = attr(atts, "r");
        const int col = r ? ref_column(r) : 0;
        // Without a usable r, the column is the previous column plus one. For example, "B1"
        // followed by an unlabelled cell gives columns 2 and 3. Columns are capped at
        // XLSX_MAX_COLUMNS + 1 so that overflow is detectable in end_cell.
        column_ = col > 0 ? col : std::min(XLSX_MAX_COLUMNS + 1, column_ + 1);
        const char* t = attr(atts, "t");
        kind_ = !t || std::strcmp(t, "n") == 0     ? RawKind::Number
                : std::strcmp(t, "s") == 0         ? RawKind::Shared
                : std::strcmp(t, "inlineStr") == 0 ? RawKind::Inline
                : std::strcmp(t, "b") == 0         ? RawKind::Bool
                : std::strcmp(t, "e") == 0         ? RawKind::Error
                : std::strcmp(t, "d") == 0         ? RawKind::Iso
                                                   : RawKind::Text; // "str" and unknown kinds
        qint64 style = 0;
        // An absent or non-numeric s gives style 0; a value is capped at 2^20.
        style_ = parse_count(attr(atts, "s"), 1 << 20, style) ? int(style) : 0;
    }

    void end_cell()
    {
        in_cell_ = in_v_ = in_is_ = false;
        if (kind_ == RawKind::Inline) {
            row_.text.resize(text_start_); // an inline string's <v>, if any, does not count
            if (has_is_)
                row_.text += rich_.buf;
            else
                kind_ = RawKind::Empty;
        } else if (!has_v_ || row_.text.size() == text_start_) {
            // A cell with no <v>, or an empty one, becomes Empty; for example, a styled-only <c
            // r="A1" s="3"/>.
            kind_ = RawKind::Empty;
        }
        if (column_ > XLSX_MAX_COLUMNS) {
            row_.text.resize(text_start_); // no worksheet has such a column; drop the cell
            return;
        }
        place({column_, kind_, style_, text_start_, row_.text.size() - text_start_});
    }

    // Keeps cells sorted by column; a repeated column replaces the earlier cell.
    void place(const XlsxRawCell& cell)
    {
        auto& cells = row_.cells;
        // Columns usually arrive in ascending order, so appending is the common path; otherwise a
        // binary search finds the slot. With columns 1 and 3 present, a 2 is inserted between them
        // and another 3 replaces the earlier 3.
        if (cells.empty() || cells.back().column < cell.column) {
            cells.push_back(cell);
            return;
        }
        auto it = std::lower_bound(cells.begin(), cells.end(), cell.column,
                                   [](const XlsxRawCell& c, int k) { return c.column < k; });
        if (it != cells.end() && it->column == cell.column)
            *it = cell;
        else
            cells.insert(it, cell);
    }

    const std::function<bool(XlsxRawRow&)>& on_row_;
    qint64& dimension_last_row_;

    // One row object is reused for every row of the sheet, and its buffers are cleared at each
    // <row>.
    XlsxRawRow row_;
    bool in_data_ = false, in_row_ = false, in_cell_ = false;
    bool in_v_ = false, in_is_ = false, has_v_ = false, has_is_ = false;
    int column_ = 0;
    RawKind kind_ = RawKind::Number;
    int style_ = 0;
    size_t text_start_ = 0;
    size_t last_cells_ = 0, last_text_ = 0;
    RichText rich_;
};

} // namespace

struct XlsxReader::Impl {
    // Declared before pkg, so it is destroyed after pkg.
    Origin origin; // outlives the packages, which refer to it
    std::unique_ptr<Package> pkg;
    QString sheet_part, sheet_name, shared_part;
    bool date1904 = false;
    bool rows_read = false;
    // It is written only under shared_mutex; the decode methods read it without the lock.
    std::atomic<bool> shared_loaded{false};
    std::mutex shared_mutex;
    SharedStringTable shared;
    std::vector<NumberFormatClass> xf_class;
    qint64 bytes_read = 0, bytes_total = 0, dimension_last_row = 0;

    // Opens the first zip handle and reads the small parts that every read needs.
    void open(const XlsxLimits& limits)
    {
        // The limits are set before the Package exists, because parse reads origin_.limits while
        // inflating.
        origin.limits = limits;
        pkg = std::make_unique<Package>(origin);
        load();
    }

    void load()
    {
        const QString& file = pkg->file();
        // This is the default when _rels/.rels is absent or has no officeDocument relationship;
        // with an empty base, a target "/xl/workbook.xml" resolves to "xl/workbook.xml".
        QString workbook_part = QStringLiteral("xl/workbook.xml");
        if (pkg->has(QStringLiteral("_rels/.rels"))) {
            RelsSink root;
            pkg->parse(QStringLiteral("_rels/.rels"), root);
            if (const Relationship* r = find_type(root.rels, "/officeDocument"))
                workbook_part = resolve_target(QString(), r->target);
        }
        WorkbookSink wb;
        pkg->parse(workbook_part, wb);
        date1904 = wb.date1904;
        if (wb.sheets.empty())
            fail(file, QStringLiteral("the workbook lists no worksheet"));
        const SheetEntry& sheet =
            wb.sheets[wb.active_tab < qint64(wb.sheets.size()) ? size_t(wb.active_tab) : 0];
        sheet_name = sheet.name;

        RelsSink rels;
        // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels"; a missing relationships part
        // fails inside parse.
        pkg->parse(rels_of(workbook_part), rels);
        const QString dir = folder_of(workbook_part);
        // The loop does not stop at the first match, so with duplicate ids the last one wins.
        for (const Relationship& r : rels.rels)
            if (r.id == sheet.rel_id)
                sheet_part = resolve_target(dir, r.target);
        if (sheet_part.isEmpty())
            fail(file, QStringLiteral("the active sheet '%1' has no part").arg(sheet.name));

        const Relationship* strings = find_type(rels.rels, "/sharedStrings");
        const QString strings_part = strings
                                         ? resolve_target(dir, strings->target)
                                         : resolve_target(dir, QStringLiteral("sharedStrings.xml"));
        // Only the path is recorded here; the strings are read later by load_shared_strings. A
        // declared relationship is kept even if its part is absent, and that absence then fails
        // when the strings are loaded.
        if (strings || pkg->has(strings_part))
            shared_part = strings_part;

        const Relationship* styles = find_type(rels.rels, "/styles");
        const QString styles_part = styles ? resolve_target(dir, styles->target)
                                           : resolve_target(dir, QStringLiteral("styles.xml"));
        if (styles || pkg->has(styles_part)) {
            StylesSink sink;
            pkg->parse(styles_part, sink);
            xf_class.reserve(sink.xf_format_ids.size());
            // xf_class is indexed by a cell's s attribute; a custom numFmt with the same id takes
            // precedence over the built-in meaning of that id.
            for (qint64 id : sink.xf_format_ids) {
                const auto custom = sink.custom.find(id);
                xf_class.push_back(custom != sink.custom.end()
                                       ? classify_format_code(custom->second)
                                       : classify_builtin_format(int(id)));
            }
        }
    }
};

XlsxReader::XlsxReader(const QString& path, const XlsxLimits& limits, SharedStrings when)
    : d(new Impl)
{
    const QFileInfo info(path);
    // These checks run before libzip opens the file, so a missing or empty file gets its own
    // message instead of a zip error.
    if (!info.isFile())
        fail(path, QStringLiteral("no such file"));
    if (info.size() == 0)
        fail(path, QStringLiteral("not an xlsx file (the file is empty)"));
    d->origin.file = path;
    d->open(limits);
    if (when == SharedStrings::Now)
        load_shared_strings();
}

XlsxReader::XlsxReader(const QByteArray& bytes, const QString& name, const XlsxLimits& limits,
                       SharedStrings when)
    : d(new Impl)
{
    if (bytes.isEmpty())
        fail(name, QStringLiteral("not an xlsx file (the file is empty)"));
    d->origin.file = name;
    d->origin.bytes = bytes;
    d->origin.bytes.detach(); // the caller's array (perhaps raw data) may go away
    d->origin.in_memory = true;
    d->open(limits);
    if (when == SharedStrings::Now)
        load_shared_strings();
}

// The mutex makes a second caller wait, then return once the first caller has finished. If loading
// throws, shared_loaded stays false, so a later call tries again.
void XlsxReader::load_shared_strings()
{
    const std::lock_guard lock(d->shared_mutex);
    if (d->shared_loaded)
        return;
    if (!d->shared_part.isEmpty()) {
        // A handle of its own, so this may run while read_raw_rows uses the first one.
        Package pkg(d->origin);
        d->shared = SharedStringTable(d->origin.limits.max_shared_strings_bytes);
        // stated_size is already clamped to the part limit, and expect_part clamps it further
        // before reserving.
        d->shared.expect_part(pkg.stated_size(d->shared_part));
        SharedStringsSink sink(d->shared);
        pkg.parse(d->shared_part, sink);
        if (sink.too_large) {
            d->shared = SharedStringTable(); // give the memory back before reporting
            fail(pkg.file(), QStringLiteral("the workbook's shared strings are too large (more "
                                            "than %1 once decoded)")
                                 .arg(size_text(d->origin.limits.max_shared_strings_bytes)));
        }
    }
    // This is set even when there is no shared strings part; every Shared cell then decodes as
    // "#REF!" because the table is empty.
    d->shared_loaded = true;
}

XlsxReader::~XlsxReader() = default;

QString XlsxReader::file_name() const
{
    return d->pkg->file();
}
QString XlsxReader::active_sheet_name() const
{
    return d->sheet_name;
}
bool XlsxReader::date1904() const
{
    return d->date1904;
}
qint64 XlsxReader::sheet_bytes_read() const
{
    return d->bytes_read;
}
qint64 XlsxReader::sheet_bytes_total() const
{
    return d->bytes_total;
}
qint64 XlsxReader::dimension_last_row() const
{
    return d->dimension_last_row;
}

void XlsxReader::read_raw_rows(const std::function<bool(XlsxRawRow&)>& on_row)
{
    if (d->rows_read)
        throw Failure(QStringLiteral("The worksheet of %1 was already read.").arg(d->pkg->file()));
    // The flag is set before parsing, so a read that failed partway cannot be started again on
    // this reader.
    d->rows_read = true;
    SheetSink sink(on_row, d->dimension_last_row);
    // bytes_read and bytes_total are written during the parse, so sheet_bytes_read and
    // sheet_bytes_total can report progress from inside on_row.
    d->pkg->parse(d->sheet_part, sink, &d->bytes_read, &d->bytes_total);
}

CellValue XlsxReader::decode(const XlsxRawRow& row, const XlsxRawCell& cell) const
{
    // The shared strings must already be loaded, through SharedStrings::Now, load_shared_strings
    // or read_rows.
    Q_ASSERT(d->shared_loaded);
    CellValue v;
    // The cell must come from this same row, since its offset points into row.text.
    const std::string_view stored(row.text.data() + cell.offset, cell.size);
    switch (cell.kind) {
    case RawKind::Empty:
        break;
    case RawKind::Number:
        set_number(v, stored, number_format(cell.style), d->date1904);
        break;
    case RawKind::Shared: {
        std::string_view text;
        if (shared_text(row, cell, text))
            set_text(v, CellKind::Text, QString::fromUtf8(text.data(), qsizetype(text.size())));
        else
            set_text(v, CellKind::Error, QStringLiteral("#REF!")); // no such shared string
        break;
    }
    case RawKind::Bool:
        set_bool(v, stored);
        break;
    case RawKind::Error:
        set_text(v, CellKind::Error, QString::fromUtf8(stored.data(), qsizetype(stored.size())));
        break;
    case RawKind::Iso:
        // The stored text is trimmed before ISO parsing; text that does not parse is kept as text,
        // with Excel's _x escapes decoded.
        if (!parse_iso_datetime(trim_ascii(stored), v))
            set_text(v, CellKind::Text, decode_xstring(stored));
        break;
    case RawKind::Inline:
    case RawKind::Text:
        set_text(v, CellKind::Text, decode_xstring(stored));
        break;
    }
    return v;
}

bool XlsxReader::shared_text(const XlsxRawRow& row, const XlsxRawCell& cell,
                             std::string_view& out) const
{
    Q_ASSERT(d->shared_loaded);
    const std::string_view stored(row.text.data() + cell.offset, cell.size);
    qint64 i = 0;
    // The stored index is trimmed before parsing, so " 7 " gives 7. An index that is non-numeric
    // or at least the table's size returns false. out views the table's buffer and stays valid
    // only while the table is unchanged.
    if (!parse_count(trim_ascii(stored), qint64(1) << 40, i) || size_t(i) >= d->shared.size())
        return false;
    out = d->shared.at(size_t(i));
    return true;
}

NumberFormatClass XlsxReader::number_format(int style) const
{
    // A style outside the styles table is Plain; a workbook with no styles part therefore makes
    // every number Plain.
    return style >= 0 && size_t(style) < d->xf_class.size() ? d->xf_class[size_t(style)]
                                                            : NumberFormatClass::Plain;
}

void XlsxReader::read_rows(const std::function<bool(const XlsxRow&)>& on_row)
{
    // The strings are loaded first, so every decode below has them. One XlsxRow is reused, and
    // every cell of each raw row is decoded before on_row sees it.
    load_shared_strings();
    XlsxRow row;
    read_raw_rows([&](XlsxRawRow& raw) {
        row.index = raw.index;
        row.cells.clear();
        for (const XlsxRawCell& c : raw.cells)
            row.cells.push_back({c.column, decode(raw, c)});
        return on_row(row);
    });
}
