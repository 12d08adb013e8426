// Fuzzes the fast XML parser against expat: a document expat reads must be read by the fast
// parser too, with the same sink calls, whole and in chunks; anything else must not crash.
#include "xlsx_xml.h"
#include "xml_call_recorder.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

xlsx::XmlParser::Status run(xlsx::XmlParser& parser, std::string_view doc, size_t step)
{
    auto status = xlsx::XmlParser::Status::More;
    for (size_t at = 0; at < doc.size() && status == xlsx::XmlParser::Status::More; at += step)
        status = parser.feed(doc.substr(at, step), false);
    if (status == xlsx::XmlParser::Status::More)
        status = parser.feed({}, true);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a chunk size; the rest is the document.
    const size_t step = size_t(data[0] % 16) + 1;
    const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);

    XmlCallRecorder by_expat;
    const auto expat_status = run(*xlsx::make_expat_parser(by_expat), doc, doc.size() + 1);
    for (const size_t chunk : {doc.size() + 1, step}) {
        XmlCallRecorder by_fast;
        const auto fast_status = run(*xlsx::make_fast_xml_parser(by_fast), doc, chunk);
        if (expat_status == xlsx::XmlParser::Status::Done) {
            check(fast_status == xlsx::XmlParser::Status::Done);
            check(by_fast.calls == by_expat.calls);
        }
        if (expat_status == xlsx::XmlParser::Status::Doctype)
            check(fast_status != xlsx::XmlParser::Status::Done);
    }
    return 0;
}
