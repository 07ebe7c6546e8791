// Keyboard mnemonics: in every dialog and on every settings page, in both
// languages, each control a user reaches by its text has an Alt key of its
// own, a label's key moves the keyboard into the field it labels, and a
// screen reader names the control without the key.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "settings/settings_record.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/qt_translations.h"
#include "ui/settings_sheet.h"

namespace qxv::ui {
namespace {

// The letter after a single "&", upper case; none when there is no mnemonic.
std::optional<QChar> Mnemonic(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return std::nullopt;
}

bool Shown(const QWidget& widget, const QWidget& window) { return widget.isVisibleTo(&window); }

bool TakesTabFocus(const QWidget& widget) { return (widget.focusPolicy() & Qt::TabFocus) != 0; }

// A control the keyboard reaches through a text: a button (OK and Cancel
// answer Enter and Escape), a label that has a field, or a group box that is
// the only label of its field.
struct Labelled {
    QString text;
    QWidget* field = nullptr;  // where the key moves the keyboard; none for a button
    QWidget* named = nullptr;  // the control a screen reader names by the text
};

std::vector<Labelled> LabelledControls(QWidget& window)
{
    std::vector<Labelled> found;
    const QString cancel = Tr(u"キャンセル");
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!Shown(*button, window) || button->text().isEmpty() || !TakesTabFocus(*button)) continue;
        if (button->text() == QStringLiteral("OK") || button->text() == cancel) continue;
        found.push_back({button->text(), nullptr, button});
    }
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (Shown(*label, window) && label->buddy() != nullptr && TakesTabFocus(*label->buddy())) {
            found.push_back({label->text(), label->buddy(), label->buddy()});
        }
    }
    for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
        if (!Shown(*group, window)) continue;
        QWidget* field = nullptr;
        bool hasButtons = false;
        for (QWidget* child : group->findChildren<QWidget*>()) {
            if (!TakesTabFocus(*child)) continue;
            if (qobject_cast<QAbstractButton*>(child) != nullptr) {
                hasButtons = true;
            } else if (field == nullptr) {
                field = child;
            }
        }
        if (field != nullptr && !hasButtons) found.push_back({group->title(), field, group});
    }
    return found;
}

// Faults of one view of a window: a control without a key, two controls on
// one key, a label whose key leaves the keyboard elsewhere, a name that
// reads the key out ("パスワード(P)").
std::vector<std::string> MnemonicFaults(QWidget& window)
{
    static const QRegularExpression spokenKey(QStringLiteral("\\([A-Z0-9]\\)"));
    std::vector<std::string> faults;
    std::map<QChar, QString> owners;
    for (const Labelled& control : LabelledControls(window)) {
        const QString name = QAccessible::queryAccessibleInterface(control.named)->text(QAccessible::Name);
        if (name.contains(spokenKey) || name.contains(u'&')) faults.push_back("named " + name.toStdString());
        const std::optional<QChar> key = Mnemonic(control.text);
        if (!key) {
            faults.push_back("no key: " + control.text.toStdString());
            continue;
        }
        const auto [where, added] = owners.emplace(*key, control.text);
        if (!added) {
            faults.push_back("key " + QString(*key).toStdString() + " twice: " + where->second.toStdString() + ", " +
                             control.text.toStdString());
        }
        if (control.field != nullptr && control.field->isEnabled()) {
            window.setFocus();
            QTest::keyClick(&window, key->toLower().toLatin1(), Qt::AltModifier);
            if (QApplication::focusWidget() != control.field) {
                faults.push_back("Alt+" + QString(*key).toStdString() + " does not reach the field of " +
                                 control.text.toStdString());
            }
        }
    }
    return faults;
}

void ShowActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

class Mnemonics : public ::testing::TestWithParam<QLocale::Language> {
protected:
    void SetUp() override { InstallTextCatalogue(QLocale(GetParam())); }
    // The other tests read Japanese.
    void TearDown() override { InstallTextCatalogue(QLocale(QLocale::Japanese, QLocale::Japan)); }
};

TEST_P(Mnemonics, EveryDialogGivesEachLabelledControlAKeyOfItsOwn)
{
    for (int which = 0; which < testing_support::kDialogCount; ++which) {
        std::unique_ptr<QDialog> dialog = testing_support::MakeDialog(which);
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        ShowActive(*dialog);
        EXPECT_EQ(MnemonicFaults(*dialog), std::vector<std::string>{});
    }
}

TEST_P(Mnemonics, EverySettingsPageGivesEachLabelledControlAKeyOfItsOwn)
{
    QTemporaryDir folder;
    settings::SettingsRecord settings = settings::DefaultSettings();
    settings.IsOpenPassword = 1;  // every field of the password page enabled
    CUtilitySheet sheet(settings, (folder.path() + QStringLiteral("/QX Vaultine2.dat")).toStdU16String(), false);
    ShowActive(sheet);
    auto* tabs = sheet.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QApplication::processEvents();  // a page built now shows its controls on the next turn
        SCOPED_TRACE(tabs->tabText(page).toStdString());
        EXPECT_EQ(MnemonicFaults(sheet), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Mnemonics, ::testing::Values(QLocale::Japanese, QLocale::English),
                         [](const ::testing::TestParamInfo<QLocale::Language>& language) {
                             return language.param == QLocale::Japanese ? "Japanese" : "English";
                         });

}  // namespace
}  // namespace qxv::ui
