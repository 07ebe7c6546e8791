/*
 * Runs the encrypt and decrypt progress dialogs against real jobs built by the app job builders,
 * each shown modally until it closes by itself. The fixture gives every test a source and an
 * output temporary directory, plus a message box script whose Texts and Shown the tests check for
 * the messages the dialogs raised. Small helpers turn QStrings into wide or CP932 paths and pair
 * each job with the current or the legacy format. Tests then interfere mid-run by pressing Escape
 * or Cancel, or by answering the overwrite question through WhenModal.
 */
#include "ui/progress_dialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/file_error_message.h"
#include "app/job_builders.h"
#include "app/message_texts.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/overwrite_dialog.h"

namespace qxv::ui {
namespace {

using testing_support::ReadFile;
using testing_support::WhenModal;
using testing_support::WriteFile;

// The one message every cancelled job below is expected to raise, whether the cancel came from
// Escape, the Cancel button or the overwrite question.
const QString k136 = QStringLiteral("作業を中断しました。");
// Wide jobs take this password; narrow jobs pass the same characters as the literal "pw".
const std::u16string kPassword = u"pw";

std::u16string U(const QString& text) { return ToU16(text); }
// Gives the CP932 bytes that narrow jobs for the legacy format are built from.
std::string N(const QString& text) { return platform::Cp932FromUtf16(ToU16(text)).bytes; }

// Each helper ties the string width to a format: wide strings go with the current format and CP932
// strings with the legacy one, so a job never reaches a format of the other width.
app::ProgressJob Wide(app::JobString<std::u16string> job) { return {formats::CurrentFormat(), std::move(job)}; }
app::ProgressJob Narrow(app::JobString<std::string> job) { return {formats::LegacyFormat(), std::move(job)}; }

app::ProgressJob EncryptJob(const QString& container, const QStringList& inputs, bool legacy = false)
{
    // A legacy job converts the container and every input to CP932 one by one, keeping the inputs
    // in their order.
    if (legacy) {
        std::vector<std::string> narrow;
        for (const QString& input : inputs) narrow.push_back(N(input));
        return Narrow(app::BuildEncryptJob<std::string>(N(container), narrow, "pw", ""));
    }
    std::vector<std::u16string> wide;
    for (const QString& input : inputs) wide.push_back(U(input));
    return Wide(app::BuildEncryptJob<std::u16string>(U(container), wide, kPassword, u""));
}

// confirmOverwrite decides whether a file already at the output path raises the overwrite
// question; the three later flags stay false in every test here.
app::ProgressJob DecryptJob(const QString& container, const QString& output, bool confirmOverwrite = false,
                            bool legacy = false)
{
    if (legacy)
        return Narrow(
            app::BuildDecryptJob<std::string>(N(container), "pw", N(output), confirmOverwrite, false, false, false));
    return Wide(app::BuildDecryptJob<std::u16string>(U(container), kPassword, U(output), confirmOverwrite, false, false,
                                                     false));
}

// Shows the dialog modally as the program does; it must close by itself.
void RunToEnd(ProgressDialog& dialog)
{
    // If the watchdog fires after 30 s, done(Rejected) makes exec return, so a dialog that never
    // closes fails both expectations instead of hanging the run.
    bool overdue = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        overdue = true;
        dialog.done(QDialog::Rejected);
    });
    watchdog.start(30000);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_FALSE(overdue) << "the dialog did not close when the job ended";
}

class ProgressDialogTest : public testing::Test {
protected:
    QString In(const QString& name) const { return source_.filePath(name); }
    QString Out(const QString& name) const { return output_.filePath(name); }

    // Both directories and everything written into them go away with the fixture.
    QTemporaryDir source_;
    QTemporaryDir output_;
    // Tests that loop call Clear on it first, so each pass checks only its own messages.
    MessageBoxScript script_;
};

