// The built program itself, for what it decides before any window.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace qxv::ui {
namespace {

// An option of the "--" form that the program does not know is a mistake to
// report, never a path to encrypt or a reason to open the settings.
TEST(ProgramStart, AnUnknownLongOptionIsAUsageError)
{
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--bogus")}, QStringList{QStringLiteral("a.txt"), QStringLiteral("--bogus")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess program;
        program.start(QStringLiteral(QXV_PROGRAM), arguments);
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        EXPECT_TRUE(ended) << "it opened a window instead";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 2);
        const QString error = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(error.contains(QStringLiteral("--bogus"))) << error.toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
}  // namespace qxv::ui
