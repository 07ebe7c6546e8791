/*
 * Tests the overwrite question, its size and date lines, where Enter and the focus land in
 * overwrite questions and message boxes, how wide a message box is next to its caption, and file
 * icons. RecordOfSize and FileTimeOfUtc build the records the dialog is given, and InJapanTime
 * fixes the local time zone, so date lines come out the same on any machine. Modal dialogs are
 * answered by a callback handed to testing_support::WhenModal. That call is made before Ask or
 * ShowMessageBox, because those calls block until the dialog is answered.
 */
#include "ui/overwrite_dialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/file_icons.h"
#include "ui/message_box.h"
#include "ui/qt_translations.h"

namespace qxv::ui {
namespace {

using container::FileAttributeRecord;

FileAttributeRecord RecordOfSize(uint64_t size, platform::FileTime lastWrite = {})
{
    // The 64-bit size is split into two 32-bit halves. For example, 5ull << 30 = 5368709120 gives
    // sizeHigh 1 and sizeLow 1073741824.
    FileAttributeRecord record;
    record.sizeHigh = static_cast<uint32_t>(size >> 32);
    record.sizeLow = static_cast<uint32_t>(size);
    record.lastWriteTime = lastWrite;
    return record;
}

platform::FileTime FileTimeOfUtc(int year, int month, int day, int hour, int minute, int second)
{
    // timegm reads the fields as UTC whatever TZ says, so these instants do not move under
    // InJapanTime. tm_year counts from 1900 and tm_mon from 0.
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return platform::FileTimeFromTimespec({timegm(&utc), 0});
}

QString Label(QWidget& dialog, const char* name)
{
    // The named label must exist, because findChild's result is dereferenced here.
    return dialog.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Runs the test body in a time zone nine hours east of UTC.
class InJapanTime {
public:
    InJapanTime()
    {
        // The old value is copied before setenv can replace the string that getenv pointed at.
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        // In POSIX TZ syntax the offset is west of UTC, so "-9" means nine hours ahead. tzset
        // makes the C library read TZ again at once.
        setenv("TZ", "JST-9", 1);
        tzset();
    }
    ~InJapanTime()
    {
        // The old zone is restored, or TZ is removed if it was unset, so later tests see the zone
        // they started with.
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells an unset TZ apart from one set to an empty string.
    bool had_ = false;
    std::string old_;
};

TEST(OverwriteDialog, SizeLinesShiftThenDivide)
{
    // The bytes are shifted down ten bits into KB, and that figure is divided by 1024 and rounded
    // to one decimal. For example, 1073741823 >> 10 = 1048575, and 1048575 / 1024 = 1023.999,
    // which rounds to "1024.0MB". Likewise (5 << 30) + 51 MiB gives 5.0498 GB, shown as "5.0GB",
    // while 52 MiB gives 5.0508 GB, shown as "5.1GB".
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0バイト"},
        {1023, "1023バイト"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {1073741823, "1024.0MB"},  // the low ten bits are dropped before dividing
        {1073741824, "1.0GB"},
        {5ull << 30, "5.0GB"},
        {(5ull << 30) + (1ull << 20) * 51, "5.0GB"},
        {(5ull << 30) + (1ull << 20) * 52, "5.1GB"},
    };
    for (const auto& [size, line] : cases) EXPECT_EQ(SizeLine(size), QString::fromUtf8(line)) << size;
}

TEST(OverwriteDialog, DateLineIsLocalTimeZeroPadded)
{
    // DateLine prints local time, so the zone must be fixed before any date is formatted.
    InJapanTime japan;
    // 20:06:07 UTC on 3 March is 05:06:07 on 4 March in Japan.
    EXPECT_EQ(DateLine(FileTimeOfUtc(2021, 3, 3, 20, 6, 7)), QStringLiteral("更新日時: 2021年03月04日、05:06:07"));
    // 14:59:59 UTC plus nine hours is 23:59:59 on the same day, so the year does not roll over.
    EXPECT_EQ(DateLine(FileTimeOfUtc(1999, 12, 31, 14, 59, 59)), QStringLiteral("更新日時: 1999年12月31日、23:59:59"));
}

TEST(OverwriteDialog, ShowsThePathTheFreshExistingRecordAndTheIncomingOneAsItCame)
{
    InJapanTime japan;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("報告.txt"));
    // Ten bytes are written here, and the dialog is expected to report them instead of the 999 in
    // the record it is given.
    testing_support::WriteFile(path, "0123456789");
    const platform::FileTime written = FileTimeOfUtc(2020, 1, 2, 3, 4, 5);
    const timespec times[2] = {platform::TimespecFromFileTime(written), platform::TimespecFromFileTime(written)};
    // The access and modification times are both set to 03:04:05 UTC, which is 12:04:05 in Japan.
    // A flags value of 0 follows symlinks.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    // The question's own record of the existing file is stale: the disk wins.
    OverwriteDialog dialog(ToU16(path), RecordOfSize(999), RecordOfSize(2048, FileTimeOfUtc(2022, 5, 6, 7, 8, 9)));
    EXPECT_EQ(Label(dialog, "text1038"), QStringLiteral("既に’") + path + QStringLiteral("’ファイルが存在します。"));
    // Size and time come from the file on disk, not from RecordOfSize(999).
    EXPECT_EQ(Label(dialog, "text1041"), QStringLiteral("10バイト\n更新日時: 2020年01月02日、12:04:05"));
    // The incoming record is shown as given: 2048 bytes becomes "2.0KB", and 07:08:09 UTC becomes
    // 16:08:09.
    EXPECT_EQ(Label(dialog, "text1042"), QStringLiteral("2.0KB\n更新日時: 2022年05月06日、16:08:09"));
    for (const char* icon : {"icon1037", "icon1039", "icon1040"})
        EXPECT_FALSE(dialog.findChild<QLabel*>(QString::fromLatin1(icon))->pixmap().isNull()) << icon;

    // Gone by the time it is asked: the question's record stands.
    const std::string narrowGone = platform::Cp932FromUtf16(ToU16(folder.filePath(QStringLiteral("無い.txt")))).bytes;
    OverwriteDialog gone(narrowGone, RecordOfSize(999, written), RecordOfSize(1));
    // The file does not exist, so the given record's 999 bytes and its time are shown.
    EXPECT_EQ(Label(gone, "text1041"), QStringLiteral("999バイト\n更新日時: 2020年01月02日、12:04:05"));
    // The narrow path is turned back into text, so the file name appears in the question.
    EXPECT_TRUE(Label(gone, "text1038").contains(QStringLiteral("無い.txt")));
}

// A folder where the item goes, or a folder coming: said so, with no size,
// and the whole question is there for a screen reader to speak.
TEST(OverwriteDialog, AFolderIsCalledAFolderAndShowsNoSize)
{
    InJapanTime japan;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("写真"));
    ASSERT_TRUE(QDir().mkdir(path));
    FileAttributeRecord incoming = RecordOfSize(0, FileTimeOfUtc(2022, 5, 6, 7, 8, 9));
    // Only the directory attribute marks the incoming item as a folder. Its size of 0 must then
    // not appear.
    incoming.attributes = platform::kFileAttributeDirectory;
    // The existing record is empty, so the folder wording has to come from the folder on disk.
    OverwriteDialog dialog(ToU16(path), FileAttributeRecord{}, incoming);
    EXPECT_EQ(Label(dialog, "text1038"), QStringLiteral("既に’") + path + QStringLiteral("’フォルダが存在します。"));
    EXPECT_FALSE(Label(dialog, "text1041").contains(QStringLiteral("バイト")));
    // A folder's line carries the date alone, with no size line above it.
    EXPECT_EQ(Label(dialog, "text1042"), QStringLiteral("更新日時: 2022年05月06日、16:08:09"));
    for (const char* text : {"現在のフォルダ", "に次の新しいフォルダを上書きしますか？", "更新日時: 2022年05月06日"}) {
        // The description holds both items' lines and the question, so a screen reader speaks all
        // of it.
        EXPECT_TRUE(dialog.accessibleDescription().contains(QString::fromUtf8(text))) << text;
    }

    // A file coming where a file stands keeps the file wording.
    const QString file = folder.filePath(QStringLiteral("a.txt"));
    testing_support::WriteFile(file, "x");
    // With an empty record but a plain file on disk, the file wording is kept for both sides.
    OverwriteDialog plain(ToU16(file), FileAttributeRecord{}, RecordOfSize(1));
    EXPECT_TRUE(plain.accessibleDescription().contains(QStringLiteral("現在のファイル")));
    EXPECT_TRUE(plain.accessibleDescription().contains(QStringLiteral("新しいファイル")));
}

TEST(OverwriteDialog, ButtonsAnswerOneToFourAndCancelMinusOne)
{
    // Each button's object name is paired with the value Ask returns when that button is clicked.
    const std::pair<const char*, int> cases[] = {
        {"button6", 1}, {"button1036", 2}, {"button7", 3}, {"button1048", 4}, {"button2", -1},
    };
    const std::pair<const char*, const char*> texts[] = {
        {"button6", "はい(&Y)"},          {"button7", "いいえ(&N)"}, {"button1036", "全てはい(&A)"},
        {"button1048", "全ていいえ(&O)"}, {"button2", "キャンセル"},
    };
    for (const auto& [name, answer] : cases) {
        // A fresh dialog is made for each case, because an answered dialog is closed. A missing
        // path is enough to build one.
        OverwriteDialog dialog(std::u16string(u"/nonexistent/a.txt"), {}, {});
        for (const auto& [button, text] : texts)
            EXPECT_EQ(dialog.findChild<QPushButton*>(button)->text(), QString::fromUtf8(text));
        testing_support::WhenModal<OverwriteDialog>(
            [name = name](OverwriteDialog& shown) { shown.findChild<QPushButton*>(name)->click(); });
        EXPECT_EQ(dialog.Ask(), answer) << name;
    }
    // Any result outside 1 to 4 maps to -1, the same answer as Cancel.
    for (int result : {0, 5, -1}) EXPECT_EQ(OverwriteDialog::AnswerFor(result), -1) << result;
}

// A password typed ahead with Enter lands in whatever question comes up
// first: every question that replaces something keeps it on Enter, and the
// focus is on No.
TEST(OverwriteQuestions, EnterAnswersNoAndTheFocusIsNeverOnADestructiveButton)
{
    // Where the keys go once the question is the active window: activation
    // comes from the platform, a moment after the question is shown.
    const auto keyTarget = [](QWidget& question) -> QWidget* {
        (void)QTest::qWaitForWindowActive(&question);
        // The application's focus widget is preferred. The question's own focus widget comes next,
        // and the question itself comes last, so keys always have a target even when activation
        // never arrives.
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) focus = question.focusWidget();
        return focus != nullptr ? focus : &question;
    };
    const auto buttonText = [](QWidget* widget) {
        const auto* button = qobject_cast<QPushButton*>(widget);
        // The object name is kept together with the text, so the check proves which button held
        // the focus and not just its caption.
        return button == nullptr ? QString() : widget->objectName() + u':' + button->text();
    };
    QString focused;
    testing_support::WhenModal<OverwriteDialog>([&](OverwriteDialog& shown) {
        QWidget* target = keyTarget(shown);
        focused = buttonText(target);
        // The typed-ahead password goes to whatever holds the focus. The target is then looked up
        // again for Enter, in case typing moved the focus.
        QTest::keyClicks(target, QStringLiteral("secret"));
        QTest::keyClick(keyTarget(shown), Qt::Key_Return);
    });
    OverwriteDialog dialog(std::u16string(u"/nonexistent/a.txt"), {}, {});
    EXPECT_EQ(dialog.Ask(), container::kOverwriteNo);
    EXPECT_EQ(focused, QStringLiteral("button7:いいえ(&N)"));