TEST_F(ProgressDialogTest, SmallAndEmptyFilesEndWithBothBarsFullBothWays)
{
    WriteFile(In("ten.txt"), "0123456789");
    WriteFile(In("empty.txt"), "");
    // The empty file checks that a zero-byte total still ends at 100 on both bars rather than
    // stuck at 0.
    for (const QString& name : {QStringLiteral("ten.txt"), QStringLiteral("empty.txt")}) {
        const QString container = Out(name + ".lock");
        EncryptProgressDialog encrypt(EncryptJob(container, {In(name)}));
        RunToEnd(encrypt);
        EXPECT_EQ(encrypt.UpperBar()->value(), 100) << name.toStdString();
        EXPECT_EQ(encrypt.LowerBar()->value(), 100) << name.toStdString();
        EXPECT_EQ(encrypt.UpperLabel()->text(), container);
        EXPECT_TRUE(QFile::exists(container));
        // The title carries the percent for the task bar; the line under the bars the byte counts.
        EXPECT_TRUE(encrypt.windowTitle().startsWith(QStringLiteral("100% - "))) << encrypt.windowTitle().toStdString();
        EXPECT_TRUE(encrypt.FiguresLabel()->text().startsWith(QStringLiteral("100% ・ ")))
            << encrypt.FiguresLabel()->text().toStdString();

        // A fresh directory for each pass, so the restored file is never asked to overwrite
        // anything.
        QTemporaryDir restored;
        DecryptProgressDialog decrypt(DecryptJob(container, restored.path()));
        RunToEnd(decrypt);
        EXPECT_EQ(decrypt.UpperBar()->value(), 100) << name.toStdString();
        EXPECT_EQ(decrypt.LowerBar()->value(), 100) << name.toStdString();
        EXPECT_EQ(decrypt.LowerLabel()->text(), name);
        // The figures line repeats the size on both sides, done over total: "10 B / 10 B" for
        // ten.txt and "0 B / 0 B" for the empty file.
        const QString size = name == QStringLiteral("ten.txt") ? QStringLiteral("10 B") : QStringLiteral("0 B");
        EXPECT_TRUE(decrypt.FiguresLabel()->text().startsWith(QStringLiteral("100% ・ %1 / %1").arg(size)))
            << decrypt.FiguresLabel()->text().toStdString();
        EXPECT_EQ(ReadFile(restored.filePath(name)), ReadFile(In(name)));
    }
    // A run that succeeds raises no message box at all.
    EXPECT_TRUE(script_.Texts().empty());
}

// Escape is obeyed at once, not at the job's next progress message, which a
// throttle holds back for up to a second. Cancelled as the first file starts,
// a job of 4 GiB (a hole, so nothing is read from the disk) must end well
// within half a second at every format; it ended after more than one.
TEST_F(ProgressDialogTest, EscapeStopsALargeJobAtOnceAndTheTitleCarriesThePercent)
{
    const QString big = In(QStringLiteral("big.bin"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4 << 30 is 4,294,967,296 bytes; the shift is done in qint64 because it would overflow a
        // 32-bit int.
        ASSERT_TRUE(file.resize(qint64{4} << 30));
    }
    for (const formats::FormatDescription* format : formats::Formats()) {
        SCOPED_TRACE(std::string(format->name));
        script_.Clear();
        const QString container = Out(QStringLiteral("big.lock"));
        app::EncryptJobParameters parameters = app::FormatJobParameters(*format);
        // Formats with a key derivation cost run at their minimum memory and passes, so the
        // half-second limit measures the stop and not the derivation.
        if (format->kdfCost) {
            parameters.kdfMemoryMiB = format->kdfCost->minimumMemoryMiB;
            parameters.kdfPasses = format->kdfCost->minimumPasses;
        }
        // Formats of CP932 width get narrow strings; the others get wide ones.
        app::ProgressJob job = format->Width() == formats::TextWidth::kCodePage932
                                   ? app::ProgressJob(*format, app::BuildEncryptJob<std::string>(N(container), {N(big)},
                                                                                                 "pw", "", parameters))
                                   : app::ProgressJob(*format, app::BuildEncryptJob<std::u16string>(
                                                                   U(container), {U(big)}, kPassword, u"", parameters));
        EncryptProgressDialog dialog(std::move(job));
        QElapsedTimer sinceEscape;
        QString titleAtEscape;
        QTimer poll;
        // Checked every millisecond: once the figures line is first filled, the title is kept and
        // Escape is pressed; the valid timer then stops any further press.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sinceEscape.isValid() || dialog.FiguresLabel()->text().isEmpty()) return;
            titleAtEscape = dialog.windowTitle();
            QTest::keyClick(&dialog, Qt::Key_Escape);
            sinceEscape.start();
        });
        poll.start(1);
        RunToEnd(dialog);
        ASSERT_TRUE(sinceEscape.isValid());
        // Measured after exec returns, so it spans the Escape press, the cancel message and the
        // dialog closing.
        const qint64 ms = sinceEscape.elapsed();
        std::printf("%s: the job ended %lld ms after Escape\n", std::string(format->name).c_str(),
                    static_cast<long long>(ms));
        EXPECT_LT(ms, 500);
        EXPECT_TRUE(titleAtEscape.contains(QStringLiteral("% - "))) << titleAtEscape.toStdString();
        EXPECT_EQ(script_.Texts(), std::vector<QString>{k136});
        // A cancelled encryption leaves no container behind under the given name.
        EXPECT_FALSE(QFile::exists(container));
    }
}

