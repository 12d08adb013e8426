// A streaming XML parser for UTF-8 parts, several times faster than expat on worksheets.
// It reads what workbook parts hold (elements, attributes, text, comments, processing
// instructions, CDATA, the five predefined entities and character references), makes the
// sink calls expat would make, and refuses a document type declaration. Faults are reported
// as not well-formed: mismatched or unclosed tags, undefined entities, control characters,
// invalid UTF-8, content after the root element.
#include "xlsx_xml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace xlsx {

namespace {

// The four characters XML counts as white space.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends code point `cp` as UTF-8.
void put_utf8(std::string& out, char32_t cp)
{
    // Callers pass only code points already checked to be at most 0x10FFFF. For example, 0xE9
    // becomes 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A character XML allows.
bool xml_char(char32_t cp)
{
    // Surrogates D800–DFFF, FFFE, FFFF and most C0 controls are excluded.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Length of the valid UTF-8 sequence of an allowed character starting at s[0] (a byte of
// 0x80 or more), 0 when invalid, -1 when it runs past the end.
int utf8_length(const char* s, size_t avail)
{
    const auto b0 = static_cast<unsigned char>(s[0]);
    int n;
    char32_t cp;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would exceed
    // 0x10FFFF, so all of them fall to the invalid branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // The -1 result lets a caller tell a sequence split across chunks from a broken one.
    if (avail < size_t(n))
        return -1;
    for (int k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong encodings: E0 80 80 decodes to 0, which is below 0x800. F4 90 80 80
    // decodes to 0x110000, which xml_char refuses.
    const char32_t least = n == 3 ? 0x800 : n == 4 ? 0x10000 : 0x80;
    return cp >= least && xml_char(cp) ? n : 0;
}

class FastXmlParser final : public XmlParser {
public:
    explicit FastXmlParser(XmlSink& sink) : sink_(sink) {}

    Status feed(std::string_view chunk, bool last) override
    {
        // A finished parser ignores further input and keeps returning its final status.
        if (finished_ != Status::More)
            return finished_;
        buf_.append(chunk);
        if (!started_) {
            // A byte order mark may open the document; anything shorter waits for more.
            constexpr std::string_view BOM = "\xEF\xBB\xBF";
            // For example, a first chunk of just EF BB could be the start of a byte order mark, so
            // it is held back until more arrives or the input ends.
            if (buf_.size() < BOM.size() && BOM.substr(0, buf_.size()) == buf_ && !last)
                return Status::More;
            if (std::string_view(buf_).substr(0, BOM.size()) == BOM)
                buf_.erase(0, BOM.size());
            started_ = true;
        }
        size_t pos = 0;
        Status status = Status::More;
        // Each token is dispatched by its first byte. A used of 0 means the token is incomplete,
        // so the loop stops and the tail stays in buf_ for the next feed.
        while (pos < buf_.size()) {
            size_t used = 0;
            status = buf_[pos] == '<' ? markup(pos, last, used) : text(pos, last, used);
            if (status != Status::More || used == 0)
                break;
            pos += used;
        }
        // At the end of input, leftover bytes are an unfinished token. Otherwise the document must
        // have had a root element and closed every element.
        if (status == Status::More && last) {
            if (pos < buf_.size())
                status = fault(pos, "unclosed token");
            else if (!root_seen_ || !open_.empty())
                status = fault(pos, "no element found");
            else
                status = Status::Done;
        }
        // On error the buffer is left as is. fault has already advanced line_ to the faulty
        // position.
        if (status == Status::Error)
            return finished_ = status;
        // Only newlines in consumed bytes are counted, because the kept tail is counted when a
        // later feed consumes it.
        line_ += std::count(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos), '\n');
        buf_.erase(0, pos);
        if (status != Status::More)
            finished_ = status;
        return status;
    }
    QString error() const override { return QString::fromLatin1(error_); }
    qint64 line() const override { return line_; }

private:
    // Character data from `pos` up to the next markup; `used` 0 when more input is needed.
    Status text(size_t pos, bool last, size_t& used)
    {
        // Plain text is handed to the sink in runs. References and CRs break a run, because their
        // decoded form differs from their bytes.
        const char* s = buf_.data();
        const size_t end = buf_.size();
        size_t i = pos;
        size_t run = pos; // start of the plain run not yet handed over
        // Hands [run, to) over; false when it is text outside the root element.
        const auto flush = [&](size_t to) {
            if (to > run && !inside_root(s + run, to - run))
                return false;
            if (to > run && !open_.empty())
                sink_.text(s + run, int(to - run));
            run = to;
            return true;
        };
        while (i < end) {
            const char c = s[i];
            if (c == '<')
                break;
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                const int n = utf8_length(s + i, end - i);
                // A multibyte sequence cut off by the chunk end stops the scan, and the sequence
                // is retried from its lead byte on the next feed.
                if (n < 0 && !last)
                    break;
                if (n <= 0)
                    return fault(i, "not well-formed (invalid token)");
                i += size_t(n);
                continue;
            }
            if (c == '&' || c == '\r') {
                if (!flush(i))
                    return fault(i, "syntax error");
                std::string decoded;
                size_t n = 0;
                if (c == '\r') {
                    // A CR at the very end might be followed by an LF in the next chunk. For
                    // example, "a\r" then "\nb" delivers "a", then "\n", then "b".
                    if (i + 1 == end && !last)
                        break;
                    // A CR LF pair or a lone CR becomes a single LF, as XML line-end handling
                    // requires.
                    n = i + 1 < end && s[i + 1] == '\n' ? 2 : 1;
                    decoded = "\n";
                } else {
                    const Status st = reference(i, last, decoded, n);
                    if (st != Status::More)
                        return st;
                    // n of 0 means the reference is not complete yet. The text before it was
                    // already flushed, so only the reference is kept for later.
                    if (n == 0)
                        break;
                }
                if (!open_.empty())
                    sink_.text(decoded.data(), int(decoded.size()));
                else if (c == '&')
                    return fault(i, "syntax error");
                // The sink may finish after any delivered piece, so this is checked before reading
                // further.
                if (sink_.done)
                    return Status::Done;
                i += n;
                run = i;
                continue;
            }
            // CR is handled above, so only tab and LF are accepted below 0x20.
            if (u < 0x20 && c != '\t' && c != '\n')
                return fault(i, "not well-formed (invalid token)");
            ++i;
        }
        // A final non-blank run outside the root is faulted at the start of that run.
        if (!flush(i))
            return fault(run, "syntax error");
        used = i - pos;
        return sink_.done ? Status::Done : Status::More;
    }

    // Text outside the root element may only be blank.
    bool inside_root(const char* s, size_t n) const
    {
        return !open_.empty() || std::all_of(s, s + n, is_blank);
    }

    // The entity or character reference at `at` ("&...;") decoded into `out`; `used` 0 when
    // more input is needed.
    Status reference(size_t at, bool last, std::string& out, size_t& used)
    {
        // "&#x10FFFF;" puts its ';' 9 bytes after the '&'. Any reference whose ';' lies more than
        // 12 bytes away is refused, whatever its digits.
        constexpr size_t LONGEST = 12; // "&#x10FFFF;" and some slack
        const size_t semi = buf_.find(';', at + 1);
        if (semi == std::string::npos || semi - at > LONGEST) {
            // Only a short tail with no ';' yet may still grow into a valid reference. A long one,
            // or one at the end of input, is an error.
            if (semi == std::string::npos && buf_.size() - at <= LONGEST && !last)
                return Status::More;
            return fault(at, "not well-formed (invalid token)");
        }
        const std::string_view name(buf_.data() + at + 1, semi - at - 1);
        char32_t cp = 0;
        if (name == "lt")
            cp = '<';
        else if (name == "gt")
            cp = '>';
        else if (name == "amp")
            cp = '&';
        else if (name == "quot")
            cp = '"';
        else if (name == "apos")
            cp = '\'';
        else if (name.size() >= 2 && name[0] == '#') {
            // Only a lowercase 'x' marks a hexadecimal reference. "&#X41;" fails on the 'X' when
            // read as decimal.
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty())
                return fault(at, "not well-formed (invalid token)");
            for (const char d : digits) {
                int v;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                else
                    return fault(at, "not well-formed (invalid token)");
                // Checking after every digit keeps cp at most 0x10FFFF, so the next multiply by 16
                // cannot overflow. For example, "&#65;" yields 'A'.
                cp = cp * (hex ? 16 : 10) + char32_t(v);
                if (cp > 0x10FFFF)
                    return fault(at, "reference to invalid character number");
            }
            // For example, "&#0;" and "&#xD800;" are well-formed digits but not allowed
            // characters.
            if (!xml_char(cp))
                return fault(at, "reference to invalid character number");
        } else {
            return fault(at, "undefined entity");
        }
        out.clear();
        put_utf8(out, cp);
        // used covers everything from '&' through ';'.
        used = semi - at + 1;
        return Status::More;
    }

    // Markup at `pos` ('<'); `used` 0 when more input is needed.
    Status markup(size_t pos, bool last, size_t& used)
    {
        const std::string_view rest(buf_.data() + pos, buf_.size() - pos);
        // At the end of input, an incomplete markup token is a fault instead of a request for
        // more.
        const auto need_more = [&] { return last ? fault(pos, "unclosed token") : Status::More; };
        // A lone '<' cannot yet be classified.
        if (rest.size() < 2)
            return need_more();
        if (rest[1] == '/')
            return end_tag(pos, rest, used, need_more);
        if (rest[1] == '?' || rest[1] == '!')
            return special(pos, rest, used, need_more);
        return start_tag(pos, rest, used, need_more);
    }

    template <class NeedMore>
    Status special(size_t pos, std::string_view rest, size_t& used, NeedMore need_more)
    {
        // used ends just past the closing delimiter, counted from the '<'.
        const auto skip_to = [&](std::string_view close, size_t from) {
            const size_t at = rest.find(close, from);
            if (at == std::string_view::npos)
                return false;
            used = at + close.size();
            return true;
        };
        if (rest[1] == '?')
            return skip_to("?>", 2) ? Status::More : need_more();
        constexpr std::string_view COMMENT = "<!--", CDATA = "<![CDATA[", DOCTYPE = "<!DOCTYPE";
        if (rest.substr(0, COMMENT.size()) == COMMENT)
            return skip_to("-->", COMMENT.size()) ? Status::More : need_more();
        // Doctype is returned with used left at 0. feed then records it as the final status.
        if (rest.substr(0, DOCTYPE.size()) == DOCTYPE)
            return Status::Doctype;
        if (rest.substr(0, CDATA.size()) == CDATA) {
            if (!skip_to("]]>", CDATA.size()))
                return need_more();
            if (open_.empty())
                return fault(pos, "syntax error");
            // The content lies between the 9-byte "<![CDATA[" and the 3-byte "]]>".
            return cdata(pos, rest.substr(CDATA.size(), used - CDATA.size() - 3));
        }
        // A short prefix such as "<!-" or "<![CD" could still become a known construct, so it
        // waits for more input.
        for (const std::string_view known : {COMMENT, CDATA, DOCTYPE})
            if (rest.size() < known.size() && known.substr(0, rest.size()) == rest)
                return need_more();
        return fault(pos, "syntax error");
    }

    // CDATA content: lines ends normalised, characters checked, no references.
    Status cdata(size_t pos, std::string_view content)
    {
        std::string out;
        out.reserve(content.size());
        for (size_t i = 0; i < content.size();) {
            const char c = content[i];
            const auto u = static_cast<unsigned char>(c);
            if (c == '\r') {
                out += '\n';
                // A CR LF pair counts as one line end, just as in text.
                i += i + 1 < content.size() && content[i + 1] == '\n' ? 2 : 1;
                continue;
            }
            if (u >= 0x80) {
                const int n = utf8_length(content.data() + i, content.size() - i);
                // The section is complete here, so a cut-off sequence (n of -1) is a fault too.
                if (n <= 0)
                    return fault(pos, "not well-formed (invalid token)");
                out.append(content.data() + i, size_t(n));
                i += size_t(n);
                continue;
            }
            if (u < 0x20 && c != '\t' && c != '\n')
                return fault(pos, "not well-formed (invalid token)");
            out += c;
            ++i;
        }
        // The whole section reaches the sink in one text call.
        if (!out.empty())
            sink_.text(out.data(), int(out.size()));
        return sink_.done ? Status::Done : Status::More;
    }

    template <class NeedMore>
    Status end_tag(size_t pos, std::string_view rest, size_t& used, NeedMore need_more)
    {
        const size_t gt = rest.find('>', 2);
        if (gt == std::string_view::npos)
            return need_more();
        // Blanks before '>' are allowed, as in "</row >".
        std::string_view name = rest.substr(2, gt - 2);
        while (!name.empty() && is_blank(name.back()))
            name.remove_suffix(1);
        // The closing name must equal the innermost open name byte for byte.
        if (open_.empty() || open_.back() != name)
            return fault(pos, "mismatched tag");
        // The name is passed from open_ before it is popped, so the pointer stays valid during the
        // sink call.
        sink_.end(open_.back().c_str());
        open_.pop_back();
        used = gt + 1;
        return sink_.done ? Status::Done : Status::More;
    }

    template <class NeedMore>
    Status start_tag(size_t pos, std::string_view rest, size_t& used, NeedMore need_more)
    {
        size_t i = 1;
        while (i < rest.size() && !is_blank(rest[i]) && rest[i] != '/' && rest[i] != '>' &&
               rest[i] != '<')
            ++i;
        if (i == rest.size())
            return need_more();
        // This rejects "<>", "< a" and "<a<...".
        if (i == 1 || rest[i] == '<')
            return fault(pos, "not well-formed (invalid token)");
        const std::string_view name = rest.substr(1, i - 1);
        // store_ and offsets_ are rebuilt for every start tag. An incomplete tag is re-read from
        // its '<' on the next feed.
        store_.clear();
        offsets_.clear();
        bool empty_element = false;
        for (;;) {
            const size_t before = i;
            while (i < rest.size() && is_blank(rest[i]))
                ++i;
            if (i == rest.size())
                return need_more();
            if (rest[i] == '>') {
                ++i;
                break;
            }
            if (rest[i] == '/') {
                if (i + 1 == rest.size())
                    return need_more();
                if (rest[i + 1] != '>')
                    return fault(pos + i, "not well-formed (invalid token)");
                i += 2;
                empty_element = true;
                break;
            }
            // An attribute must follow a blank. For example, <c r="A1"t="s"> fails here.
            if (i == before) // attributes are separated by blanks
                return fault(pos + i, "not well-formed (invalid token)");
            const size_t name_at = i;
            while (i < rest.size() && !is_blank(rest[i]) && rest[i] != '=' && rest[i] != '>' &&
                   rest[i] != '/' && rest[i] != '<')
                ++i;
            if (i == rest.size())
                return need_more();
            const std::string_view attr_name = rest.substr(name_at, i - name_at);
            while (i < rest.size() && is_blank(rest[i]))
                ++i;
            if (i == rest.size())
                return need_more();
            if (attr_name.empty() || rest[i] != '=')
                return fault(pos + i, "not well-formed (invalid token)");
            ++i;
            while (i < rest.size() && is_blank(rest[i]))
                ++i;
            if (i == rest.size())
                return need_more();
            const char quote = rest[i];
            if (quote != '"' && quote != '\'')
                return fault(pos + i, "not well-formed (invalid token)");
            // Without its closing quote the whole tag waits, and it is parsed again from the start
            // later.
            const size_t close = rest.find(quote, i + 1);
            if (close == std::string_view::npos)
                return need_more();
            // store_ holds "name\0value\0" for each attribute, and offsets_ records where each
            // name and value begins.
            offsets_.push_back(store_.size());
            store_.append(attr_name);
            store_ += '\0';
            offsets_.push_back(store_.size());
            // The value's absolute buffer position is passed so a fault reports the right line.
            const Status st = attribute_value(pos + i + 1, rest.substr(i + 1, close - i - 1));
            if (st != Status::More)
                return st;
            store_ += '\0';
            i = close + 1;
        }
        // A second top-level element is refused.
        if (open_.empty() && root_seen_)
            return fault(pos, "junk after document element");
        root_seen_ = true;
        atts_.clear();
        // Pointers are taken only after store_ is complete, because earlier appends may reallocate
        // it. They stay valid only until the next start tag.
        for (const size_t at : offsets_)
            atts_.push_back(store_.data() + at);
        // The array is null-terminated, name and value alternating, in the same layout expat
        // passes to its start handler.
        atts_.push_back(nullptr);
        open_.emplace_back(name);
        sink_.start(open_.back().c_str(), atts_.data());
        used = i;
        if (sink_.done)
            return Status::Done;
        // An empty element gets a start and an end call, as expat gives it.
        if (empty_element) {
            sink_.end(open_.back().c_str());
            open_.pop_back();
            if (sink_.done)
                return Status::Done;
        }
        return Status::More;
    }

    // An attribute value into `store_`: references decoded, each blank character (a CR LF
    // pair counting as one) read as a space, as XML normalises attribute values.
    Status attribute_value(size_t at, std::string_view raw)
    {
        // Plain printable ASCII, most of any value, is copied a run at a time.
        const auto plain = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x20 && u < 0x80 && c != '&' && c != '<';
        };
        for (size_t i = 0; i < raw.size();) {
            const char c = raw[i];
            const auto u = static_cast<unsigned char>(c);
            if (plain(c)) {
                const size_t from = i;
                while (i < raw.size() && plain(raw[i]))
                    ++i;
                store_.append(raw.data() + from, i - from);
                continue;
            }
            if (c == '<')
                return fault(at + i, "not well-formed (invalid token)");
            if (c == '&') {
                std::string decoded;
                size_t n = 0;
                // The value is complete between its quotes, so last is true. A reference without
                // ';' inside it is a fault, not a wait.
                const Status st = reference(at + i, true, decoded, n);
                if (st != Status::More)
                    return st;
                store_ += decoded;
                i += n;
                continue;
            }
            // For example, "a\r\nb" is stored as "a b" and "a\tb" as "a b".
            if (c == '\r' || c == '\n' || c == '\t') {
                store_ += ' ';
                i += c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
                continue;
            }
            if (u >= 0x80) {
                const int n = utf8_length(raw.data() + i, raw.size() - i);
                if (n <= 0)
                    return fault(at + i, "not well-formed (invalid token)");
                store_.append(raw.data() + i, size_t(n));
                i += size_t(n);
                continue;
            }
            return fault(at + i, "not well-formed (invalid token)"); // a control character
        }
        return Status::More;
    }

