// The settings file: defaults, tent and heartbeat mending, bad files, save format, typed reads.
#include "atomic_write.h"
#include "config.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

// Parses with Config::parse alone, skipping the mending and the fallback to defaults that
// parse_config_bytes applies, so a test can hand the typed readers a value that is not an object.
Config json(const char* text)
{
    return Config::parse(text);
}

// Returns the whole file, or an empty array when the file cannot be opened, so a missing file
// compares equal to an empty one.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On failure, QVERIFY and QCOMPARE return from this helper and mark the running test failed, but
// the caller keeps going, so later checks in the same test may report too.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Compact text with no indentation; tests compare configs through it, so key order counts as well
// as the values.
QByteArray dump(const Config& c)
{
    return QByteArray::fromStdString(c.dump());
}

// Builds an object whose x_deep member sits inside depth-1 nested lists, making the text depth
// levels deep counting the outer object; nested(3) gives {"x_deep": [[]]}, and depth must be at
// least 1.
QByteArray nested(int depth)
{
    return "{\"x_deep\": " + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
}

// Sets an environment variable for the lifetime of the object.
class EnvOverride {
public:
    // Records whether the variable existed and its old value before overwriting it, so the
    // destructor can put it back or remove it.
    EnvOverride(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvOverride()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Holds the caller's pointer rather than a copy, so the name must outlive the object; string
    // literals are used here.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Fails one chosen call with an errno, otherwise does the real thing.
class FailingOps : public FileOps {
public:
    // Names the step that fails: "create", "write" or "rename"; any other value, empty included,
    // lets every call through to the real operation.
    QString fail_at;
    // The create calls report it negated, as a failed descriptor, while write_all and rename
    // return it as is; for those two any nonzero result means failure, as the mid-write helper
    // below also assumes.
    int error = EIO;
    int create_exclusive(const QByteArray& p) override
    {
        // Both create flavours fail alike, so the test holds whichever one save_config uses.
        return fail_at == u"create" ? -error : FileOps::create_exclusive(p);
    }
    int create_truncate(const QByteArray& p) override
    {
        return fail_at == u"create" ? -error : FileOps::create_truncate(p);
    }
    int write_all(int fd, const char* d, qint64 n) override
    {
        return fail_at == u"write" ? error : FileOps::write_all(fd, d, n);
    }
    int rename(const QByteArray& a, const QByteArray& b) override
    {
        return fail_at == u"rename" ? error : FileOps::rename(a, b);
    }
};

// Notes the temporary files a save creates and whether it creates them exclusively.
class RecordingOps : public FileOps {
public:
    // Paths in call order; save_uses_a_temporary_of_its_own expects exactly one.
    QStringList created;
    // Starts true and is cleared by any truncating create, so it stays true only if every
    // temporary was created exclusively.
    bool exclusive = true;
    int create_exclusive(const QByteArray& p) override
    {
        created.append(QString::fromUtf8(p));
        return FileOps::create_exclusive(p);
    }
    int create_truncate(const QByteArray& p) override
    {
        created.append(QString::fromUtf8(p));
        exclusive = false;
        return FileOps::create_truncate(p);
    }
};

} // namespace

class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults_without_file();
    void members_replace_defaults_whole();
    void tent_names_mended_data();
    void tent_names_mended();
    void heartbeat_mended_data();
    void heartbeat_mended();
    void bad_files_give_defaults_data();
    void bad_files_give_defaults();
    void nesting_at_limit_is_read();
    void oversized_and_missing_files_give_defaults();
    void save_writes_ascii_two_space_json();
    void save_keeps_unknown_keys_and_escapes_text();
    void failed_save_keeps_old_file_data();
    void failed_save_keeps_old_file();
    void save_uses_a_temporary_of_its_own();
    void overlapping_saves_leave_a_whole_file();
    void typed_reads_fall_back_data();
    void typed_reads_fall_back();
    void lists_and_maps_skip_wrong_entries();
    void config_dir_per_system_data();
    void config_dir_per_system();
    void config_dir_falls_back_to_home();
};

