// Inside the .xlsx reader: the XML of one part, fed in chunks, driving a sink with its elements
// and text. Two parsers speak this interface: a fast one for UTF-8 parts and expat for others.
#pragma once

#include <QString>

#include <memory>
#include <string_view>

namespace xlsx {

// What a part's reader wants to hear: elements with their attributes (name, value, ...,
// null), end tags and character data (in pieces of any size).
class XmlSink {
public:
    virtual ~XmlSink() = default;
    virtual void start(const char* name, const char** atts) = 0;
    virtual void end(const char* name) = 0;
    virtual void text(const char*, int) {}
    bool done = false; // set to end the parse early, without error
};

class XmlParser {
public:
    enum class Status {
        More,    // fed and fine; feed the next chunk
        Done,    // the document ended, or the sink set `done`
        Doctype, // a document type declaration: refused, no entity is ever declared
        Error,   // not well-formed: error() and line() say where
    };
    virtual ~XmlParser() = default;
    // The next chunk of the document; `last` with the final one (which may be empty).
    // Exceptions of the sink pass through.
    virtual Status feed(std::string_view chunk, bool last) = 0;
    virtual QString error() const = 0;
    virtual qint64 line() const = 0;
};

// The parser for a part whose first bytes are `head`: the fast one for UTF-8 (with or without
// a byte order mark or declaration), expat for any other declared or detected encoding.
std::unique_ptr<XmlParser> make_xml_parser(XmlSink& sink, std::string_view head);
std::unique_ptr<XmlParser> make_fast_xml_parser(XmlSink& sink);
std::unique_ptr<XmlParser> make_expat_parser(XmlSink& sink);

} // namespace xlsx
