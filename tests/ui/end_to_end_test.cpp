// The whole program through its real dialogs: the settings sheet, then a
// folder encrypted and decrypted back, each run as a separate start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/application.h"
#include "settings/settings_file.h"
#include "ui/message_box.h"
#include "ui/password_dialogs.h"
#include "ui/qt_ui_port.h"
#include "ui/settings_sheet.h"

namespace qxv::ui {
namespace {

namespace fs = std::filesystem;

// Answers each modal dialog once, from a timer, so no test waits on one. A
// dialog nobody answers within the time limit is rejected and reported.
class DialogDriver {
public:
    using Answer = std::function<bool(QWidget* modal)>;  // true when it handled the dialog

    explicit DialogDriver(Answer answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(20);
    }

    std::vector<QString> unanswered;

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        if (modal != current_) {
            current_ = modal;
            ticksOnCurrent_ = 0;
            if (answer_(modal)) {
                return;
            }
        }
        // Progress dialogs close themselves; anything else stuck is a failure.
        if (++ticksOnCurrent_ > 1500) {
            unanswered.push_back(QString::fromLatin1(modal->metaObject()->className()));
            modal->close();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            }
        }
    }

    Answer answer_;
    QTimer timer_;
    QPointer<QWidget> current_;
    int ticksOnCurrent_ = 0;
};

template <typename T>
T* Child(QWidget* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void TypeAndConfirm(QWidget* dialog, const QString& password, bool withConfirmation)
{
    Child<QLineEdit>(dialog, "password")->setText(password);
    if (withConfirmation) {
        Child<QLineEdit>(dialog, "confirmation")->setText(password);
    }
    Child<QPushButton>(dialog, "okButton")->click();
}

std::map<std::string, std::string> TreeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A format as the settings sheet offers it.
struct OfferedFormat {
    const char* name;
    int entry;            // in the sheet's format combo
    const char* guesser;  // what the new-password dialog's guessing line names
};

void PrintTo(const OfferedFormat& format, std::ostream* out) { *out << format.name; }

class EndToEndTest : public testing::TestWithParam<OfferedFormat> {
protected:
    fs::path Root() const { return fs::path(folder_.path().toStdString()); }

    void Start(std::vector<std::string> arguments, DialogDriver::Answer answer)
    {
        DialogDriver driver(std::move(answer));
        arguments.insert(arguments.begin(), "qxvaultine2");
        const std::u16string program = (Root() / "program").u16string();
        const std::u16string desktop = (Root() / "desktop").u16string();
        app::Application application(ui_, {arguments, app::SpecialFolders{desktop, desktop, program}, Root().string()});
        application.Run();
        EXPECT_TRUE(driver.unanswered.empty()) << driver.unanswered.front().toStdString();
    }

    QTemporaryDir folder_;
    QtUiPort ui_;
    MessageBoxScript boxes_;
};

TEST_P(EndToEndTest, SettingsThenAFolderEncryptedAndDecryptedBack)
{
    const OfferedFormat& format = GetParam();
    fs::create_directories(Root() / "program");
    fs::create_directories(Root() / "desktop");
    const fs::path source = Root() / "src" / "報告書";
    Write(source / "決算.txt", std::string(70000, 'k') + "終わり");
    Write(source / "sub" / "empty.bin", "");
    Write(source / "sub" / "データ.dat", std::string("\0\1\2\3", 4));
    fs::create_directories(source / "空のフォルダ");
    const fs::path out = Root() / "out";
    const fs::path restored = Root() / "restored";
    fs::create_directories(out);
    fs::create_directories(restored);

    // Mode 0: both output folders chosen on the sheet, OK writes the settings.
    bool sheetSeen = false;
    Start({}, [&](QWidget* modal) {
        auto* sheet = qobject_cast<CUtilitySheet*>(modal);
        if (sheet == nullptr) {
            return false;
        }
        sheetSeen = true;
        for (const auto& [page, folder] : {std::pair{0, out}, std::pair{1, restored}}) {
            sheet->Tabs()->setCurrentIndex(page);
            QWidget* tab = sheet->Tabs()->currentWidget();
            Child<QRadioButton>(tab, "radio1018")->click();
            Child<QLineEdit>(tab, "edit1017")->setText(QString::fromStdString(folder.string()));
        }
        sheet->Tabs()->setCurrentIndex(0);
        Child<QComboBox>(sheet->Tabs()->currentWidget(), "combo1010")->setCurrentIndex(format.entry);
        Child<QPushButton>(sheet, "okButton")->click();
        return true;
    });
    ASSERT_TRUE(sheetSeen);
    ASSERT_TRUE(fs::exists(Root() / "program" / "QX Vaultine2.dat"));

    // Mode 1: a folder on the command line, a password, a comment.
    Start({source.string()}, [&](QWidget* modal) {
        if (qobject_cast<SetPasswordDialog*>(modal) == nullptr) {
            return false;
        }
        Child<QLineEdit>(modal, "comment")->setText(QStringLiteral("ヒント"));
        Child<QLineEdit>(modal, "password")->setText(QStringLiteral("正しい馬電池"));
        EXPECT_TRUE(Child<QLabel>(modal, "guessingTime")->text().contains(QString::fromUtf8(format.guesser)))
            << Child<QLabel>(modal, "guessingTime")->text().toStdString();
        TypeAndConfirm(modal, QStringLiteral("正しい馬電池"), true);
        return true;
    });
    const fs::path container = out / "報告書.lock";
    ASSERT_TRUE(fs::exists(container)) << "messages: " << boxes_.Texts().size();
    EXPECT_EQ(boxes_.Texts(), std::vector<QString>{});

    // Mode 2: the container; a wrong password first, then the right one.
    int unlockAttempts = 0;
    Start({container.string()}, [&](QWidget* modal) {
        if (qobject_cast<UnlockPasswordDialog*>(modal) == nullptr) {
            return false;
        }
        // The dialog stays open after a wrong password: answer it again on a later tick.
        TypeAndConfirm(modal, QStringLiteral("違う"), false);
        ++unlockAttempts;
        QTimer::singleShot(50, modal, [modal, &unlockAttempts] {
            ++unlockAttempts;
            TypeAndConfirm(modal, QStringLiteral("正しい馬電池"), false);
        });
        return true;
    });
    EXPECT_EQ(unlockAttempts, 2);
    ASSERT_EQ(boxes_.Texts().size(), 1u);  // the wrong password's message
    EXPECT_EQ(TreeOf(restored / "報告書"), TreeOf(source));
}

// Drops `paths` on the sheet as a file manager would; true when it took them.
bool Drop(QWidget* sheet, const std::vector<fs::path>& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    data.setUrls(urls);
    const QPoint middle = sheet->rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &drop);
    return drop.isAccepted();
}

