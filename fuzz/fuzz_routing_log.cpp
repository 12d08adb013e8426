// Fuzzes the coverage report builder and the quoted form on arbitrary routing-log bytes.
#include "coverage_report.h"
#include "quoted_form.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The report keeps its frame whatever the log holds: one title, one received line, one echo
// count line whose figures add up, and the fixed closing line.
void check_report(const QString& report)
{
    const QStringList lines = report.split(u'\n');
    check(lines.first() == QStringLiteral("MESH COVERAGE REPORT"));
    check(lines.last() ==
          QStringLiteral("   On a site walk, unechoed bursts mark weak-coverage spots.)"));
    qsizetype received = 0;
    qsizetype counts = 0;
    for (const QString& line : lines) {
        check(!line.contains(u'\r'));
        if (line.startsWith(QStringLiteral("RECEIVED PACKETS: ")))
            ++received;
        if (line.startsWith(QStringLiteral("  Sends: "))) {
            ++counts;
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            // "Sends: n Echoed back (relayed): e No echo: m"
            check(words.size() == 9);
            check(words[1].toLongLong() == words[5].toLongLong() + words[8].toLongLong());
        }
    }
    check(received == 1 && counts == 1);
}

int hex_value(QStringView hex)
{
    bool ok = false;
    const int v = hex.toInt(&ok, 16);
    check(ok);
    return v;
}

// Reads a quoted form back: the text between matching quotes, escapes undone.
QString unquote(const QString& q)
{
    check(q.size() >= 2 && (q.front() == u'\'' || q.front() == u'"') && q.back() == q.front());
    QString out;
    for (qsizetype i = 1; i + 1 < q.size(); ++i) {
        check(q[i] != q.front());
        if (q[i] != u'\\') {
            out += q[i];
            continue;
        }
        check(i + 2 < q.size());
        const QChar kind = q[++i];
        const qsizetype digits = kind == u'x' ? 2 : kind == u'u' ? 4 : kind == u'U' ? 8 : 0;
        if (digits) {
            const int cp = hex_value(QStringView(q).mid(i + 1, digits));
            out += cp < 0x10000 ? QString(QChar(char16_t(cp)))
                                : QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
            i += digits;
        } else if (kind == u't' || kind == u'n' || kind == u'r') {
            out += kind == u't' ? u'\t' : kind == u'n' ? u'\n' : u'\r';
        } else {
            check(kind == u'\\' || kind == q.front());
            out += kind;
        }
    }
    return out;
}

// The quoted form reads back to the text and shows no invisible character as itself.
void check_quoted(const QString& text)
{
    const QString q = quoted(text);
    check(unquote(q) == text);
    for (qsizetype i = 0; i < q.size(); ++i) {
        char32_t cp = q[i].unicode();
        if (q[i].isHighSurrogate() && i + 1 < q.size() && q[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(q[i], q[i + 1]);
            ++i;
        }
        const bool separator = QChar::category(cp) == QChar::Separator_Space ||
                               QChar::category(cp) == QChar::Separator_Line ||
                               QChar::category(cp) == QChar::Separator_Paragraph;
        check(cp == U' ' || (QChar::isPrint(cp) && !separator));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    check_report(build_coverage_report(text));
    check_report(build_coverage_report(
        text, QStringLiteral("fuzz.log"),
        {QStringLiteral("A"), QStringLiteral(" "), QStringLiteral("B"), QStringLiteral("C")},
        QStringLiteral("A")));
    if (size <= 4096)
        check_quoted(text);
    return 0;
}
