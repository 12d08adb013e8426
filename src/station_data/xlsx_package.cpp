// The zip package of a workbook, streamed part by part into an XML parser with bounded
// inflation.
#include "xlsx_package.h"

#include "failure.h"

#include <QFile>

#include <zip.h>

#include <memory>
#include <string>
#include <type_traits>

namespace xlsx {

namespace {

// Bytes asked of each zip_fread call; the read buffer holds one chunk, and only the first chunk is
// used to choose the parser.
constexpr int CHUNK = 64 * 1024;

} // namespace

// Whole mebibytes print as MiB and anything else prints as bytes. For example, 4194304 (4 << 20)
// gives "4 MiB", 1572864 (1.5 MiB) gives "1572864 bytes", and any value below 1 MiB prints in
// bytes.
QString size_text(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

[[noreturn]] void fail(const QString& file, const QString& detail)
{
    throw Failure(QStringLiteral("Cannot read workbook %1: %2").arg(file, detail));
}

// The in-memory source is created with freep 0, so it reads origin.bytes in place; those bytes and
// the Origin must outlive this handle. When source creation fails, zip_ stays null and the failure
// branch below reports the libzip error.
Package::Package(Origin& origin) : origin_(origin)
{
    const QString& file = origin.file;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* source =
        origin.in_memory ? zip_source_buffer_create(origin.bytes.constData(),
                                                    zip_uint64_t(origin.bytes.size()), 0, &err)
                         : zip_source_file_create(QFile::encodeName(file).constData(), 0, -1, &err);
    if (source)
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &err);
    if (!zip_) {
        // The open did not take the source, so it is freed here before throwing.
        if (source)
            zip_source_free(source);
        const QString why = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        fail(file, QStringLiteral("not an xlsx file (zip open failed: %1)").arg(why));
    }
    zip_error_fini(&err);
    // A constructor that throws runs no destructor, so the handle is discarded by hand before
    // fail.
    if (zip_get_num_entries(zip_, 0) <= 0) {
        zip_discard(zip_);
        fail(file, QStringLiteral("not an xlsx file (the archive is empty)"));
    }
}
Package::~Package()
{
    zip_discard(zip_);
}

// The lookup ignores case, so "XL/Workbook.xml" also finds "xl/workbook.xml".
bool Package::has(const QString& part) const
{
    return zip_name_locate(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

qint64 Package::stated_size(const QString& part) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
        return 0;
    // The value is clamped to max_part_bytes, so a caller that reserves this many bytes never
    // reserves more than a part may inflate to.
    return qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(origin_.limits.max_part_bytes)));
}

void Package::parse(const QString& part, XmlSink& sink, qint64* read, qint64* size)
{
    const zip_int64_t index = zip_name_locate(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(file(), QStringLiteral("missing part %1").arg(part));
    zip_stat_t st;
    zip_stat_init(&st);
    // *size is written only when the stat succeeds and states a size; otherwise the caller's value
    // stays as it was.
    if (size && zip_stat_index(zip_, zip_uint64_t(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE))
        *size =
            qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(origin_.limits.max_part_bytes)));
    // zip_fclose runs on every exit, including the throws from fail and any exception from the
    // sink.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
        zip_fopen_index(zip_, zip_uint64_t(index), 0), zip_fclose);
    if (!f)
        fail(file(), QStringLiteral("cannot read part %1 (%2)")
                         .arg(part, QString::fromUtf8(zip_strerror(zip_))));
    // The first chunk decides the parser: the document's encoding shows in its first bytes.
    std::string chunk(CHUNK, '\0');
    std::unique_ptr<XmlParser> parser;
    qint64 part_read = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f.get(), chunk.data(), CHUNK);
        if (n < 0)
            fail(file(), QStringLiteral("cannot read part %1 (%2)")
                             .arg(part, QString::fromUtf8(zip_file_strerror(f.get()))));
        // part_read bounds this part alone. origin_.total_read is atomic and shared by every
        // Package on the same Origin, so strings loaded on another handle count toward the same
        // total. With a 4 MiB part limit, 64 full chunks reach exactly 4 MiB and pass; the next
        // non-empty chunk fails.
        part_read += n;
        const XlsxLimits& limits = origin_.limits;
        if (part_read > limits.max_part_bytes)
            fail(file(), QStringLiteral("part %1 inflates to more than %2")
                             .arg(part, size_text(limits.max_part_bytes)));
        if ((origin_.total_read += n) > limits.max_total_bytes)
            fail(file(), QStringLiteral("the workbook inflates to more than %1 in total")
                             .arg(size_text(limits.max_total_bytes)));
        // Progress is published before the chunk is fed, so a caller polling *read sees bytes the
        // parser is about to handle.
        if (read)
            *read = part_read;
        const std::string_view bytes(chunk.data(), size_t(n));
        if (!parser)
            parser = make_xml_parser(sink, bytes);
        // zip_fread returns 0 only at the end of the part, so n == 0 is passed as the final-input
        // flag.
        switch (parser->feed(bytes, n == 0)) {
        case XmlParser::Status::More:
            // More after the final feed ends the part without an error.
            if (n == 0)
                return;
            break;
        // Done is returned when the sink sets done, for example SheetSink after </sheetData>; the
        // rest of the part is then never inflated.
        case XmlParser::Status::Done:
            return;
        case XmlParser::Status::Doctype:
            fail(file(), QStringLiteral("part %1 has a document type declaration (DOCTYPE), "
                                        "which is not allowed")
                             .arg(part));
        case XmlParser::Status::Error:
            fail(file(), QStringLiteral("part %1 is not well-formed XML (line %2: %3)")
                             .arg(part)
                             .arg(parser->line())
                             .arg(parser->error()));
        }
    }
}

} // namespace xlsx
