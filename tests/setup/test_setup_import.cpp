// "Import Excel -> CSV..." through the real dialog: the questions asked, success and its notice,
// each failure, no choice, Cancel after an import, Save after one, and a cancelled import that
// runs off the UI thread behind its progress dialog.
#include "setup_station.h"

#include "change_journal.h"
#include "csv.h"
#include "failure.h"
#include "xlsx_fixture.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace setup_test;

namespace {

// A small roster workbook: the header row, optionally below a title line.
bool make_workbook(const QString& path, bool title_line = false)
{
    // Builds the workbook with the header row in row 1, or in row 2 when title_line puts a title
    // text alone in A1. Runners 501 and 502 follow directly below the headers, so every caller
    // that loads the resulting CSV expects exactly two data rows.
    XlsxFixture book(path);
    int row = 1;
    if (title_line) {
        book.text("A1", u"Spring Race 2024"_s);
        ++row;
    }
    // Cell references are built from row numbers as byte strings. With a title line, row is 2, so
    // the headers go to A2..C2 and the runners to rows 3 and 4; without one they sit in rows 1 to
    // 3.
    const QByteArray r1 = QByteArray::number(row), r2 = QByteArray::number(row + 1),
                     r3 = QByteArray::number(row + 2);
    // With a title line the first header is "Runner" rather than "No.". Neither the title row nor
    // the real header row then offers a bib column name, which is what makes the title-line test
    // get its bib warning.
    book.text(("A" + r1).constData(), title_line ? u"Runner"_s : u"No."_s);
    book.text(("B" + r1).constData(), u"Last Name"_s);
    book.text(("C" + r1).constData(), u"First Name"_s);
    book.number(("A" + r2).constData(), 501);
    book.text(("B" + r2).constData(), u"Quinn"_s);
    book.text(("C" + r2).constData(), u"Ada"_s);
    book.number(("A" + r3).constData(), 502);
    book.text(("B" + r3).constData(), u"Reyes"_s);
    book.text(("C" + r3).constData(), u"Bo"_s);
    // Returns false when the fixture cannot write the file; every caller checks this before
    // starting an import.
    return book.save();
}

// Runs the dialog's import with answers for both file questions and waits for its end.
void run_import(SetupStation& st, SetupDialog* d, const QString& xlsx, const QString& csv)
{
    // Queued answers are taken in the order the dialog asks: first the workbook to open, then the
    // CSV to save.
    st.files.answer(xlsx);
    st.files.answer(csv);
    click(d->import_button());
    // The import runs as a job, and the dialog's job pointer going null marks its end, whether it
    // succeeded, failed or was cancelled. The 30 s limit leaves room for the work done off the UI
    // thread.
    QTRY_VERIFY_WITH_TIMEOUT(!d->import_job(), 30000);
}

// Opens the dialog and imports a fresh workbook "<book>.xlsx" into "<target>" in the station's
// folder; returns the CSV's path.
QString import_fresh(SetupStation& st, const QString& book, const QString& target,
                     bool title_line = false)
{
    // An empty return tells the caller the workbook could not be written; the tests check this
    // together with the dialog pointer.
    const QString xlsx = st.path(book + u".xlsx"_s);
    if (!make_workbook(xlsx, title_line))
        return {};
    const QString csv = st.path(target);
    // After this returns, the tests read the opened dialog back from st.dialog.
    run_import(st, st.open(), xlsx, csv);
    return csv;
}

} // namespace

// Each slot builds its own SetupStation, so no files, answers or prompts carry over between tests.
// Each *_data slot feeds the rows of the slot with the same name minus the suffix.
class SetupImportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void import_success_asks_and_confirms();
    void cancel_after_import_keeps_the_file_but_loads_nothing();
    void save_after_import_opens_the_new_roster();
    void title_line_above_the_headers_warns();
    void no_choice_stops_data();
    void no_choice_stops();
    void failures_leave_the_target_data();
    void failures_leave_the_target();
    void cancelled_import_keeps_the_window_live_and_the_target();
    void import_over_an_old_roster_drops_its_journal_and_history();
};

