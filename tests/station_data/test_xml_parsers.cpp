// The fast XML parser against expat: the same sink calls for every document a workbook part
// may hold, however the bytes are split into chunks, and a refusal wherever expat refuses.
#include "xlsx_xml.h"
#include "xml_call_recorder.h"

#include <QtTest>

#include <string>
#include <vector>

using namespace xlsx;

namespace {

// Checks the fast XML parser against expat by running both into the same kind of recording sink,
// then comparing the returned status and the recorded calls. run drives one parser over a document
// in fixed-size chunks and ends with a final feed unless the parse has already stopped. show turns
// an outcome into text for a failure message. Data-driven slots supply three sets of input:
// documents both must parse identically, documents both must refuse with a given status, and
// document heads that decide which parser make_xml_parser returns. Two further slots check the
// reported fault line and an early stop asked for by the sink.
struct Outcome {
    // Starts as More so that an empty document, which never enters the feed loop, still reaches
    // the final feed.
    XmlParser::Status status = XmlParser::Status::More;
    std::vector<std::string> calls;
};

// Feeds `doc` in chunks of `step` bytes (0: whole) and ends it.
Outcome run(bool fast, const std::string& doc, size_t step)
{
    XmlCallRecorder sink;
    // Both parsers write into the same kind of recorder, so their call lists can be compared
    // element by element.
    auto parser = fast ? make_fast_xml_parser(sink) : make_expat_parser(sink);
    Outcome out;
    // A step of 0 means one chunk holding the whole document. For an empty document n is 0, but
    // the loop does not run because at < 0 is false.
    const size_t n = step == 0 ? doc.size() : step;
    // For a 7-byte document and a step of 3, the chunks are bytes 0-2, 3-5 and 6; substr clips the
    // last one.
    for (size_t at = 0; at < doc.size(); at += n) {
        out.status = parser->feed(std::string_view(doc).substr(at, n), false);
        // Feeding stops at the first Done, Error or Doctype, so no bytes reach a parser that has
        // already finished.
        if (out.status != XmlParser::Status::More)
            break;
    }
    // The final empty feed with the end flag set is made only when every chunk asked for more. It
    // lets the parser judge a document that ends early.
    if (out.status == XmlParser::Status::More)
        out.status = parser->feed({}, true);
    out.calls = sink.calls;
    return out;
}

QString show(const Outcome& o)
{
    // The status is shown by its integer value on the first line, followed by one recorded call
    // per line.
    QStringList lines{QString::number(int(o.status))};
    for (const std::string& c : o.calls)
        lines << QString::fromStdString(c);
    return lines.join(u'\n');
}

} // namespace

