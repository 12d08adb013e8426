// One simulated station: check-in and check-out buttons, the list of checked-in runners, and
// the hand-over of bus lines to the UI thread.
#include "station_panel.h"

#include "event_line.h"
#include "failure.h"
#include "quoted_form.h"
#include "roles.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

// One roster entry as UTF-16 literals, turned into QStrings when the panel fills its records.
struct Runner {
    const char16_t* bib;
    const char16_t* last;
    const char16_t* first;
};

// Ten fixed runners, bibs 101 to 110; each panel builds its own records from them, so the two
// stations start alike and differ only by what they sync.
constexpr std::array<Runner, 10> kRoster{{
    {u"101", u"Alvarez", u"Maria"},
    {u"102", u"Brooks", u"Daniel"},
    {u"103", u"Chen", u"Wei"},
    {u"104", u"Davis", u"Olivia"},
    {u"105", u"Evans", u"Liam"},
    {u"106", u"Foster", u"Noah"},
    {u"107", u"Gomez", u"Sofia"},
    {u"108", u"Hughes", u"Emma"},
    {u"109", u"Ito", u"Kenji"},
    {u"110", u"Jackson", u"Ava"},
}};

// Column names of each record, in the order given to Headers in the constructor.
const QString kBib = u"Bib"_s;
const QString kLast = u"Last"_s;
const QString kFirst = u"First"_s;
const QString kTent = u"Tent"_s;
const QString kInTime = u"InTime"_s;
const QString kOutTime = u"OutTime"_s;
const QString kComment = u"Comment"_s;

// The simulator window's own colours.
const QString kPanelBg = u"#222632"_s;
const QString kFieldBg = u"#2a2f3b"_s;
const QString kText = u"#e7ecf3"_s;
const QString kMuted = u"#8a93a6"_s;
const QString kInBg = u"#36c98d"_s;
const QString kOutBg = u"#e0a83a"_s;
const QString kSelectedBg = u"#46c6c6"_s;
const QString kDarkText = u"#0d1117"_s;
// Background of the row last changed here or synced from the bus.
const QColor kHighlight(0x3a, 0x4a, 0x44);

// Bus polling period of each station, in seconds.
constexpr double kPollSeconds = 0.15;
constexpr int kRowHeight = 24;

// Plain text so a typed bib shown in the status is never read as rich text.
QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton* flat_button(const QString& text, const QString& bg, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(QFont(u"Helvetica"_s, 11, QFont::Bold));
    b->setStyleSheet(u"QPushButton { background-color: %1; color: %2; border: none;"
                     " padding: 4px 10px; }"_s.arg(bg, kDarkText));
    return b;
}

} // namespace

// records_ owns each Record through a unique_ptr while rows_ maps bib to the raw pointer, so the
// pointers stay valid as the vector grows; all records share the one headers_ object.
StationPanel::StationPanel(const QString& station, const QString& default_tent,
                           const QString& accent, const QString& bus_path, const Clock& clock,
                           QWidget* parent)
    : QFrame(parent), station_(station), default_tent_(default_tent), clock_(clock),
      headers_(std::make_shared<const Headers>(
          QStringList{kBib, kLast, kFirst, kTent, kInTime, kOutTime, kComment}))
{
    records_.reserve(kRoster.size());
    for (const Runner& r : kRoster) {
        auto record = std::make_unique<Record>(headers_);
        const QString bib = QString::fromUtf16(r.bib);
        record->set(kBib, bib);
        record->set(kLast, QString::fromUtf16(r.last));
        record->set(kFirst, QString::fromUtf16(r.first));
        rows_.insert(bib, record.get());
        records_.push_back(std::move(record));
    }

    // Each station polls the shared bus file every 0.15 s; the node is then built on rows_ and
    // this transport.
    transport_ = std::make_unique<FakeMesh>(bus_path, kPollSeconds);
    node_ = std::make_unique<MeshNode>(station_, rows_, *transport_, MeshNode::UpdateCallback{},
                                       true, MeshNode::HeartbeatCallback{}, clock_);
    // Merging on the tail thread would race the UI; lines wait in the inbox instead.
    inbox_ = std::make_shared<MeshInbox>();
    // The callback holds its own shared_ptr to the inbox, so the tail thread can still put a line
    // while the panel is being destroyed.
    transport_->on_receive = [inbox = inbox_](const QString& line) { inbox->put(line); };

    build_widgets(accent);
}