// With no file present, load_config gives DEFAULT_CONFIG; saving it and parsing the file back must
// keep every value and the order of the 21 keys listed below.
void TestConfig::defaults_without_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    const Config cfg = load_config(path);
    QCOMPARE(cfg.size(), size_t(21));
    QCOMPARE(dump(cfg), dump(DEFAULT_CONFIG));
    QCOMPARE(cfg_string_list(cfg, "tent_names"), DEFAULT_TENT_NAMES);
    QCOMPARE(cfg_int(cfg, "heartbeat_ms"), 120000);

    save_config(cfg, path);
    // Config::parse is used directly so no mending or defaulting can hide a difference in what was
    // written.
    const Config back = Config::parse(read_file(path).toStdString());
    QCOMPARE(dump(back), dump(DEFAULT_CONFIG));
    QStringList keys;
    // Walks the object in its stored order, so the comparison below checks that save_config writes
    // keys in the order of DEFAULT_CONFIG and does not sort them.
    for (auto it = back.begin(); it != back.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    QCOMPARE(keys, (QStringList{
                       QStringLiteral("csv_path"),           QStringLiteral("app_title"),
                       QStringLiteral("tent_names"),         QStringLiteral("default_tent_index"),
                       QStringLiteral("heartbeat_ms"),       QStringLiteral("light_mode"),
                       QStringLiteral("displayed_fields"),   QStringLiteral("font_size"),
                       QStringLiteral("time_format"),        QStringLiteral("mesh_mode"),
                       QStringLiteral("mesh_station"),       QStringLiteral("mesh_channel"),
                       QStringLiteral("mesh_send_comments"), QStringLiteral("mesh_transport"),
                       QStringLiteral("mesh_port"),          QStringLiteral("mesh_bus"),
                       QStringLiteral("field_sync"),         QStringLiteral("web_enabled"),
                       QStringLiteral("web_port"),           QStringLiteral("route_log"),
                       QStringLiteral("overdue_minutes")}));
}

// A member in the file replaces its default whole: displayed_fields afterwards holds only Age,
// with no default fields merged in; unknown keys such as x_note are kept, and keys the file omits
// keep their defaults.
void TestConfig::members_replace_defaults_whole()
{
    const Config cfg = parse_config_bytes(
        R"({"displayed_fields": {"Age": false}, "font_size": 14, "x_note": [1, "two"]})");
    QCOMPARE(dump(cfg["displayed_fields"]), QByteArray(R"({"Age":false})"));
    QCOMPARE(cfg_int(cfg, "font_size"), 14);
    QCOMPARE(dump(cfg["x_note"]), QByteArray(R"([1,"two"])"));
    QCOMPARE(cfg_string(cfg, "app_title"), QStringLiteral("Tent Check-In"));
    // The 21 default keys plus x_note.
    QCOMPARE(cfg.size(), size_t(22));
}

