// Inside the .xlsx reader: the small parts (relationships, workbook, shared strings, styles)
// and the paths between them.
#pragma once

#include "xlsx_cell_values.h"
#include "xlsx_package.h"

#include <QString>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

struct Relationship {
    QString id, type, target;
};

class RelsSink final : public XmlSink {
public:
    std::vector<Relationship> rels;
    void start(const char* name, const char** atts) override
    {
        if (!named(name, "Relationship"))
            return;
        const char* mode = attr(atts, "TargetMode");
        if (mode && std::strcmp(mode, "External") == 0)
            return;
        rels.push_back({attr_text(atts, "Id"), attr_text(atts, "Type"), attr_text(atts, "Target")});
    }
    void end(const char*) override {}
};

struct SheetEntry {
    QString name, rel_id;
};

class WorkbookSink final : public XmlSink {
public:
    std::vector<SheetEntry> sheets;
    qint64 active_tab = 0;
    bool date1904 = false;
    void start(const char* name, const char** atts) override
    {
        if (named(name, "workbookPr")) {
            date1904 = xml_true(attr(atts, "date1904"));
        } else if (named(name, "workbookView") && !seen_view_) {
            seen_view_ = true;
            parse_count(attr(atts, "activeTab"), 1 << 20, active_tab);
        } else if (named(name, "sheet")) {
            const char* id = prefixed_attr(atts, "id");
            sheets.push_back({attr_text(atts, "name"), id ? QString::fromUtf8(id) : QString()});
        }
    }
    void end(const char*) override {}

private:
    bool seen_view_ = false;
};

// Collects the text of <t> elements inside `item` (<si> or <is>), skipping phonetic runs.
class RichText {
public:
    std::string buf;
    void start(const char* local)
    {
        if (std::strcmp(local, "rPh") == 0)
            ++phonetic_;
        else if (std::strcmp(local, "t") == 0 && phonetic_ == 0)
            capture_ = true;
    }
    void end(const char* local)
    {
        if (std::strcmp(local, "rPh") == 0)
            --phonetic_;
        else if (std::strcmp(local, "t") == 0)
            capture_ = false;
    }
    void text(const char* s, int len)
    {
        if (capture_)
            buf.append(s, size_t(len));
    }
    void reset()
    {
        buf.clear();
        phonetic_ = 0;
        capture_ = false;
    }

private:
    int phonetic_ = 0;
    bool capture_ = false;
};

// The decoded shared strings back to back as UTF-8 in one buffer, with the end of each in an
// index: millions of tiny strings cost four bytes each, not an object each. What the two may
// hold is bounded, since a few hundred KiB of deflated "<si/>" make tens of millions of strings.
class SharedStringTable {
public:
    explicit SharedStringTable(qint64 budget_bytes = 0);
    // Sets room aside for the strings of a part of this many bytes: their decoded text is
    // never longer, and each item takes at least five bytes ("<si/>").
    void expect_part(qint64 part_bytes);
    // False, adding nothing, when the text and index would outgrow the budget.
    bool add(std::string_view utf8);
    size_t size() const { return ends_.size(); }
    std::string_view at(size_t i) const
    {
        const size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    qint64 budget() const { return qint64(budget_); }

private:
    std::string text_;
    std::vector<quint32> ends_;
    size_t budget_;
};

class SharedStringsSink final : public XmlSink {
public:
    explicit SharedStringsSink(SharedStringTable& out) : out_(out) {}
    // Set, with `done`, when the strings outgrew the table's budget.
    bool too_large = false;
    void start(const char* name, const char**) override
    {
        const char* local = local_name(name);
        if (std::strcmp(local, "si") == 0) {
            in_item_ = true;
            rich_.reset();
        } else if (in_item_) {
            rich_.start(local);
        }
    }
    void end(const char* name) override
    {
        const char* local = local_name(name);
        if (std::strcmp(local, "si") == 0) {
            in_item_ = false;
            // The parser hands over valid UTF-8; only Excel's escapes need decoding.
            std::string_view text = rich_.buf;
            QByteArray decoded;
            if (text.find("_x") != std::string_view::npos) {
                decoded = decode_xstring(text).toUtf8();
                text = std::string_view(decoded.constData(), size_t(decoded.size()));
            }
            if (!out_.add(text))
                too_large = done = true;
        } else if (in_item_) {
            rich_.end(local);
        }
    }
    void text(const char* s, int len) override { rich_.text(s, len); }

private:
    SharedStringTable& out_;
    RichText rich_;
    bool in_item_ = false;
};

class StylesSink final : public XmlSink {
public:
    std::map<qint64, QString> custom;
    std::vector<qint64> xf_format_ids;
    void start(const char* name, const char** atts) override
    {
        const char* local = local_name(name);
        if (std::strcmp(local, "cellXfs") == 0) {
            in_cell_xfs_ = true;
        } else if (std::strcmp(local, "xf") == 0 && in_cell_xfs_) {
            qint64 id = 0;
            parse_count(attr(atts, "numFmtId"), 1 << 20, id);
            xf_format_ids.push_back(id);
        } else if (std::strcmp(local, "numFmts") == 0) {
            in_num_fmts_ = true;
        } else if (std::strcmp(local, "numFmt") == 0 && in_num_fmts_) {
            qint64 id = 0;
            if (parse_count(attr(atts, "numFmtId"), 1 << 20, id))
                custom[id] = attr_text(atts, "formatCode");
        }
    }
    void end(const char* name) override
    {
        if (named(name, "cellXfs"))
            in_cell_xfs_ = false;
        else if (named(name, "numFmts"))
            in_num_fmts_ = false;
    }

private:
    bool in_cell_xfs_ = false;
    bool in_num_fmts_ = false;
};

// A relationship's target resolved against the folder of the part that names it.
QString resolve_target(const QString& base_dir, const QString& target);
QString folder_of(const QString& part);
// The relationships part that belongs to `part`.
QString rels_of(const QString& part);
// The first relationship whose type ends with `suffix`, or null.
const Relationship* find_type(const std::vector<Relationship>& rels, const char* suffix);

} // namespace xlsx