StationPanel::~StationPanel() = default;

void StationPanel::start()
{
    transport_->start();
}

void StationPanel::stop()
{
    transport_->stop();
}

void StationPanel::build_widgets(const QString& accent)
{
    setObjectName(u"stationPanel"_s);
    setStyleSheet(u"QFrame#stationPanel { background-color: %1; border: none; }"_s.arg(kPanelBg));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(0);

    heading_ = plain_label(u"Station %1   (default: %2)"_s.arg(station_, default_tent_), this);
    heading_->setFont(QFont(u"Helvetica"_s, 14, QFont::Bold));
    heading_->setStyleSheet(u"color: %1;"_s.arg(accent));
    column->addSpacing(10);
    column->addWidget(heading_);
    column->addSpacing(4);

    auto* entry_row = new QHBoxLayout;
    entry_row->setContentsMargins(0, 4, 0, 4);
    entry_row->setSpacing(0);
    auto* label = plain_label(u"Bib#"_s, this);
    label->setStyleSheet(u"color: %1;"_s.arg(kMuted));
    entry_ = new QLineEdit(this);
    entry_->setFont(QFont(u"Helvetica"_s, 13));
    entry_->setFrame(false);
    entry_->setStyleSheet(u"QLineEdit { background-color: %1; color: %2; border: none;"
                          " padding: 2px; }"_s.arg(kFieldBg, kText));
    // Room for eight '0' digits in the entry font, plus 8 px.
    entry_->setFixedWidth(QFontMetrics(entry_->font()).horizontalAdvance(u'0') * 8 + 8);
    in_button_ = flat_button(u"Check IN"_s, kInBg, this);
    out_button_ = flat_button(u"Check OUT"_s, kOutBg, this);
    entry_row->addWidget(label);
    entry_row->addSpacing(6);
    entry_row->addWidget(entry_);
    entry_row->addSpacing(6 + 3);
    entry_row->addWidget(in_button_);
    entry_row->addSpacing(3 + 3);
    entry_row->addWidget(out_button_);
    entry_row->addStretch(1);
    column->addLayout(entry_row);

    // Five columns: NAME joins the record's Last and First as "Last, First".
    list_ = new QTreeWidget(this);
    list_->setColumnCount(5);
    list_->setHeaderLabels({u"BIB"_s, u"NAME"_s, u"TENT"_s, u"IN"_s, u"OUT"_s});
    const int widths[] = {50, 150, 90, 60, 60};
    for (int c = 0; c < 5; ++c)
        list_->setColumnWidth(c, widths[c]);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setUniformRowHeights(true);
    list_->setFont(QFont(u"Helvetica"_s, 11));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionsMovable(false);
    list_->header()->setFont(QFont(u"Helvetica"_s, 10, QFont::Bold));
    list_->setStyleSheet(
        u"QTreeWidget { background-color: %1; color: %2; selection-background-color: %3;"
        " selection-color: %4; border: none; }"
        " QHeaderView::section { background-color: %5; color: %6; border: none; padding: 3px; }"_s
            .arg(kPanelBg, kText, kSelectedBg, kDarkText, kFieldBg, kMuted));
    column->addSpacing(4);
    column->addWidget(list_, 1);
    column->addSpacing(6);

    status_ = plain_label(u"ready"_s, this);
    status_->setStyleSheet(u"color: %1;"_s.arg(kMuted));
    column->addWidget(status_);
    column->addSpacing(8);

    connect(in_button_, &QPushButton::clicked, this, &StationPanel::check_in);
    connect(out_button_, &QPushButton::clicked, this, &StationPanel::check_out);
}

