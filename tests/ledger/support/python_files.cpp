/*
 * Runs the python script into a temporary folder and returns the bytes it wrote, read before the
 * folder is deleted on return.
 */
#include "python_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

std::string chartFileFromPython(const QStringList& args) {
    QTemporaryDir dir;
    const QString out = dir.filePath("chart.txt");
    QStringList full{QString(ORVEX_SOURCE_DIR) + "/tests/ledger/tools/chart_files.py", args.value(0)};
    if (args.value(0) == "export") {
        // The output path follows the command here: {"export", X} runs as export OUT X, whereas
        // {"variant", X} runs as variant X OUT.
        full << out << args.mid(1);
    } else {
        full << args.mid(1) << out;
    }
    QProcess p;
    p.start(QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", full);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no file from python";
        return {};
    }
    return f.readAll().toStdString();
}