    Status fault(size_t at, const char* why)
    {
        error_ = why;
        // Newlines are counted up to the fault, clamped to the buffer, so line() points at the
        // faulty line.
        line_ += std::count(buf_.begin(), buf_.begin() + std::ptrdiff_t(std::min(at, buf_.size())),
                            '\n');
        return Status::Error;
    }

    XmlSink& sink_;
    // Parsing resumes from the start of buf_ on each feed.
    std::string buf_;               // input not yet consumed
    std::vector<std::string> open_; // names of the open elements
    std::string store_;             // the current start tag's attribute names and values
    std::vector<size_t> offsets_;   // where each of them starts in store_
    // Null-terminated pointers into store_, handed to the sink's start call.
    std::vector<const char*> atts_;
    bool root_seen_ = false;
    bool started_ = false;
    // Once this is not More, feed does nothing further.
    Status finished_ = Status::More;
    qint64 line_ = 1;
    // Always a string literal, which error() converts on demand.
    const char* error_ = "";
};

} // namespace

std::unique_ptr<XmlParser> make_fast_xml_parser(XmlSink& sink)
{
    return std::make_unique<FastXmlParser>(sink);
}

// Input beginning with a UTF-16 byte order mark, or with "<" next to a zero byte, goes to expat,
// as does a declared encoding other than UTF-8. Everything else goes to the fast parser.
std::unique_ptr<XmlParser> make_xml_parser(XmlSink& sink, std::string_view head)
{
    const auto starts = [&](std::string_view prefix) {
        return head.substr(0, prefix.size()) == prefix;
    };
    // A UTF-8 byte order mark is skipped so the declaration check below sees "<?xml".
    if (starts("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    else if (starts("\xFE\xFF") || starts("\xFF\xFE") || starts(std::string_view("\0<", 2)) ||
             starts(std::string_view("<\0", 2)))
        return make_expat_parser(sink);
    if (starts("<?xml")) {
        // If "?>" is not within head, the rest of head is searched.
        const std::string_view decl = head.substr(0, head.find("?>"));
        const size_t at = decl.find("encoding");
        if (at != std::string_view::npos) {
            size_t q = decl.find_first_of("\"'", at);
            // The value ends at the next quote of the same kind. A missing quote leaves the name
            // empty, which sends the part to expat.
            const size_t close = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
            std::string name(q == std::string_view::npos || close == std::string_view::npos
                                 ? std::string_view()
                                 : decl.substr(q + 1, close - q - 1));
            // The comparison ignores ASCII case. For example, encoding="UTF-8" becomes "utf-8" and
            // stays with the fast parser, while "ISO-8859-1" goes to expat.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
            if (name != "utf-8" && name != "utf8")
                return make_expat_parser(sink);
        }
    }
    // With no declaration or no encoding attribute, the part is UTF-8.
    return make_fast_xml_parser(sink);
}

} // namespace xlsx
