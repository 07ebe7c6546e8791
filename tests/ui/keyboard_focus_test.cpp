// Keyboard-only use of every dialog and settings page: where the keyboard
// starts, where Tab goes, and what Enter does after typing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "settings/settings_record.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/password_dialogs.h"
#include "ui/settings_sheet.h"

namespace qxv::ui {
namespace {

const QString k133 = QStringLiteral("パスワードが違います。");

void ShowActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

QWidget* Focus() { return QApplication::focusWidget(); }

void Press(Qt::Key key) { QTest::keyClick(Focus(), key); }
void TypeKeys(const QString& text) { QTest::keyClicks(Focus(), text); }

// Every control Tab reaches, from the one the keyboard starts on until Tab
// comes back to it.
std::vector<QWidget*> TabCycle()
{
    std::vector<QWidget*> visited;
    QWidget* start = Focus();
    QWidget* current = start;
    for (int step = 0; step < 40 && current != nullptr; ++step) {
        visited.push_back(current);
        Press(Qt::Key_Tab);
        current = Focus();
        if (current == start) return visited;
    }
    ADD_FAILURE() << "Tab never came back to " << (start ? start->objectName().toStdString() : "nothing");
    return visited;
}

// Reading order: a control lower down comes later; on one row, one further right.
bool ComesAfter(QWidget& window, const QWidget& earlier, const QWidget& later)
{
    const QRect a(earlier.mapTo(&window, QPoint()), earlier.size());
    const QRect b(later.mapTo(&window, QPoint()), later.size());
    const int tolerance = std::min(a.height(), b.height()) / 2;
    if (std::abs(a.center().y() - b.center().y()) <= tolerance) return b.center().x() > a.center().x();
    return b.center().y() > a.center().y();
}

std::string Names(const std::vector<QWidget*>& widgets)
{
    std::string names;
    for (const QWidget* widget : widgets) names += widget->objectName().toStdString() + " ";
    return names;
}

void ExpectReadingOrder(QWidget& window, const std::vector<QWidget*>& cycle)
{
    for (size_t i = 1; i < cycle.size(); ++i) {
        EXPECT_TRUE(ComesAfter(window, *cycle[i - 1], *cycle[i])) << Names(cycle);
    }
}

TEST(KeyboardFocus, EveryDialogStartsOnItsFirstControlAndTabWalksTopToBottomThenTheButtons)
{
    struct Case {
        const char* start;
        std::vector<QString> first;  // the controls before the buttons
        int controls;
    };
    const Case cases[] = {
        {"password", {"password", "confirmation", "comment"}, 5},
        {"password", {"password"}, 4},
        {"password", {"password"}, 4},
        {"edit1028", {"edit1028", "button1016"}, 4},
        // The overwrite question starts on No, never on a button that replaces.
        {"button7", {"button6", "button7"}, 5},
        // The key file row stays out of the way until its box is ticked.
        {"password", {"password", "confirmation", "useKeyFile", "comment"}, 6},
        {"password", {"password", "keyFile", "browseKeyFile"}, 6},
        // The recovery key's OK is off until it is stored.
        {"copyRecoveryKey", {"recoveryKey", "copyRecoveryKey", "saveRecoveryKey", "recoveryKeyStored"}, 5},
        {"password", {"password", "recoveryKey"}, 5},
    };
    for (int which = 0; which < testing_support::kDialogCount; ++which) {
        std::unique_ptr<QDialog> dialog = testing_support::MakeDialog(which);
        ShowActive(*dialog);
        ASSERT_NE(Focus(), nullptr) << which;
        EXPECT_EQ(Focus()->objectName().toStdString(), cases[which].start) << which;
        std::vector<QWidget*> cycle = TabCycle();
        ASSERT_EQ(cycle.size(), size_t(cases[which].controls)) << Names(cycle);
        // Read from the first control, wherever the focus started.
        const auto first = std::ranges::find_if(
            cycle, [&](const QWidget* widget) { return widget->objectName() == cases[which].first.front(); });
        ASSERT_NE(first, cycle.end()) << Names(cycle);
        std::rotate(cycle.begin(), first, cycle.end());
        for (size_t i = 0; i < cases[which].first.size(); ++i) EXPECT_EQ(cycle[i]->objectName(), cases[which].first[i]);
        ExpectReadingOrder(*dialog, cycle);
        dialog->reject();
    }
}

TEST(KeyboardFocus, EverySettingsPageIsWalkedTopToBottomThenTheSheetsButtons)
{
    QTemporaryDir folder;
    settings::SettingsRecord settings;
    settings.ApplyDefaults();
    settings.IsOpenPassword = 1;  // the password page's edits take part
    settings.AppOpenPassword = "pw";
    settings.SuperscriptionConfirm = 1;
    settings.AutoCreateFolder = 1;
    CUtilitySheet sheet(settings, ToU16(folder.filePath(QStringLiteral("s.dat"))), false);
    ShowActive(sheet);
    EXPECT_EQ(Focus()->objectName(), QStringLiteral("radio1018"));
    for (int page = 0; page < sheet.Tabs()->count(); ++page) {
        sheet.Tabs()->setCurrentIndex(page);
        QApplication::processEvents();  // a page built now shows its controls from the event loop
        sheet.Tabs()->tabBar()->setFocus();
        const std::vector<QWidget*> cycle = TabCycle();
        ExpectReadingOrder(sheet, cycle);
        // The tab bar, the page's controls, then OK, Cancel and Apply (when
        // there is something to apply) last.
        const size_t buttons = sheet.ApplyButton()->isEnabled() ? 3 : 2;
        ASSERT_GE(cycle.size(), buttons) << page;
        EXPECT_EQ(cycle[cycle.size() - buttons]->objectName(), QStringLiteral("okButton")) << Names(cycle);
        for (QWidget* control : cycle) {
            EXPECT_TRUE(control == sheet.Tabs()->tabBar() || sheet.Tabs()->widget(page)->isAncestorOf(control) ||
                        qobject_cast<QPushButton*>(control) != nullptr)
                << Names(cycle);
        }
        if (page != 3) {
            EXPECT_GT(cycle.size(), 4u) << Names(cycle);
        }
    }
    // Enter on the first page is the sheet's OK.
    sheet.Tabs()->setCurrentIndex(0);
    sheet.Tabs()->widget(0)->findChild<QWidget*>(QStringLiteral("radio1018"))->setFocus();
    MessageBoxScript boxes;
    Press(Qt::Key_Return);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

// Ctrl+Tab goes to the next page and onto its first control, where Space
// does what it says; a page without one leaves the keyboard on the tab bar.
TEST(KeyboardFocus, CtrlTabLandsOnTheNextPagesFirstControl)
{
    QTemporaryDir folder;
    settings::SettingsRecord settings;
    settings.ApplyDefaults();
    CUtilitySheet sheet(settings, ToU16(folder.filePath(QStringLiteral("s.dat"))), false);
    ShowActive(sheet);
    for (int page = 1; page < sheet.Tabs()->count(); ++page) {
        QTest::keyClick(Focus(), Qt::Key_Tab, Qt::ControlModifier);
        QApplication::processEvents();
        ASSERT_EQ(sheet.Tabs()->currentIndex(), page);
        ASSERT_NE(Focus(), nullptr);
        if (page == 3) {
            EXPECT_EQ(Focus(), sheet.Tabs()->tabBar());
        } else {
            EXPECT_TRUE(sheet.Tabs()->widget(page)->isAncestorOf(Focus())) << page << " " << Names({Focus()});
        }
        if (page == 2) {
            ASSERT_EQ(Focus()->objectName(), QStringLiteral("check1021"));
            Press(Qt::Key_Space);
            EXPECT_TRUE(sheet.ApplyButton()->isEnabled());  // the box was ticked
        }
    }
    sheet.reject();
}

TEST(KeyboardFocus, NewPasswordTypedTabTypedEnterIsAccepted)
{
    MessageBoxScript boxes;
    SetPasswordDialog dialog;
    ShowActive(dialog);
    TypeKeys(QStringLiteral("secret"));
    Press(Qt::Key_Tab);
    TypeKeys(QStringLiteral("secret"));
    Press(Qt::Key_Return);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result().password.wide, u"secret");
}

// After a refusal the text is selected: typing again replaces it.
TEST(KeyboardFocus, ARefusedPasswordIsSelectedSoRetypingReplacesIt)
{
    for (int which : {0, 1, 2}) {
        MessageBoxScript boxes;
        std::unique_ptr<QDialog> dialog;
        if (which == 0) dialog = std::make_unique<SetPasswordDialog>();
        if (which == 1) {
            dialog = std::make_unique<UnlockPasswordDialog>(
                u"/x/a.lock", app::DualText{}, [](const app::DualPassword& typed) { return typed.wide == u"right"; });
        }
        if (which == 2) dialog = std::make_unique<AppPasswordDialog>("right", app::DualText{});
        ShowActive(*dialog);
        TypeKeys(QStringLiteral("wrong"));
        if (which == 0) {
            Press(Qt::Key_Tab);
            TypeKeys(QStringLiteral("other"));
        }
        Press(Qt::Key_Return);
        ASSERT_EQ(boxes.Texts().size(), 1u) << which;
        ASSERT_TRUE(dialog->isVisible()) << which;
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        EXPECT_EQ(Focus(), password) << which;
        EXPECT_EQ(password->selectedText(), QStringLiteral("wrong")) << which;
        TypeKeys(QStringLiteral("right"));
        if (which == 0) {
            Press(Qt::Key_Tab);
            TypeKeys(QStringLiteral("right"));
        }
        Press(Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << which;
        if (which == 1) {
            EXPECT_EQ(boxes.Texts(), std::vector<QString>{k133});
        }
    }
}

}  // namespace
}  // namespace qxv::ui