// Rows pair file text with the five names expected after mending: a list of only generic "tent N"
// names in any case or spacing plus empty strings becomes the built-in names; one other entry
// keeps the list as written; short lists are padded from the built-in name at the same index and
// long ones cut to five; a non-text entry takes the built-in name at its index; a value that is
// not a list gives the built-in names.
void TestConfig::tent_names_mended_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    const QStringList builtin = DEFAULT_TENT_NAMES;
    QTest::newRow("short list padded from built-in names")
        << QByteArray(R"({"tent_names": ["Aid A", "Tent 2"]})")
        << QStringList{QStringLiteral("Aid A"), QStringLiteral("Tent 2"), QStringLiteral("Parkway"),
                       QStringLiteral("Info"), QStringLiteral("UCC")};
    QTest::newRow("generic names replaced")
        << QByteArray(R"({"tent_names": ["Tent 1", "", "tent2", "TENT 3", ""]})") << builtin;
    QTest::newRow("generic with inner spaces and padding")
        << QByteArray(R"({"tent_names": ["  tent  12 ", "Tent\t4"]})") << builtin;
    QTest::newRow("empty list") << QByteArray(R"({"tent_names": []})") << builtin;
    QTest::newRow("null") << QByteArray(R"({"tent_names": null})") << builtin;
    QTest::newRow("five empty entries")
        << QByteArray(R"({"tent_names": ["", "", "", "", ""]})") << builtin;
    // A single space is neither empty nor a generic name, so the whole list is kept as written,
    // empty strings included.
    QTest::newRow("entry of one space is not generic")
        << QByteArray(R"({"tent_names": ["Tent 1", "", "tent2", "TENT 3", " "]})")
        << QStringList{QStringLiteral("Tent 1"), QString(), QStringLiteral("tent2"),
                       QStringLiteral("TENT 3"), QStringLiteral(" ")};
    // Neither "Tent" without a number nor "Tent 2x" counts as generic, so the list is kept and
    // only padded.
    QTest::newRow("tent without number is not generic")
        << QByteArray(R"({"tent_names": ["Tent", "Tent 2x"]})")
        << QStringList{QStringLiteral("Tent"), QStringLiteral("Tent 2x"), QStringLiteral("Parkway"),
                       QStringLiteral("Info"), QStringLiteral("UCC")};
    QTest::newRow("seven entries cut to five")
        << QByteArray(R"({"tent_names": ["a", "b", "c", "d", "e", "f", "g"]})")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("d"), QStringLiteral("e")};
    QTest::newRow("entries kept untrimmed")
        << QByteArray(R"({"tent_names": [" A ", "B"]})")
        << QStringList{QStringLiteral(" A "), QStringLiteral("B"), QStringLiteral("Parkway"),
                       QStringLiteral("Info"), QStringLiteral("UCC")};
    // Index 1 holds 7 and index 2 null, so they take built-in names 1 and 2; "Tent 9" at index 3
    // stays because the list is not all generic.
    QTest::newRow("entry that is not text takes the built-in name")
        << QByteArray(R"({"tent_names": ["Aid", 7, null, "Tent 9"]})")
        << QStringList{QStringLiteral("Aid"), QStringLiteral("Brewery"), QStringLiteral("Parkway"),
                       QStringLiteral("Tent 9"), QStringLiteral("UCC")};
    QTest::newRow("not a list") << QByteArray(R"({"tent_names": "Finish"})") << builtin;
    QTest::newRow("a map") << QByteArray(R"({"tent_names": {"a": 1}})") << builtin;
}

void TestConfig::tent_names_mended()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);

    const Config cfg = parse_config_bytes(file);
    QCOMPARE(cfg_string_list(cfg, "tent_names"), expected);
    // The stored list itself must have five elements, not just the list the reader returns, so
    // every later reader sees the same length.
    QCOMPARE(cfg["tent_names"].size(), size_t(5));
}

// Rows give raw JSON for heartbeat_ms and the mended value: 0 stays as off, whole values from
// 60000 to 2147483647 are kept, text of digits with or without surrounding spaces is parsed,
// numeric fractions are truncated toward zero so -0.5 becomes 0, and anything else (below 60000,
// negative, beyond int range or of another type) becomes 120000.
void TestConfig::heartbeat_mended_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("0 stays off") << QByteArray("0") << 0;
    QTest::newRow("30000 too short") << QByteArray("30000") << 120000;
    QTest::newRow("1 too short") << QByteArray("1") << 120000;
    QTest::newRow("59999 too short") << QByteArray("59999") << 120000;
    QTest::newRow("60000 kept") << QByteArray("60000") << 60000;
    QTest::newRow("negative") << QByteArray("-5") << 120000;
    QTest::newRow("text of digits") << QByteArray("\"90000\"") << 90000;
    QTest::newRow("text of digits with spaces") << QByteArray("\" 90000 \"") << 90000;
    QTest::newRow("text of words") << QByteArray("\"fast\"") << 120000;
    QTest::newRow("text with a fraction") << QByteArray("\"90000.5\"") << 120000;
    QTest::newRow("fraction truncated") << QByteArray("90000.9") << 90000;
    QTest::newRow("small negative fraction truncates to off") << QByteArray("-0.5") << 0;
    QTest::newRow("boolean") << QByteArray("true") << 120000;
    QTest::newRow("null") << QByteArray("null") << 120000;
    QTest::newRow("list") << QByteArray("[90000]") << 120000;
    QTest::newRow("largest timer interval kept") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("beyond a timer's range") << QByteArray("2147483648") << 120000;
    QTest::newRow("huge integer") << QByteArray("18446744073709551615") << 120000;
    QTest::newRow("huge float") << QByteArray("1e300") << 120000;
    QTest::newRow("huge text") << QByteArray("\"99999999999999999999999\"") << 120000;
}