void SetupImportTest::import_success_asks_and_confirms()
{
    SetupStation st;
    // The book name has a dot inside it, so the proposed CSV name checked below shows that only
    // the final .xlsx suffix is replaced.
    const QString csv = import_fresh(st, u"race roster.v2"_s, u"working.csv"_s);
    SetupDialog* d = st.dialog;
    QVERIFY(!csv.isEmpty() && d);

    QCOMPARE(st.files.asked.size(), 2);
    const auto& open = st.files.asked.at(0);
    QCOMPARE(open.kind, u"open"_s);
    QCOMPARE(open.title, u"Select roster Excel"_s);
    QCOMPARE(open.parent, d);
    QCOMPARE(open.filters.at(0), u"Excel (*.xlsx *.xlsm)"_s);
    QVERIFY(open.filters.at(1).startsWith(u"All files"_s));
    const auto& save = st.files.asked.at(1);
    QCOMPARE(save.kind, u"save"_s);
    QCOMPARE(save.title, u"Save working CSV as"_s);
    QCOMPARE(save.filters, QStringList{u"CSV (*.csv)"_s});
    QCOMPARE(save.default_suffix, u"csv"_s);
    QCOMPARE(QFileInfo(save.proposed).fileName(), u"race roster.v2.csv"_s);

    // Success shows exactly one information box, whose text names the written CSV.
    QCOMPARE(st.prompts.shown.size(), 1);
    QCOMPARE(st.prompts.shown.at(0).kind, u"info"_s);
    QCOMPARE(st.prompts.shown.at(0).title, u"Import complete"_s);
    QCOMPARE(st.prompts.shown.at(0).text, u"Imported roster to:\n%1"_s.arg(csv));
    // The import fills the dialog's roster entry with the new path, but the session keeps the
    // station's own roster until Save.
    QCOMPARE(d->roster_entry()->text(), csv);
    const CsvTable table = load_csv(csv);
    // The program's four columns (Tent, InTime, OutTime and Comment) are appended after the three
    // workbook headers, in that order.
    QCOMPARE(table.headers->names(),
             QStringList({u"No."_s, u"Last Name"_s, u"First Name"_s, u"Tent"_s, u"InTime"_s,
                          u"OutTime"_s, u"Comment"_s}));
    // The two rows are runners 501 and 502 from make_workbook.
    QCOMPARE(int(table.rows.size()), 2);
    QCOMPARE(st.app->session().roster_file(), st.csv_path); // loaded only by Save
}

void SetupImportTest::cancel_after_import_keeps_the_file_but_loads_nothing()
{
    SetupStation st;
    const QString csv = import_fresh(st, u"book"_s, u"book.csv"_s);
    SetupDialog* d = st.dialog;
    QVERIFY(!csv.isEmpty() && d);
    // A single queued Yes answers the "Discard changes?" question that Cancel asks because the
    // roster entry now differs from the opening value.
    st.prompts.answers = {Prompts::Answer::Yes};
    click(d->cancel_button());
    // QTRY waits for the dialog to close and for st.dialog to become null.
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(st.prompts.titles(), QStringList({u"Import complete"_s, u"Discard changes?"_s}));
    // The imported file stays on disk, yet the session, the in-memory settings and the settings
    // file all still point to the old roster.
    QVERIFY(QFileInfo::exists(csv));
    QCOMPARE(st.app->session().roster_file(), st.csv_path);
    QCOMPARE(cfg_string(st.app->session().config_for_edit(), "csv_path"), st.csv_path);
    QCOMPARE(cfg_string(st.on_disk(), "csv_path"), st.csv_path);
}

void SetupImportTest::save_after_import_opens_the_new_roster()
{
    SetupStation st;
    const QString csv = import_fresh(st, u"book"_s, u"book.csv"_s);
    SetupDialog* d = st.dialog;
    QVERIFY(!csv.isEmpty() && d);
    // Save loads the imported CSV as the roster: its two rows, a lookup for bib 502, and the new
    // path in the settings file.
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(st.app->session().roster_file(), csv);
    QCOMPARE(int(st.app->session().rows().size()), 2);
    QVERIFY(st.app->session().find(u"502"_s));
    QCOMPARE(cfg_string(st.on_disk(), "csv_path"), csv);
}

