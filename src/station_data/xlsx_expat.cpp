// The expat parser behind XmlParser: parts in encodings other than UTF-8, and the reference
// the fast parser is tested against.
#include "xlsx_xml.h"

#include <expat.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace xlsx {

namespace {

// An XmlParser that forwards expat's element and text callbacks to the sink. It stops expat once
// the sink sets done or throws, and reports a document type declaration as Status::Doctype instead
// of parsing it.
class ExpatParser final : public XmlParser {
public:
    explicit ExpatParser(XmlSink& sink)
        : sink_(sink), parser_(XML_ParserCreate(nullptr), XML_ParserFree)
    {
        // XML_ParserCreate yields null when it cannot allocate, so construction fails with
        // bad_alloc instead of leaving a parser without expat state.
        if (!parser_)
            throw std::bad_alloc();
        // The static callbacks recover this object from expat's user data, so it is registered
        // before any handler can run.
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), on_start, on_end);
        XML_SetCharacterDataHandler(parser_.get(), on_text);
        XML_SetStartDoctypeDeclHandler(parser_.get(), on_doctype);
    }

    Status feed(std::string_view chunk, bool last) override
    {
        // The chunk length is passed to expat as an int, so a single chunk must stay below INT_MAX
        // bytes.
        if (XML_Parse(parser_.get(), chunk.data(), int(chunk.size()), last) != XML_STATUS_ERROR)
            return last ? Status::Done : Status::More;
        // Checked in order: a sink exception, then a stop for a document type, then a stop because
        // the sink finished. Each of these also makes XML_Parse report an error.
        if (error_)
            std::rethrow_exception(error_);
        if (doctype_)
            return Status::Doctype;
        // A stop requested because the sink set done surfaces as XML_ERROR_ABORTED, which here
        // means success rather than a parse fault.
        if (sink_.done && XML_GetErrorCode(parser_.get()) == XML_ERROR_ABORTED)
            return Status::Done;
        return Status::Error;
    }
    QString error() const override
    {
        return QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser_.get())));
    }
    qint64 line() const override { return qint64(XML_GetCurrentLineNumber(parser_.get())); }

private:
    static void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts)
    {
        auto* p = static_cast<ExpatParser*>(ud);
        p->call([&] { p->sink_.start(name, atts); });
    }
    static void XMLCALL on_end(void* ud, const XML_Char* name)
    {
        auto* p = static_cast<ExpatParser*>(ud);
        p->call([&] { p->sink_.end(name); });
    }
    static void XMLCALL on_text(void* ud, const XML_Char* s, int len)
    {
        auto* p = static_cast<ExpatParser*>(ud);
        p->call([&] { p->sink_.text(s, len); });
    }
    // No document type, hence no entity can ever be declared or expanded.
    static void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        auto* p = static_cast<ExpatParser*>(ud);
        p->doctype_ = true;
        XML_StopParser(p->parser_.get(), XML_FALSE);
    }
    // A sink's exception cannot cross expat's C frames: it is held and rethrown by feed.
    template <class F> void call(F&& f)
    {
        try {
            f();
        } catch (...) {
            error_ = std::current_exception();
        }
        // Stopping after the sink is done keeps expat from delivering further callbacks for the
        // rest of the chunk.
        if (error_ || sink_.done)
            XML_StopParser(parser_.get(), XML_FALSE);
    }

    XmlSink& sink_;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser_;
    std::exception_ptr error_;
    bool doctype_ = false;
};

} // namespace

std::unique_ptr<XmlParser> make_expat_parser(XmlSink& sink)
{
    return std::make_unique<ExpatParser>(sink);
}

} // namespace xlsx