void TestConfig::heartbeat_mended()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);

    const Config cfg = parse_config_bytes("{\"heartbeat_ms\": " + value + "}");
    // The mended value must be stored as a JSON integer, not merely read as one, so a later save
    // writes a whole number.
    QVERIFY(cfg["heartbeat_ms"].is_number_integer());
    QCOMPARE(cfg_int(cfg, "heartbeat_ms"), expected);
}

// Each row is file content that must not be read: text cut short, top-level values that are not
// objects, bytes after the object, invalid UTF-8, an embedded NUL, a number too large for a
// double, nesting 33 and 100000 levels deep, and a well-formed object over 1 MiB.
void TestConfig::bad_files_give_defaults_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("cut off in the middle") << QByteArray(R"({"font_size": 14, "app_title": "Ai)");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("a list, not an object") << QByteArray(R"([{"font_size": 14}])");
    QTest::newRow("a bare number") << QByteArray("14");
    QTest::newRow("trailing garbage") << QByteArray(R"({"font_size": 14} x)");
    QTest::newRow("invalid utf-8 in a text") << QByteArray("{\"app_title\": \"\xFF\xFE\"}");
    // The explicit length 18 keeps the NUL and the closing brace, which the C-string constructor
    // would drop at the NUL.
    QTest::newRow("nul byte") << QByteArray("{\"font_size\": 14\0}", 18);
    QTest::newRow("number overflow") << QByteArray(R"({"font_size": 14, "web_port": 1e400})");
    QTest::newRow("nested 33 deep") << nested(33);
    QTest::newRow("nested 100000 deep") << nested(100000);
    QTest::newRow("larger than 1 MB")
        << QByteArray(R"({"font_size": 14, "pad": ")") + QByteArray(1 << 20, 'p') + "\"}";
}

void TestConfig::bad_files_give_defaults()
{
    QFETCH(QByteArray, bytes);
    // Comparing whole dumps with DEFAULT_CONFIG checks that no part of a rejected file, such as
    // font_size 14, leaks through.
    QCOMPARE(dump(parse_config_bytes(bytes)), dump(DEFAULT_CONFIG));
}

void TestConfig::nesting_at_limit_is_read()
{
    // Nesting exactly MAX_CONFIG_DEPTH levels deep, counting the outer object, must still be
    // accepted.
    const Config cfg = parse_config_bytes(nested(MAX_CONFIG_DEPTH));
    QVERIFY(cfg.contains("x_deep"));
}

void TestConfig::oversized_and_missing_files_give_defaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    QByteArray big = R"({"font_size": 14})";
    // Pads with spaces to one byte over MAX_CONFIG_BYTES while the JSON stays valid, so the
    // default font size 11 can come only from the size limit.
    big += QByteArray(MAX_CONFIG_BYTES + 1 - big.size(), ' ');
    write_file(path, big);
    QCOMPARE(cfg_int(load_config(path), "font_size"), 11);

    big.chop(1); // exactly at the limit: read
    write_file(path, big);
    QCOMPARE(cfg_int(load_config(path), "font_size"), 14);

    // A missing file and a path that names a folder both give the defaults, with no error.
    QCOMPARE(dump(load_config(dir.filePath(QStringLiteral("none.json")))), dump(DEFAULT_CONFIG));
    QCOMPARE(dump(load_config(dir.path())), dump(DEFAULT_CONFIG)); // a folder, not a file
}