void SetupImportTest::title_line_above_the_headers_warns()
{
    SetupStation st;
    const QString csv = import_fresh(st, u"titled"_s, u"titled.csv"_s, true);
    SetupDialog* d = st.dialog;
    QVERIFY(!csv.isEmpty() && d);
    QCOMPARE(st.prompts.titles(), QStringList{u"Import complete"_s});
    const QString text = st.prompts.shown.at(0).text;
    // The warning follows the usual success text after a blank line, so the success part still
    // comes first.
    QVERIFY2(text.startsWith(u"Imported roster to:\n%1\n\nWarning:"_s.arg(csv)), qPrintable(text));
    QVERIFY2(text.contains(u"'Spring Race 2024'"_s), qPrintable(text));
    // "bib number" is one of the bib header names that the warning lists.
    QVERIFY2(text.contains(u"'bib number'"_s), qPrintable(text));
    // Imported as described all the same: the title line is the header row.
    QCOMPARE(load_csv(csv).headers->names().first(), u"Spring Race 2024"_s);
    QCOMPARE(d->roster_entry()->text(), csv);
}

void SetupImportTest::no_choice_stops_data()
{
    // "answered" counts how many file questions get an answer. With 0 the workbook question gets
    // none; with 1 the workbook is chosen and the CSV question gets none.
    QTest::addColumn<int>("answered");
    QTest::newRow("no workbook chosen") << 0;
    QTest::newRow("no CSV chosen") << 1;
}

void SetupImportTest::no_choice_stops()
{
    QFETCH(int, answered);
    SetupStation st;
    const QString xlsx = st.path(u"book.xlsx"_s);
    QVERIFY(make_workbook(xlsx));
    SetupDialog* d = st.open();
    if (answered == 1)
        st.files.answer(xlsx);
    click(d->import_button());
    // Each answered question leads to the next one, so answered + 1 questions were asked before
    // the unanswered one ended the import.
    QCOMPARE(st.files.asked.size(), answered + 1);
    // No job was started and no box was shown, so an empty choice stops the import without any
    // message.
    QVERIFY(!d->import_job());
    QVERIFY(st.prompts.shown.isEmpty());
    QCOMPARE(d->roster_entry()->text(), st.csv_path);
    // No CSV appears beside the workbook.
    QVERIFY(!QFileInfo::exists(st.path(u"book.csv"_s)));
}

void SetupImportTest::failures_leave_the_target_data()
{
    QTest::addColumn<QString>("kind");
    // Rows with an empty message accept any non-blank error text, because their wording comes from
    // the workbook reader or from the open-roster check verified separately.
    QTest::addColumn<QString>("message"); // exact, when not empty
    QTest::newRow("empty worksheet") << u"empty"_s << u"No header row found in the spreadsheet."_s;
    QTest::newRow("not a workbook") << u"text"_s << QString();
    QTest::newRow("missing workbook") << u"missing"_s << QString();
    // Its deferred saves of merged changes would overwrite the import.
    QTest::newRow("into the open roster") << u"open roster"_s << QString();
}

void SetupImportTest::failures_leave_the_target()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    SetupStation st;
    const QString xlsx = st.path(u"book.xlsx"_s);
    // The "missing" kind writes nothing, so the chosen workbook path does not exist.
    if (kind == u"empty") {
        XlsxFixture book(xlsx);
        QVERIFY(book.save());
    } else if (kind == u"text") {
        // CSV text saved under an .xlsx name is not a workbook the reader can open.
        QVERIFY(write_file(xlsx, "Bib,Name\r\n1,Ann\r\n"));
    } else if (kind == u"open roster") {
        QVERIFY(make_workbook(xlsx));
    }
    // For "open roster", the target is the roster the station has open, which the dialog refuses.
    // The other kinds write to a separate target.csv.
    const QString csv = kind == u"open roster" ? st.csv_path : st.path(u"target.csv"_s);
    const QByteArray old_bytes = "Bib,Tent,InTime,OutTime,Comment\r\n9,Info,08:00,,\r\n";
    // The target is filled in advance so that a byte comparison afterwards shows a failed import
    // left it untouched.
    QVERIFY(write_file(csv, old_bytes));
    SetupDialog* d = st.open();
    run_import(st, d, xlsx, csv);
    QCOMPARE(st.prompts.shown.size(), 1);
    QCOMPARE(st.prompts.shown.at(0).kind, u"error"_s);
    QCOMPARE(st.prompts.shown.at(0).title, u"Import error"_s);
    if (!message.isEmpty())
        QCOMPARE(st.prompts.shown.at(0).text, message);
    else
        QVERIFY(!st.prompts.shown.at(0).text.trimmed().isEmpty());
    // For the open roster the message names the path with native separators and asks for another
    // name.
    if (kind == u"open roster")
        QCOMPARE(st.prompts.shown.at(0).text,
                 u"%1 is the roster open now. Save the working CSV under another name."_s.arg(
                     QDir::toNativeSeparators(csv)));
    QCOMPARE(read_file(csv), old_bytes);
    QCOMPARE(d->roster_entry()->text(), st.csv_path);
    // The dialog stays open after an import error, so the operator can choose again.
    QVERIFY(st.dialog && st.dialog->isVisible());
}