    focused.clear();
    testing_support::WhenModal<QMessageBox>([&](QMessageBox& shown) {
        QWidget* target = keyTarget(shown);
        const auto* button = qobject_cast<QPushButton*>(target);
        focused = button == nullptr ? QString() : button->text();
        QTest::keyClick(target, Qt::Key_Return);
    });
    // For a Yes/No box, Enter must give No.
    EXPECT_EQ(ShowMessageBox(nullptr, QStringLiteral("replace?"), QMessageBox::Warning, BoxButtons::YesNo),
              BoxAnswer::No);
    EXPECT_EQ(focused, QStringLiteral("いいえ(&N)"));
}

// A box with a one-word message is still wide enough for its caption, in a
// window manager's larger bold title font, beside the title bar's buttons.
TEST(MessageBoxes, TheCaptionIsNeverCut)
{
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Japanese, QLocale::Japan)}) {
        InstallTextCatalogue(locale);
        int width = 0;
        int needed = 0;
        testing_support::WhenModal<QMessageBox>([&](QMessageBox& shown) {
            width = shown.width();
            // The width the title bar needs for this caption, as computed by TitleBarWidth.
            needed = TitleBarWidth(shown.windowTitle(), shown.font());
            EXPECT_EQ(shown.windowTitle(), Caption());
            QTest::keyClick(&shown, Qt::Key_Return);
        });
        // A one-word message keeps the box as narrow as it can be, so only the caption can set its
        // width.
        ShowMessageBox(nullptr, QStringLiteral("OK"));
        QFont bold = QApplication::font();
        bold.setBold(true);
        // TitleBarWidth must leave at least 100 pixels beyond the caption drawn in bold, for the
        // title bar's buttons.
        EXPECT_GE(needed, QFontMetrics(bold).horizontalAdvance(Caption()) + 100) << "room for the buttons too";
        EXPECT_GE(width, needed) << Caption().toStdString();
    }
}