// Keys are written in insertion order (b before a), indented two spaces per level, with an empty
// object as {} and no trailing newline; afterwards the folder holds only the settings file, so no
// temporary is left behind.
void TestConfig::save_writes_ascii_two_space_json()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    Config cfg = Config::object();
    cfg["b"] = 1;
    cfg["a"] = Config::array({"x", true});
    cfg["m"] = Config::object();
    save_config(cfg, path);
    QCOMPARE(read_file(path), QByteArray("{\n"
                                         "  \"b\": 1,\n"
                                         "  \"a\": [\n"
                                         "    \"x\",\n"
                                         "    true\n"
                                         "  ],\n"
                                         "  \"m\": {}\n"
                                         "}"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{CONFIG_FILE_NAME});
}

void TestConfig::save_keeps_unknown_keys_and_escapes_text()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    write_file(path,
               R"({"x_note": {"keep": [1, 2.5, null]}, "tent_names": ["Caf\u00e9", "B\u00fchl"]})");

    Config cfg = load_config(path);
    // to_json_text turns the QString into a JSON text value; U+1F3C3 lies outside the Basic
    // Multilingual Plane, so it must be written as a surrogate pair.
    cfg["mesh_station"] = to_json_text(QStringLiteral("Z\u00FCrich \U0001F3C3"));
    save_config(cfg, path);

    const QByteArray text = read_file(path);
    for (const char c : text)
        QVERIFY2(uchar(c) < 0x80, "the settings file is not pure ASCII");
    QVERIFY(text.contains(R"("Caf\u00e9")"));
    QVERIFY(text.contains(R"("Z\u00fcrich \ud83c\udfc3")"));
    // Unknown members survive a load and save, nested ones keeping two spaces per level, so the
    // numbers inside x_note sit at six spaces.
    QVERIFY(text.contains(
        "\n  \"x_note\": {\n    \"keep\": [\n      1,\n      2.5,\n      null\n    ]\n  }"));

    const Config back = load_config(path);
    // Only the first two names come from the file; the other three are padding from the built-in
    // names.
    QCOMPARE(cfg_string_list(back, "tent_names").mid(0, 2),
             (QStringList{QStringLiteral("Caf\u00E9"), QStringLiteral("B\u00FChl")}));
    QCOMPARE(cfg_string(back, "mesh_station"), QStringLiteral("Z\u00FCrich \U0001F3C3"));
    QCOMPARE(dump(back["x_note"]), QByteArray(R"({"keep":[1,2.5,null]})"));
}

void TestConfig::failed_save_keeps_old_file_data()
{
    // Rows name the step FailingOps breaks and the errno it reports there.
    QTest::addColumn<QString>("fail_at");
    QTest::addColumn<int>("error");

    QTest::newRow("temporary cannot be created") << QStringLiteral("create") << int(EACCES);
    QTest::newRow("disk full while writing") << QStringLiteral("write") << int(ENOSPC);
    QTest::newRow("rename refused") << QStringLiteral("rename") << int(EIO);
}

