// The zip package of a workbook, streamed part by part through expat with bounded inflation
// and no DOCTYPE.
#include "xlsx_package.h"

#include "failure.h"

#include <QFile>

#include <expat.h>
#include <zip.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace xlsx {

namespace {

constexpr int CHUNK = 64 * 1024;

QString size_text(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

struct ParseContext {
    XML_Parser parser = nullptr;
    XmlSink* sink = nullptr;
    std::exception_ptr error;
    bool doctype = false;
};

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts)
{
    auto* c = static_cast<ParseContext*>(ud);
    try {
        c->sink->start(name, atts);
    } catch (...) {
        c->error = std::current_exception();
    }
    if (c->error || c->sink->done)
        XML_StopParser(c->parser, XML_FALSE);
}

void XMLCALL on_end(void* ud, const XML_Char* name)
{
    auto* c = static_cast<ParseContext*>(ud);
    try {
        c->sink->end(name);
    } catch (...) {
        c->error = std::current_exception();
    }
    if (c->error || c->sink->done)
        XML_StopParser(c->parser, XML_FALSE);
}

void XMLCALL on_text(void* ud, const XML_Char* s, int len)
{
    auto* c = static_cast<ParseContext*>(ud);
    c->sink->text(s, len);
}

// No document type, hence no entity can ever be declared or expanded.
void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* c = static_cast<ParseContext*>(ud);
    c->doctype = true;
    XML_StopParser(c->parser, XML_FALSE);
}

} // namespace

[[noreturn]] void fail(const QString& file, const QString& detail)
{
    throw Failure(QStringLiteral("Cannot read workbook %1: %2").arg(file, detail));
}

Package::Package(Origin& origin) : origin_(origin)
{
    const QString& file = origin.file;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* source =
        origin.in_memory
            ? zip_source_buffer_create(origin.bytes.constData(),
                                       zip_uint64_t(origin.bytes.size()), 0, &err)
            : zip_source_file_create(QFile::encodeName(file).constData(), 0, -1, &err);
    if (source)
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &err);
    if (!zip_) {
        if (source)
            zip_source_free(source);
        const QString why = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        fail(file, QStringLiteral("not an xlsx file (zip open failed: %1)").arg(why));
    }
    zip_error_fini(&err);
    if (zip_get_num_entries(zip_, 0) <= 0) {
        zip_discard(zip_);
        fail(file, QStringLiteral("not an xlsx file (the archive is empty)"));
    }
}
Package::~Package()
{
    zip_discard(zip_);
}

bool Package::has(const QString& part) const
{
    return zip_name_locate(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

void Package::parse(const QString& part, XmlSink& sink, qint64* read, qint64* size)
{
    const zip_int64_t index = zip_name_locate(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(file(), QStringLiteral("missing part %1").arg(part));
    zip_stat_t st;
    zip_stat_init(&st);
    if (size && zip_stat_index(zip_, zip_uint64_t(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE))
        *size = qint64(
            std::min<zip_uint64_t>(st.size, zip_uint64_t(origin_.limits.max_part_bytes)));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
        zip_fopen_index(zip_, zip_uint64_t(index), 0), zip_fclose);
    if (!f)
        fail(file(), QStringLiteral("cannot read part %1 (%2)")
                         .arg(part, QString::fromUtf8(zip_strerror(zip_))));
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> p(
        XML_ParserCreate(nullptr), XML_ParserFree);
    if (!p)
        fail(file(), QStringLiteral("out of memory"));
    ParseContext ctx;
    ctx.parser = p.get();
    ctx.sink = &sink;
    XML_SetUserData(p.get(), &ctx);
    XML_SetElementHandler(p.get(), on_start, on_end);
    XML_SetCharacterDataHandler(p.get(), on_text);
    XML_SetStartDoctypeDeclHandler(p.get(), on_doctype);

    qint64 part_read = 0;
    for (;;) {
        void* buf = XML_GetBuffer(p.get(), CHUNK);
        if (!buf)
            fail(file(), QStringLiteral("out of memory reading part %1").arg(part));
        const zip_int64_t n = zip_fread(f.get(), buf, CHUNK);
        if (n < 0)
            fail(file(), QStringLiteral("cannot read part %1 (%2)")
                             .arg(part, QString::fromUtf8(zip_file_strerror(f.get()))));
        part_read += n;
        const XlsxLimits& limits = origin_.limits;
        if (part_read > limits.max_part_bytes)
            fail(file(), QStringLiteral("part %1 inflates to more than %2")
                             .arg(part, size_text(limits.max_part_bytes)));
        if ((origin_.total_read += n) > limits.max_total_bytes)
            fail(file(), QStringLiteral("the workbook inflates to more than %1 in total")
                             .arg(size_text(limits.max_total_bytes)));
        if (read)
            *read = part_read;
        if (XML_ParseBuffer(p.get(), int(n), n == 0) == XML_STATUS_ERROR) {
            if (ctx.error)
                std::rethrow_exception(ctx.error);
            if (ctx.doctype)
                fail(file(),
                     QStringLiteral("part %1 has a document type declaration (DOCTYPE), "
                                    "which is not allowed")
                         .arg(part));
            if (sink.done && XML_GetErrorCode(p.get()) == XML_ERROR_ABORTED)
                return;
            fail(file(),
                 QStringLiteral("part %1 is not well-formed XML (line %2: %3)")
                     .arg(part)
                     .arg(XML_GetCurrentLineNumber(p.get()))
                     .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(p.get())))));
        }
        if (n == 0)
            return;
    }
}


} // namespace xlsx