void SetupImportTest::cancelled_import_keeps_the_window_live_and_the_target()
{
    SetupStation st;
    const QString xlsx = st.path(u"book.xlsx"_s);
    QVERIFY(make_workbook(xlsx));
    const QString csv = st.path(u"target.csv"_s);
    const QByteArray old_bytes = "Bib,Tent,InTime,OutTime,Comment\r\n9,Info,08:00,,\r\n";
    QVERIFY(write_file(csv, old_bytes));

    SetupDialog* d = st.open();
    // The real import, held back on its thread until the operator has cancelled.
    std::atomic<bool> entered{false};
    // This replacement import runs on the job's thread. It flags its entry, waits until the
    // progress dialog's cancel flag is set or 30 s pass, and only then hands the same options,
    // with the flag set, to the real import.
    d->set_import_function([&entered](const QString& x, const QString& c, const ImportOptions& o) {
        entered = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // It polls every 5 ms. The deadline keeps a cancel that never arrives from hanging the
        // test.
        while (!o.cancel->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return import_excel_to_csv(x, c, o);
    });
    st.files.answer(xlsx);
    st.files.answer(csv);
    click(d->import_button());
    // The job exists right after the click, so the click returned while the import was still
    // waiting on its thread.
    QVERIFY(d->import_job());
    QTRY_VERIFY(entered.load());

    // The UI thread goes on: a timer fires and the progress dialog comes up.
    bool ticked = false;
    // A timer firing shows that the UI thread's event loop keeps running while the import thread
    // waits.
    QTimer::singleShot(20, [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);
    QProgressDialog* progress = d->import_job()->progress_dialog();
    QTRY_VERIFY(progress->isVisible());
    // The progress dialog is window-modal, so it blocks input to the Setup dialog behind it.
    QCOMPARE(progress->windowModality(), Qt::WindowModal);

    // Save and Cancel of Setup wait for the import.
    const QByteArray settings_before = read_file(st.config_path);
    // These are called directly rather than through the buttons, so it is the methods themselves
    // that must refuse while the job runs.
    d->save();
    d->cancel();
    QVERIFY(st.dialog && st.dialog->isVisible());
    // The settings file is byte-for-byte the same, so Save wrote nothing during the import.
    QCOMPARE(read_file(st.config_path), settings_before);

    // findChild takes the first push button it finds, and the text check confirms it is the Cancel
    // button.
    QPushButton* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), u"Cancel"_s);
    click(cancel);
    QTRY_VERIFY_WITH_TIMEOUT(!d->import_job(), 30000);
    // The cancelled import also leaves the target bytes intact and no ".tmp" file beside it.
    QVERIFY(st.prompts.shown.isEmpty()); // the operator's own choice: no error box
    QCOMPARE(read_file(csv), old_bytes);
    QVERIFY(!QFileInfo::exists(csv + u".tmp"_s));
    QCOMPARE(d->roster_entry()->text(), st.csv_path);
}

// A roster imported over an earlier file of the same name starts without that file's journal
// and change history.
void SetupImportTest::import_over_an_old_roster_drops_its_journal_and_history()
{
    SetupStation st;
    const QString target = st.path(u"working.csv"_s);
    // A placeholder journal file and history file are created for the target path before the
    // import, so their absence afterwards shows that the import removed them.
    for (const QString& old : {journal_path_for(target), history_path_for(target)}) {
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}\n");
    }
    const QString csv = import_fresh(st, u"race roster"_s, u"working.csv"_s);
    // import_fresh resolves the same name in the station's folder, so the import lands on the path
    // that owns those old files.
    QCOMPARE(csv, target);
    QVERIFY(QFileInfo::exists(csv));
    QVERIFY(!QFileInfo::exists(journal_path_for(csv)));
    QVERIFY(!QFileInfo::exists(history_path_for(csv)));
}

QTEST_MAIN(SetupImportTest)
#include "test_setup_import.moc"