// Whichever step fails, save_config must throw a Failure naming the path and the system's text for
// the errno, leave the old file byte for byte, and leave no temporary in the folder.
void TestConfig::failed_save_keeps_old_file()
{
    QFETCH(QString, fail_at);
    QFETCH(int, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    write_file(path, "{\"font_size\": 14}");
    FailingOps ops;
    ops.fail_at = fail_at;
    ops.error = error;
    try {
        save_config(DEFAULT_CONFIG, path, ops);
        // Reached only if save_config returned without throwing.
        QFAIL("the save reported success");
    } catch (const Failure& f) {
        QVERIFY2(f.text().contains(path), qPrintable(f.text()));
        QVERIFY2(f.text().contains(qt_error_string(error)), qPrintable(f.text()));
    }
    QCOMPARE(read_file(path), QByteArray("{\"font_size\": 14}"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{CONFIG_FILE_NAME});

    // With the default file operations, a path whose folder does not exist must throw as well.
    QVERIFY_THROWS_EXCEPTION(
        Failure, save_config(DEFAULT_CONFIG, dir.filePath(QStringLiteral("gone/x.json"))));
}

// Each save writes a temporary file of its own, created exclusively: a file another window
// is writing beside the settings file is neither reused, truncated nor published.
void TestConfig::save_uses_a_temporary_of_its_own()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    // A ".tmp" file beside the settings file, holding half a JSON object, stands for another
    // window's unfinished write.
    const QString other = path + QStringLiteral(".tmp");
    write_file(other, "{\"half\": ");
    RecordingOps ops;
    save_config(DEFAULT_CONFIG, path, ops);

    QCOMPARE(ops.created.size(), qsizetype(1));
    // The temporary must be the settings path, a dot, 12 lowercase letters or digits, and ".tmp";
    // escaping the path keeps its dots and slashes literal in the pattern.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^%1\\.[a-z0-9]{12}\\.tmp$").arg(QRegularExpression::escape(path)))
                 .match(ops.created.first())
                 .hasMatch(),
             qPrintable(ops.created.first()));
    QVERIFY(ops.exclusive);
    // The other window's file keeps its half-written text, while the settings file holds the whole
    // default config.
    QCOMPARE(read_file(other), QByteArray("{\"half\": "));
    QCOMPARE(dump(load_config(path)), dump(DEFAULT_CONFIG));
}

// A second window saves while the first is halfway through writing: the file left behind
// is one window's settings whole, never a mixture.
void TestConfig::overlapping_saves_leave_a_whole_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CONFIG_FILE_NAME);
    Config first = DEFAULT_CONFIG;
    first["app_title"] = "First window, with a title long enough to differ in length";
    Config second = DEFAULT_CONFIG;
    second["font_size"] = 20;

    // On its first write_all call it writes the first half of the bytes, runs a complete second
    // save_config with the default file operations, then writes the rest; done limits the second
    // save to that one call.
    struct SecondSaveMidWrite : FileOps {
        const Config* second = nullptr;
        QString path;
        bool done = false;
        int write_all(int fd, const char* d, qint64 n) override
        {
            // For n = 10 the first 5 bytes go out, then the second save runs, then the last 5; for
            // an odd n the later part gets the extra byte.
            const qint64 half = n / 2;
            if (const int err = FileOps::write_all(fd, d, half))
                return err;
            if (!done) {
                done = true;
                save_config(*second, path);
            }
            return FileOps::write_all(fd, d + half, n - half);
        }
    } ops;
    ops.second = &second;
    ops.path = path;
    try {
        save_config(first, path, ops);
    } catch (const Failure& f) {
        QFAIL(qPrintable(QStringLiteral("the first save failed: ") + f.text()));
    }
    QVERIFY(ops.done);
    const QByteArray text = read_file(path);
    // With false as the third argument, parse marks bad text through is_discarded instead of
    // throwing, so a torn file fails the test with its text printed.
    const Config on_disk = Config::parse(text.toStdString(), nullptr, false);
    QVERIFY2(!on_disk.is_discarded(), text.constData());
    // The second save has finished before the first one goes on, so the first save's settings must
    // be on disk whole; the long app_title makes the two texts differ in length, so a mixture
    // would not compare equal.
    QCOMPARE(dump(on_disk), dump(first));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{CONFIG_FILE_NAME});
}