// Cancel reaches the job at its first notification; the container is
// written under another name, so nothing appears and nothing in the way is
// touched.
TEST_F(ProgressDialogTest, CancelShows136OnceAndLeavesNoContainer)
{
    // Twenty files of 1000 bytes each; the whole source directory is passed as one input.
    for (int i = 0; i < 20; ++i) WriteFile(In(QStringLiteral("f%1.txt").arg(i)), QByteArray(1000, 'x'));
    for (bool existing : {false, true}) {
        script_.Clear();
        const QString container = Out(QStringLiteral("data.lock"));
        // In the second pass a file already holds the container's name, to show that cancelling
        // leaves it untouched.
        if (existing) WriteFile(container, "already here");
        EncryptProgressDialog dialog(EncryptJob(container, {source_.path()}));
        // The click is queued with a zero delay, so it runs once exec has started its event loop.
        QTimer::singleShot(0, dialog.CancelButton(), &QPushButton::click);
        RunToEnd(dialog);
        EXPECT_TRUE(dialog.CancelRequested());
        EXPECT_EQ(script_.Texts(), std::vector<QString>{k136});
        // Asked for by the user: it informs, it is no error.
        EXPECT_EQ(script_.Shown()[0].icon, QMessageBox::Information);
        // The listing is empty, or holds only the file that was there before, so no part-written
        // file remains under any name.
        EXPECT_EQ(QDir(output_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  existing ? QStringList{QStringLiteral("data.lock")} : QStringList{});
        if (existing) {
            EXPECT_EQ(ReadFile(container), QByteArray("already here"));
        }
    }
}

// Cancel in the overwrite question stops the whole job; what was written
// before stays, and the file in the way is untouched.
TEST_F(ProgressDialogTest, OverwriteCancelStopsTheJobAndKeepsWrittenFiles)
{
    WriteFile(In("a.txt"), "new a");
    WriteFile(In("b.txt"), "new b");
    WriteFile(In("c.txt"), "new c");
    const QString container = Out("abc.lock");
    EncryptProgressDialog encrypt(EncryptJob(container, {In("a.txt"), In("b.txt"), In("c.txt")}));
    RunToEnd(encrypt);

    QTemporaryDir restored;
    // Only b.txt is in the way, so the job asks exactly once, after a.txt is written and before
    // c.txt.
    WriteFile(restored.filePath("b.txt"), "old b");
    int questions = 0;
    auto seen = WhenModal<OverwriteDialog>([&](OverwriteDialog& dialog) {
        ++questions;
        // Clicking this button must cancel the job, as the expectations below show: the cancel
        // message appears and c.txt is never written.
        dialog.findChild<QPushButton*>("button2")->click();
    });
    DecryptProgressDialog decrypt(DecryptJob(container, restored.path(), true));
    RunToEnd(decrypt);
    EXPECT_TRUE(*seen);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(script_.Texts(), std::vector<QString>{k136});
    EXPECT_EQ(ReadFile(restored.filePath("a.txt")), QByteArray("new a"));
    EXPECT_EQ(ReadFile(restored.filePath("b.txt")), QByteArray("old b"));
    EXPECT_FALSE(QFile::exists(restored.filePath("c.txt")));

    // Yes to all overwrites a.txt and every later one without asking again.
    script_.Clear();
    questions = 0;
    // a.txt and b.txt are both in the way on this second run; a.txt is asked about first, and the
    // answer then covers b.txt.
    seen = WhenModal<OverwriteDialog>([&](OverwriteDialog& dialog) {
        ++questions;
        dialog.findChild<QPushButton*>("button1036")->click();
    });
    DecryptProgressDialog again(DecryptJob(container, restored.path(), true));
    RunToEnd(again);
    EXPECT_TRUE(*seen);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(script_.Texts().empty());
    EXPECT_EQ(ReadFile(restored.filePath("b.txt")), QByteArray("new b"));
    EXPECT_EQ(ReadFile(restored.filePath("c.txt")), QByteArray("new c"));
}

// A failure reaches the user as one message box over the dialog, with the
// error icon.
TEST_F(ProgressDialogTest, AFailureIsShownOnceAndTheDialogCloses)
{
    WriteFile(In("a.txt"), "a");
    QTemporaryDir restored;
    // A plain text file given as the container makes decryption fail.
    DecryptProgressDialog dialog(DecryptJob(In("a.txt"), restored.path()));
    RunToEnd(dialog);
    EXPECT_EQ(script_.Texts(), std::vector<QString>{QStringLiteral("復号化に失敗しました。")});
    ASSERT_EQ(script_.Shown().size(), 1u);
    EXPECT_EQ(script_.Shown()[0].icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace qxv::ui