TEST(FileIcons, EveryPathGetsAnIconAndALinkShowsItsTarget)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    testing_support::WriteFile(picture, "x");
    // A dot in a folder name must not be read as a file extension.
    QDir(folder.path()).mkdir(QStringLiteral("dotted.dir"));
    const QString link = folder.filePath(QStringLiteral("shortcut"));
    // The symlink points at the picture. The second link points at a file that does not exist.
    ASSERT_TRUE(QFile::link(picture, link));
    ASSERT_TRUE(
        QFile::link(folder.filePath(QStringLiteral("missing.png")), folder.filePath(QStringLiteral("dangling"))));

    for (const QString& path :
         {picture, link, folder.filePath(QStringLiteral("dangling")), folder.filePath(QStringLiteral("dotted.dir")),
          folder.filePath(QStringLiteral("dotted.dir/noextension")), QStringLiteral("/no/such.xyz"), QString()}) {
        EXPECT_FALSE(FileIcon(ToU16(path)).isNull()) << path.toStdString();
    }
    EXPECT_FALSE(FileIcon(std::string("\x81\x81\xff.txt")).isNull());  // not 932: shown as is, still an icon

    // With an icon theme the type shows: a link as its target, never as its own name.
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QString pictureIcon = FileIcon(ToU16(picture)).name();
    const QString linkIcon = FileIcon(ToU16(link)).name();
    const QString unknownIcon = FileIcon(ToU16(folder.filePath(QStringLiteral("dangling")))).name();
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);
    // An empty name means the theme gave no named icon, so there is nothing to compare.
    if (pictureIcon.isEmpty()) GTEST_SKIP() << "no Adwaita icon theme installed";
    EXPECT_EQ(linkIcon, pictureIcon);
    // A dangling link has no target type, so it must not borrow the picture's icon.
    EXPECT_NE(unknownIcon, pictureIcon);
}

}  // namespace
}  // namespace qxv::ui