// Rows give file text, a key and the expected value, whose QVariant type picks the reader: wrong
// types, fractions and values beyond int range give the key's default, a float with no fractional
// part and a negative int are accepted, and a key with no default gives 0 or an empty string.
void TestConfig::typed_reads_fall_back_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("int") << QByteArray(R"({"font_size": 14})") << QByteArray("font_size")
                         << QVariant(14);
    QTest::newRow("int from whole float")
        << QByteArray(R"({"font_size": 14.0})") << QByteArray("font_size") << QVariant(14);
    QTest::newRow("int from fraction: default")
        << QByteArray(R"({"font_size": 14.5})") << QByteArray("font_size") << QVariant(11);
    QTest::newRow("int from text: default")
        << QByteArray(R"({"font_size": "14"})") << QByteArray("font_size") << QVariant(11);
    QTest::newRow("int from bool: default")
        << QByteArray(R"({"web_port": true})") << QByteArray("web_port") << QVariant(8000);
    QTest::newRow("int beyond range: default")
        << QByteArray(R"({"web_port": 4294967296})") << QByteArray("web_port") << QVariant(8000);
    QTest::newRow("negative int kept") << QByteArray(R"({"default_tent_index": -1})")
                                       << QByteArray("default_tent_index") << QVariant(-1);
    QTest::newRow("int from blank text: default")
        << QByteArray(R"({"mesh_channel": ""})") << QByteArray("mesh_channel") << QVariant(1);
    QTest::newRow("int without default")
        << QByteArray("{}") << QByteArray("x_count") << QVariant(0);
    QTest::newRow("bool") << QByteArray(R"({"light_mode": true})") << QByteArray("light_mode")
                          << QVariant(true);
    QTest::newRow("bool from text: default") << QByteArray(R"({"mesh_send_comments": "no"})")
                                             << QByteArray("mesh_send_comments") << QVariant(true);
    QTest::newRow("bool from number: default")
        << QByteArray(R"({"light_mode": 1})") << QByteArray("light_mode") << QVariant(false);
    QTest::newRow("text") << QByteArray(R"({"time_format": "12"})") << QByteArray("time_format")
                          << QVariant(QStringLiteral("12"));
    QTest::newRow("text from number: default")
        << QByteArray(R"({"time_format": 12})") << QByteArray("time_format")
        << QVariant(QStringLiteral("24"));
    QTest::newRow("text from null: default")
        << QByteArray(R"({"mesh_bus": null})") << QByteArray("mesh_bus")
        << QVariant(QStringLiteral("mesh_bus.log"));
    QTest::newRow("text without default")
        << QByteArray("{}") << QByteArray("mesh_channel_name") << QVariant(QString());
}

void TestConfig::typed_reads_fall_back()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, key);
    QFETCH(QVariant, expected);

    const Config cfg = parse_config_bytes(file);
    // k points into key, which lives until the end of the function, so it stays valid for every
    // reader call.
    const char* k = key.constData();
    // Int rows go to cfg_int, Bool rows to cfg_bool, and all other rows, QString here, to
    // cfg_string.
    switch (expected.typeId()) {
    case QMetaType::Int:
        QCOMPARE(cfg_int(cfg, k), expected.toInt());
        break;
    case QMetaType::Bool:
        QCOMPARE(cfg_bool(cfg, k), expected.toBool());
        break;
    default:
        QCOMPARE(cfg_string(cfg, k), expected.toString());
    }
}

