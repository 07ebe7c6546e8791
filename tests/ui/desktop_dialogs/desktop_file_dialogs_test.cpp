// The program under a platform theme that offers the desktop's own file
// dialog (a stand-in, fake_desktop_theme.cpp): the program shows that dialog,
// not Qt's, and as it has closed before the program may ask anything, the
// folder and overwrite checks come after it, and a No opens it again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/folder_picker.h"
#include "ui/message_box.h"
#include "ui/save_dialog.h"

namespace qxv::ui {
namespace {

void Answer(const QStringList& answers)
{
    qApp->setProperty("desktopDialogAnswers", answers);
    qApp->setProperty("desktopDialogStarts", QStringList());
}

QStringList Starts() { return qApp->property("desktopDialogStarts").toStringList(); }

class DesktopFileDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        QFile existing(Path("old.lock"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old");
    }
    QString Path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }

    QTemporaryDir folder_;
    MessageBoxScript script_;
};

TEST_F(DesktopFileDialogs, TheDesktopsDialogStandsInForQts)
{
    ContainerSaveDialog save(ToU16(Path("x.lock")));
    EXPECT_FALSE(IsQtFileDialog(save));

    Answer({Path("new.lock")});
    EXPECT_EQ(AskContainerSavePath(ToU16(Path("report.lock"))), ToU16(Path("new.lock")));
    EXPECT_EQ(Starts(), QStringList{Path("report.lock")});  // beside the item, its name filled in
    EXPECT_TRUE(script_.Shown().empty());

    Answer({QString()});
    EXPECT_EQ(AskContainerSavePath(ToU16(Path("report.lock"))), std::nullopt);

    QDir(folder_.path()).mkdir(QStringLiteral("out"));
    Answer({Path("out")});
    EXPECT_EQ(PickFolder(nullptr), Path("out"));
}

TEST_F(DesktopFileDialogs, AfterItClosesAnExistingFileIsAskedAboutAndNoOpensItAgain)
{
    Answer({Path("old.lock"), Path("other.lock")});
    EXPECT_EQ(AskContainerSavePath(ToU16(Path("report.lock"))), ToU16(Path("other.lock")));
    ASSERT_EQ(script_.Shown().size(), 1u);
    EXPECT_EQ(script_.Shown()[0].buttons, BoxButtons::YesNo);
    EXPECT_TRUE(script_.Shown()[0].text.contains(Path("old.lock")));
    EXPECT_EQ(Starts(), (QStringList{Path("report.lock"), Path("old.lock")}));  // again where the user was

    script_.Clear();
    script_.QueueAnswer(BoxAnswer::Yes);
    Answer({Path("old.lock")});
    EXPECT_EQ(AskContainerSavePath(ToU16(Path("report.lock"))), ToU16(Path("old.lock")));
    EXPECT_EQ(script_.Shown().size(), 1u);
    EXPECT_EQ(Starts().size(), 1);

    // A folder that is not there is refused with the file error wording, then asked again.
    script_.Clear();
    Answer({Path("gone/x.lock"), Path("new.lock")});
    EXPECT_EQ(AskContainerSavePath(ToU16(Path("report.lock"))), ToU16(Path("new.lock")));
    ASSERT_EQ(script_.Texts().size(), 1u);
    EXPECT_TRUE(script_.Texts()[0].contains(QStringLiteral("ファイルアクセス時にエラーが発生しました。")));
    EXPECT_EQ(Starts().size(), 2);
}

}  // namespace
}  // namespace qxv::ui

int main(int argc, char** argv)
{
    // The stand-in theme, built beside this test, on Qt's display-free platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_PLATFORMTHEME", "qxvfakedesktop");
    qputenv("QT_PLUGIN_PATH", QXV_TEST_PLUGINS);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