// The size is read once, so a batch is bounded even while the tail thread keeps putting lines.
void StationPanel::drain()
{
    // What is there now; lines arriving meanwhile wait for the next tick.
    for (const QString& line : inbox_->take_up_to(inbox_->size()))
        receive(line);
}

// Every line is classified and handed to the node; the list is rebuilt either way, but only an
// event line names a bib to highlight and changes the status.
void StationPanel::receive(const QString& line)
{
    const WireLine wire = classify_line(line);
    node_->receive(wire);
    // Own lines come back too: the node drops them as seen, but they still count as synced here.
    const MeshEvent* event = std::get_if<MeshEvent>(&wire);
    const QString bib = event ? event->bib : QString();
    refresh(bib);
    if (!bib.isEmpty())
        set_status(u"<- synced bib %1 from mesh"_s.arg(bib));
}

// Sets bib to the trimmed entry text for the caller; a bib not found in rows_ sets the status and
// returns null.
Record* StationPanel::entered_record(QString& bib)
{
    bib = entry_->text().trimmed();
    Record* record = rows_.find(bib);
    if (!record)
        set_status(u"bib %1 not on roster"_s.arg(quoted(bib)));
    return record;
}

// Tent becomes this station's default and InTime the current time, while OutTime and Comment keep
// their values; at station A at 09:41, bib 103 becomes Tent 1, in 09:41.
void StationPanel::check_in()
{
    QString bib;
    const Record* record = entered_record(bib);
    if (!record)
        return;
    if (!change(bib, default_tent_, now_hhmm(), record->value(kOutTime), record->value(kComment)))
        return;
    set_status(u"checked IN %1 @ %2"_s.arg(bib, default_tent_));
    entry_->clear();
    refresh(bib);
}

// The tent is kept when set, else the default; InTime is kept as it is, so a bib checked out
// without a check-in has an empty InTime and refresh does not list it.
void StationPanel::check_out()
{
    QString bib;
    const Record* record = entered_record(bib);
    if (!record)
        return;
    const QString tent = record->value(kTent);
    if (!change(bib, tent.isEmpty() ? default_tent_ : tent, record->value(kInTime), now_hhmm(),
                record->value(kComment)))
        return;
    set_status(u"checked OUT %1"_s.arg(bib));
    entry_->clear();
    refresh(bib);
}

// On Failure the status shows its text and the list is rebuilt; false keeps the caller from
// clearing the entry or overwriting that status.
bool StationPanel::change(const QString& bib, const QString& tent, const QString& intime,
                          const QString& outtime, const QString& comment)
{
    try {
        node_->local_change(bib, tent, intime, outtime, comment);
        return true;
    } catch (const Failure& failure) {
        // The record is written by now; only the broadcast is lost. Show both truthfully.
        set_status(failure.text());
        refresh(bib);
        return false;
    }
}

// Rebuilt from scratch: only records with an InTime are listed, ordered by bib_int, so 110 comes
// after 109; stable_sort keeps the rows_ order for equal keys.
void StationPanel::refresh(const QString& highlight)
{
    std::vector<std::pair<QString, const Record*>> listed;
    for (const auto& [bib, record] : rows_) {
        if (!record->value(kInTime).isEmpty())
            listed.emplace_back(bib, record);
    }
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return bib_int(a.first) < bib_int(b.first);
    });

    list_->clear();
    for (const auto& [bib, record] : listed) {
        auto* item = new QTreeWidgetItem(
            QStringList{bib, record->value(kLast) + u", "_s + record->value(kFirst),
                        record->value(kTent), record->value(kInTime), record->value(kOutTime)});
        item->setSizeHint(0, QSize(0, kRowHeight));
        if (bib == highlight) {
            for (int c = 0; c < item->columnCount(); ++c)
                item->setBackground(c, QBrush(kHighlight));
        }
        list_->addTopLevelItem(item);
    }
}

// Hours and minutes of the panel's clock, e.g. "09:05".
QString StationPanel::now_hhmm() const
{
    return clock_.now().toString(u"HH:mm"_s);
}

void StationPanel::set_status(const QString& text)
{
    status_->setText(text);
}