// Typed list and map readers drop entries of the wrong shape and keep the rest in file order: a
// bool map keeps only boolean values, a channel list only two-element [number, text] pairs, a
// string list only text.
void TestConfig::lists_and_maps_skip_wrong_entries()
{
    const Config cfg = parse_config_bytes(R"({
        "displayed_fields": {"Age": true, "Bib": "yes", "Sex": false},
        "mesh_channel_list": [[0, "Public"], [1], ["2", "x"], [3, 4], [5, "Race"], "junk"],
        "x_list": ["a", 1, "b"]})");
    QCOMPARE(cfg_bool_map(cfg, "displayed_fields"),
             (QList<std::pair<QString, bool>>{{QStringLiteral("Age"), true},
                                              {QStringLiteral("Sex"), false}}));
    // [1] is too short, ["2", "x"] has text where the number goes and [3, 4] a number where the
    // text goes, so only channels 0 and 5 remain.
    QCOMPARE(cfg_channel_list(cfg), (QList<std::pair<int, QString>>{{0, QStringLiteral("Public")},
                                                                    {5, QStringLiteral("Race")}}));
    QCOMPARE(cfg_string_list(cfg, "x_list"),
             (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // When a member has the wrong container type, the readers return empty lists, even for
    // displayed_fields, which has a default.
    const Config odd =
        parse_config_bytes(R"({"displayed_fields": [true], "mesh_channel_list": 3})");
    QVERIFY(cfg_bool_map(odd, "displayed_fields").isEmpty());
    QVERIFY(cfg_channel_list(odd).isEmpty());
    // json() skips mending, so this config is a list, not an object; cfg_string_list then falls
    // back to the five default tent names.
    QVERIFY(cfg_string_list(json("[]"), "tent_names").size() == 5); // not a map: defaults
}

// Rows give the system, APPDATA, XDG_CONFIG_HOME and the folder expected for home /home/op:
// Windows uses APPDATA when set and home otherwise, macOS always uses Library/Application Support
// under home and ignores both variables, and other systems use XDG_CONFIG_HOME when set and
// home/.config otherwise; the application folder name is then appended.
void TestConfig::config_dir_per_system_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("appdata");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expected");

    const QString home = QStringLiteral("/home/op");
    QTest::newRow("windows with APPDATA")
        << QStringLiteral("windows") << QStringLiteral("C:/Users/op/AppData/Roaming") << QString()
        << QStringLiteral("C:/Users/op/AppData/Roaming/Vantorel");
    QTest::newRow("windows without APPDATA") << QStringLiteral("windows") << QString() << QString()
                                             << QStringLiteral("/home/op/Vantorel");
    QTest::newRow("macos") << QStringLiteral("macos") << QStringLiteral("x") << QStringLiteral("y")
                           << QStringLiteral("/home/op/Library/Application Support/Vantorel");
    QTest::newRow("other with XDG_CONFIG_HOME")
        << QStringLiteral("other") << QString() << QStringLiteral("/cfg")
        << QStringLiteral("/cfg/Vantorel");
    QTest::newRow("other without XDG_CONFIG_HOME")
        << QStringLiteral("other") << QStringLiteral("x") << QString()
        << QStringLiteral("/home/op/.config/Vantorel");
}

void TestConfig::config_dir_per_system()
{
    QFETCH(QString, system);
    QFETCH(QString, appdata);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);
    // config_dir_for takes the environment as arguments, so each system's rule is checked on any
    // host.
    QCOMPARE(config_dir_for(system, appdata, xdg, QStringLiteral("/home/op")), expected);
}

// On systems other than Windows and macOS, ensure_config_dir creates the folder under
// XDG_CONFIG_HOME; when it cannot, it returns the home folder, and default_config_path then puts
// the settings file there.
void TestConfig::config_dir_falls_back_to_home()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("the folder comes from XDG_CONFIG_HOME only on other systems");
#else
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // HOME points into the temporary folder for the whole test, so the fallback lands there; the
    // old value comes back when the object goes out of scope.
    const EnvOverride home_env("HOME", home.toUtf8());
    {
        // This override ends with its block, so the next one starts from the environment as it was
        // before.
        const EnvOverride xdg("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("cfg")).toUtf8());
        QCOMPARE(ensure_config_dir(), dir.filePath(QStringLiteral("cfg/Vantorel")));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("cfg/Vantorel"))).isDir());
        QCOMPARE(default_config_path(),
                 dir.filePath(QStringLiteral("cfg/Vantorel/vantorel_config.json")));
    }
    // A plain file where a parent folder should be: not even root can create it.
    write_file(dir.filePath(QStringLiteral("blocker")), "x");
    const EnvOverride xdg("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("blocker/cfg")).toUtf8());
    // mkpath cannot succeed because "blocker" is a file, so the home folder is returned.
    QCOMPARE(ensure_config_dir(), QDir::homePath());
    // QDir::homePath follows HOME on these systems, which confirms that the override took effect.
    QCOMPARE(QDir::homePath(), home);
    QCOMPARE(default_config_path(), home + QStringLiteral("/vantorel_config.json"));
#endif
}

// Runs the tests under a core application, with no GUI created.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
