// The simulated radio against independent MeshCore implementations: runs the node checks in
// tests/mesh_sync/oracle (meshcore.js as the app, meshcore-decoder on the air packets).
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestSimRadioOracle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void meshcore_js_and_decoder_agree();
};

void TestSimRadioOracle::meshcore_js_and_decoder_agree()
{
    // VANTOREL_SOURCE overrides the source root; by default it is the parent of this test's source
    // directory.
    const QString oracle_dir =
        QDir(qEnvironmentVariable("VANTOREL_SOURCE", QStringLiteral(QT_TESTCASE_SOURCEDIR "/..")))
            .filePath(u"tests/mesh_sync/oracle"_s);
    // Must name the build directory that holds vantorel-simradio. If it is unset the path is empty
    // and the check below fails.
    const QString bin = qEnvironmentVariable("VANTOREL_BIN");
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    // A missing node or missing npm packages skip the test, but a missing simradio binary fails
    // it.
    if (node.isEmpty())
        QSKIP("node is not on PATH");
    for (const QString& package :
         {u"@liamcottle/meshcore.js"_s, u"@michaelhart/meshcore-decoder"_s}) {
        if (!QFileInfo::exists(oracle_dir + u"/node_modules/"_s + package + u"/package.json"_s))
            QSKIP("tests/mesh_sync/oracle/node_modules is missing (run npm ci --ignore-scripts "
                  "in tests/mesh_sync/oracle)");
    }
    QVERIFY2(QFileInfo::exists(bin + u"/vantorel-simradio"_s),
             "VANTOREL_BIN holds no vantorel-simradio (build that target)");

    QProcess run;
    run.setWorkingDirectory(oracle_dir);
    // Merging the channels keeps stdout and stderr in one ordered log.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(node, {u"--test"_s, u"--test-reporter=spec"_s, u"sim_radio.test.mjs"_s});
    QVERIFY2(run.waitForStarted(30000), qPrintable(run.errorString()));
    // Allows up to five minutes. The output is logged even when the run times out, before the
    // process is killed.
    const bool finished = run.waitForFinished(300000);
    const QString output = QString::fromUtf8(run.readAll());
    qInfo().noquote() << output;
    if (!finished)
        run.kill();
    QVERIFY2(finished, "the oracle checks did not finish");
    // Passing needs both a normal exit and exit code 0.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSimRadioOracle)
#include "test_sim_radio_oracle.moc"