// Files dropped on the settings sheet are encrypted, a container dropped is
// decrypted, as the same paths given to the program would be; the sheet stays.
TEST_F(EndToEndTest, WhatIsDroppedOnTheSettingsIsEncryptedOrDecrypted)
{
    fs::create_directories(Root() / "program");
    fs::create_directories(Root() / "desktop");
    const fs::path source = Root() / "src" / "報告書";
    Write(source / "a.txt", "a");
    Write(source / "sub" / "b.txt", "bb");
    const fs::path container = Root() / "program" / "報告書.lock";

    // The sheet is the modal window again after each job (and may be for a
    // moment between a job's dialogs): what to do next follows from the files.
    bool droppedFolder = false, droppedContainer = false, closed = false;
    std::vector<std::string> dialogs;
    Start({}, [&](QWidget* modal) {
        if (auto* sheet = qobject_cast<CUtilitySheet*>(modal)) {
            if (!droppedFolder) {
                droppedFolder = true;
                // Something that is no local file is not taken.
                QMimeData web;
                web.setUrls({QUrl(QStringLiteral("https://example.org/a.txt"))});
                QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(sheet, &enter);
                EXPECT_FALSE(enter.isAccepted());
                EXPECT_TRUE(Drop(sheet, {source}));
            } else if (!droppedContainer && fs::exists(container)) {
                droppedContainer = true;
                EXPECT_TRUE(Drop(sheet, {container}));
            } else if (droppedContainer && fs::exists(Root() / "desktop" / "報告書" / "sub" / "b.txt")) {
                closed = true;
                Child<QPushButton>(sheet, "cancelButton")->click();
            }
            return true;
        }
        if (qobject_cast<SetPasswordDialog*>(modal) != nullptr) {
            dialogs.push_back("new password");
            TypeAndConfirm(modal, QStringLiteral("pw"), true);
            return true;
        }
        if (qobject_cast<UnlockPasswordDialog*>(modal) != nullptr) {
            dialogs.push_back("unlock");
            TypeAndConfirm(modal, QStringLiteral("pw"), false);
            return true;
        }
        return false;
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"new password", "unlock"}));
    EXPECT_EQ(TreeOf(Root() / "desktop" / "報告書"), TreeOf(source));
}

// What a start with a path it cannot use says: the path first, what to do
// next, and the error icon.
TEST_F(EndToEndTest, APathThatCannotBeUsedIsNamedWithTheErrorIcon)
{
    fs::create_directories(Root() / "program");
    const fs::path missing = Root() / "gone" / "報告.txt";
    Start({missing.string()}, [](QWidget*) { return false; });
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].icon, QMessageBox::Critical);
    const QString text = boxes_.Shown()[0].text;
    EXPECT_TRUE(text.startsWith(QString::fromStdString(missing.string()) + u'\n')) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nこの場所にはありません。移動したか、名前を変えましたか？")))
        << text.toStdString();

    // The legacy format keeps names in code page 932, which has no Hangul.
    settings::SettingsRecord legacy = settings::DefaultSettings();
    legacy.EncodeVertion = 1;
    ASSERT_TRUE(settings::SaveSettingsFile((Root() / "program" / "QX Vaultine2.dat").u16string(), legacy).saved);
    const fs::path korean = Root() / "데이터.txt";
    Write(korean, "x");
    boxes_.Clear();
    Start({korean.string()}, [](QWidget*) { return false; });
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes_.Shown()[0].text.startsWith(QString::fromStdString(korean.string()) + u'\n'))
        << boxes_.Shown()[0].text.toStdString();
    EXPECT_FALSE(fs::exists(Root() / "program" / "데이터.txt.lock"));
}

INSTANTIATE_TEST_SUITE_P(Formats, EndToEndTest,
                         testing::Values(OfferedFormat{"Current", 0, "MD5"}, OfferedFormat{"Legacy", 1, "MD5"},
                                         OfferedFormat{"Modern", 2, "Argon2id 256 MiB"}),
                         [](const testing::TestParamInfo<OfferedFormat>& offered) { return offered.param.name; });

}  // namespace
}  // namespace qxv::ui