class TestXmlParsers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is a document both parsers must accept. Together they cover references, both quote
    // kinds, line ends, comments, CDATA, a byte order mark and multi-byte UTF-8.
    void same_calls_as_expat_data()
    {
        QTest::addColumn<QByteArray>("doc");
        // Wraps newRow so each row reads as just a name and a document.
        const auto row = [](const char* name, const QByteArray& doc) {
            QTest::newRow(name) << doc;
        };
        row("worksheet",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1:C2\"/><sheetData><row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\">"
            "<v>0</v></c><c r=\"B1\" s=\"2\"><f>SUM(1,2)</f><v>3</v></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\"> a </t></r>"
            "<rPh><t>x</t></rPh><r><t>b</t></r></is></c></row></sheetData></worksheet>");
        row("prefixed names", "<x:sst xmlns:x=\"u\"><x:si><x:t>A</x:t></x:si></x:sst>");
        row("references in text and attributes",
            "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x1F600;\">&lt;b&gt; &amp; "
            "&#233;&#x20AC;</a>");
        row("quotes of both kinds, '>' inside a value, blanks around '='",
            "<a x='say \"hi\"' y = \"[>=100]0\"\t z='a&apos;b' />");
        // Carriage returns appear both written directly and as references, so line-end handling in
        // text and in values is compared with expat.
        row("line ends in text and attributes",
            "<a v=\"1\r\n2\n3\r4\t5&#10;6&#13;\">l1\r\nl2\rl3\nl4&#13;x</a>");
        row("comments, instructions, CDATA",
            "<?xml version=\"1.0\"?><!-- before --><a><!-- in <b> --><?pi data?>"
            "<![CDATA[<not> & markup\r\n]]>text</a><!-- after -->");
        // Blanks before and after the root, and a leading byte order mark, must not produce calls
        // that differ from expat's.
        row("byte order mark and blanks around the root", "\xEF\xBB\xBF \n<a>x</a>\n ");
        row("multi-byte UTF-8 everywhere",
            "<r n=\"Zo\xC3\xAB \xE2\x82\xAC "
            "\xF0\x9F\x98\x80\">\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</r>");
        row("empty elements and nesting", "<a><b/><c></c><d><e/></d></a>");
        row("end tag with blanks", "<a><b></b  ></a >");
    }

    void same_calls_as_expat()
    {
        QFETCH(QByteArray, doc);
        const std::string text = doc.toStdString();
        const Outcome expat = run(false, text, 0);
        // expat must accept the document whole first; otherwise the row itself is wrong and the
        // comparison means nothing.
        QCOMPARE(expat.status, XmlParser::Status::Done);
        // Whole, then every chunk size that splits tokens differently.
        for (const size_t step :
             {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(7)}) {
            // Steps of 1, 2, 3, 5 and 7 bytes cut multi-byte characters, references and tags at
            // different places, so any state carried between feeds is exercised.
            const Outcome fast = run(true, text, step);
            // On failure the message lists both outcomes, status first, so the first differing
            // call can be found.
            QVERIFY2(fast.status == expat.status && fast.calls == expat.calls,
                     qPrintable(QStringLiteral("chunks of %1:\nfast:\n%2\nexpat:\n%3")
                                    .arg(step)
                                    .arg(show(fast), show(expat))));
        }
    }

    // Each row is a document that both parsers must stop on, with the status both are expected to
    // return.
    void refused_where_expat_refuses_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("expected"); // the status both must give
        const int error = int(XmlParser::Status::Error);
        // A document type declaration gives its own Doctype status rather than Error.
        QTest::newRow("DOCTYPE")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>")
            << int(XmlParser::Status::Doctype);
        QTest::newRow("mismatched tag") << QByteArray("<a><b></a></b>") << error;
        QTest::newRow("unclosed element") << QByteArray("<a><b>text</b>") << error;
        QTest::newRow("truncated tag") << QByteArray("<a><b attr=\"1") << error;
        QTest::newRow("undefined entity") << QByteArray("<a>&nbsp;</a>") << error;
        QTest::newRow("reference to NUL") << QByteArray("<a>&#0;</a>") << error;
        QTest::newRow("reference beyond Unicode") << QByteArray("<a>&#x110000;</a>") << error;
        QTest::newRow("control character in text") << QByteArray("<a>x\x01y</a>") << error;
        QTest::newRow("invalid UTF-8 in text") << QByteArray("<a>x\xFFy</a>") << error;
        QTest::newRow("overlong UTF-8") << QByteArray("<a>\xC0\xAF</a>") << error;
        QTest::newRow("encoded surrogate") << QByteArray("<a>\xED\xA0\x80</a>") << error;
        QTest::newRow("invalid UTF-8 in a value") << QByteArray("<a v=\"\xFE\"/>") << error;
        QTest::newRow("'<' in a value") << QByteArray("<a v=\"<\"/>") << error;
        QTest::newRow("value without quotes") << QByteArray("<a v=1/>") << error;
        QTest::newRow("second root") << QByteArray("<a/><b/>") << error;
        QTest::newRow("text after the root") << QByteArray("<a/>junk") << error;
        // Blank-only and empty input hold no root element, so both count as refusals even though
        // nothing in them is malformed.
        QTest::newRow("no element") << QByteArray("  ") << error;
        QTest::newRow("empty document") << QByteArray() << error;
    }

    void refused_where_expat_refuses()
    {
        QFETCH(QByteArray, doc);
        QFETCH(int, expected);
        const std::string text = doc.toStdString();
        // expat is checked only on the whole document; the fast parser is checked whole and in
        // chunks of 1 and 4 bytes.
        QCOMPARE(int(run(false, text, 0).status), expected);
        for (const size_t step : {size_t(0), size_t(1), size_t(4)})
            QCOMPARE(int(run(true, text, step).status), expected);
    }

    // What a sink sees before the fault is its business; the line of the fault is reported.
    void fault_names_its_line()
    {
        XmlCallRecorder sink;
        auto parser = make_fast_xml_parser(sink);
        QCOMPARE(parser->feed("<a>\n<b>\n\n</c>", true), XmlParser::Status::Error);
        QCOMPARE(parser->line(), qint64(4));
        // Besides the status, error() gives the reason as text.
        QCOMPARE(parser->error(), QStringLiteral("mismatched tag"));
    }

    // A sink that has heard enough ends the parse at once, without a fault.
    void sink_can_stop_early()
    {
        // The sink sets the done flag inherited from XmlSink when it meets an element named b.
        class StopAtB final : public XmlSink {
        public:
            int starts = 0;
            void start(const char* name, const char**) override
            {
                ++starts;
                done = std::string(name) == "b";
            }
            void end(const char*) override {}
        } sink;
        auto parser = make_fast_xml_parser(sink);
        // The feed is not final and the root is never closed, yet Done comes back because the sink
        // asked to stop. A count of 2 starts (a and b) shows that c and d never reached the sink.
        QCOMPARE(parser->feed("<a><b/><c/><d/>", false), XmlParser::Status::Done);
        QCOMPARE(sink.starts, 2);
    }

    // Each row pairs a document head with whether make_xml_parser should choose the fast parser
    // for it.
    void encoding_picks_the_parser_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("fast");
        QTest::newRow("no declaration") << QByteArray("<a/>") << true;
        QTest::newRow("UTF-8 declared")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>") << true;
        QTest::newRow("utf8 in single quotes")
            << QByteArray("<?xml version='1.0' encoding='utf8'?><a/>") << true;
        QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF<a/>") << true;
        QTest::newRow("Latin-1 declared")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>") << false;
        // The explicit length of 10 keeps the embedded zero bytes, at which a plain C string would
        // end.
        QTest::newRow("UTF-16 byte order mark") << QByteArray("\xFF\xFE<\0a\0/\0>\0", 10) << false;
    }

    // Told apart by what each does with the document: expat decodes Latin-1 and UTF-16.
    void encoding_picks_the_parser()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, fast);
        XmlCallRecorder picked_sink, fast_sink;
        const std::string_view bytes(head.constData(), size_t(head.size()));
        // make_xml_parser chooses a parser from the leading bytes; the fast parser is also run
        // alone on the same bytes.
        const auto picked = make_xml_parser(picked_sink, bytes)->feed(bytes, true);
        const auto by_fast = make_fast_xml_parser(fast_sink)->feed(bytes, true);
        QCOMPARE(picked, XmlParser::Status::Done);
        // The fast parser counts as chosen when running it alone gives Done with identical calls.
        // The Latin-1 and UTF-16 rows expect that not to hold.
        QCOMPARE(by_fast == XmlParser::Status::Done && picked_sink.calls == fast_sink.calls, fast);
    }
};

// QTEST_APPLESS_MAIN builds no application object, which these parser tests do not need.
QTEST_APPLESS_MAIN(TestXmlParsers)
#include "test_xml_parsers.moc"
