/*
 * Tests the password dialogs: setting a new password, unlocking a container, the application
 * password, and recovery-key display. It also checks every dialog built by
 * testing_support::MakeDialog for caption, size, buttons and Cancel. The helpers find child
 * widgets by object name and put text into edits directly. Each test then clicks a button or sends
 * a key and checks three things: what MessageBoxScript's Texts() holds, whether the dialog is
 * still visible, and its result. Unlock checks are given to the dialogs as callbacks that count
 * their calls, so a test can prove a refusal happened before any key was tried.
 */
#include "ui/password_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "app/job_builders.h"
#include "app/key_files.h"
#include "app/message_texts.h"
#include "crypto/key_text.h"
#include "engine_v2/library.h"
#include "platform/text_encoding.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/output_folder_dialog.h"
#include "ui/overwrite_dialog.h"
#include "ui/qt_translations.h"

namespace qxv::ui {
namespace {

// Expected message texts, compared exactly, so their trailing spaces and line break must stay as
// they are.
const QString k133 = QStringLiteral("パスワードが違います。");
const QString k140 = QStringLiteral("パスワードと確認パスワードが一致しません。   \nもう一度入力してください。");
const QString k145 = QStringLiteral("パスワードは必ず入力して下さい。 ");
const QString k147 = QStringLiteral("コメントは設定されていません。");

// Returns nullptr when no line edit has that name, and several tests rely on that to prove a row
// is absent.
QLineEdit* Edit(QWidget& dialog, const char* name) { return dialog.findChild<QLineEdit*>(QString::fromLatin1(name)); }
QPushButton* Button(QWidget& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

void Type(QWidget& dialog, const char* edit, const QString& text)
{
    // The edit is emptied first, so the new text replaces the old instead of joining it at the
    // cursor.
    Edit(dialog, edit)->clear();
    Edit(dialog, edit)->insert(text);
}

TEST(SetPasswordDialog, PasswordEditsAreMaskedAndTheCommentIsNot)
{
    SetPasswordDialog dialog;
    for (const char* name : {"password", "confirmation"})
        EXPECT_EQ(Edit(dialog, name)->echoMode(), QLineEdit::Password) << name;
    EXPECT_EQ(Edit(dialog, "comment")->echoMode(), QLineEdit::Normal);
}

// A pasted password is never cut: at the format's limit a line says so, and
// beyond it OK is off and Enter does nothing, so nothing is sealed with a
// password other than the one typed.
TEST(SetPasswordDialog, StatesTheFormatsLimitAsItIsReachedAndTakesNothingLonger)
{
    struct Case {
        int maxLength;
        int typed;
        bool accepted;
    };
    // With a limit of 63: 62 characters give no note and OK is on. 63 characters show the note and
    // are still accepted. 64 and 68 characters turn OK off. With a limit of 4096, 1024 characters
    // pass without a note.
    const Case cases[] = {{63, 62, true}, {63, 63, true}, {63, 64, false}, {63, 68, false}, {4096, 1024, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxLength) + " " + std::to_string(c.typed));
        MessageBoxScript script;
        // The first argument is the same flag that a later test sets for the legacy dialog. The
        // last argument is the length limit under test.
        SetPasswordDialog dialog(false, app::kMd5KeyCost, {}, c.maxLength);
        dialog.show();
        const QString password(c.typed, QLatin1Char('x'));
        Type(dialog, "password", password);
        Type(dialog, "confirmation", password);
        // The edit keeps every character, even past the limit, so nothing is cut silently.
        EXPECT_EQ(Edit(dialog, "password")->text(), password);
        QLabel* note = dialog.findChild<QLabel*>(QStringLiteral("passwordLengthNote"));
        EXPECT_EQ(note->isVisible(), c.typed >= c.maxLength);
        if (note->isVisible()) {
            EXPECT_TRUE(note->text().contains(QString::number(c.maxLength)));
        }
        EXPECT_EQ(Button(dialog, "okButton")->isEnabled(), c.accepted);
        QTest::keyClick(Edit(dialog, "confirmation"), Qt::Key_Return);
        // A dialog that has not been accepted still has QDialog's initial result, which is
        // Rejected.
        EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        if (c.accepted) {
            EXPECT_EQ(dialog.Result().password.wide.size(), static_cast<size_t>(c.typed));
        }
        // An over-long password is refused only by the disabled OK button, never by a message.
        EXPECT_TRUE(script.Texts().empty());
    }
}

// Only a new password is limited: one written longer (from a job string) must still open.
TEST(PasswordDialogs, UnlockAndApplicationPasswordsAreNotCutAt63)
{
    const QString typed(100, QLatin1Char('x'));
    UnlockPasswordDialog unlock(u"/x/a.lock", {}, [](const app::DualPassword&) { return false; });
    AppPasswordDialog app("pw", {});
    // Both dialogs are cast to QDialog* so one initializer list can hold them.
    for (QDialog* dialog : {static_cast<QDialog*>(&unlock), static_cast<QDialog*>(&app)}) {
        dialog->show();
        // keyClicks types real keystrokes, so any length limit set on the edit would cut the text
        // here.
        QTest::keyClicks(Edit(*dialog, "password"), typed);
        EXPECT_EQ(Edit(*dialog, "password")->text(), typed);
    }
}

TEST(SetPasswordDialog, RefusesEmptyAndMismatchedPasswordsWithOneMessageAndStaysOpen)
{
    struct Case {
        QString password;
        QString confirmation;
        QString message;
    };
    // An empty password is reported before a mismatch. Case differences and a trailing space count
    // as mismatches. The last pair shows the comparison uses the wide text.
    const Case cases[] = {
        {QString(), QStringLiteral("abc"), k145},  // empty wins over the mismatch
        {QString(), QString(), k145},
        {QStringLiteral("Secret"), QStringLiteral("secret"), k140},
        {QStringLiteral("abc"), QStringLiteral("abc "), k140},
        // Neither has a 932 form: the narrow texts agree, the wide ones do not.
        {QStringLiteral("€"), QStringLiteral("₩"), k140},
    };
    for (const Case& c : cases) {
        MessageBoxScript script;
        SetPasswordDialog dialog;
        dialog.show();
        Type(dialog, "password", c.password);
        Type(dialog, "confirmation", c.confirmation);
        Button(dialog, "okButton")->click();
        // Exactly one message for each refusal, never two.
        EXPECT_EQ(script.Texts(), std::vector<QString>{c.message}) << c.password.toStdString();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Edit(dialog, "confirmation")->text(), c.confirmation);  // left for correcting
    }
}

TEST(SetPasswordDialog, AcceptsMatchingPasswordsAndKeepsBothWidths)
{
    MessageBoxScript script;
    SetPasswordDialog dialog;
    dialog.show();
    // Mixed kana and Latin, so the narrow result must be the CP932 conversion of the same text.
    Type(dialog, "password", QStringLiteral("パスword"));
    Type(dialog, "confirmation", QStringLiteral("パスword"));
    Type(dialog, "comment", QStringLiteral("ヒント"));
    Button(dialog, "okButton")->click();
    EXPECT_TRUE(script.Texts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result().password.wide, u"パスword");
    EXPECT_EQ(dialog.Result().password.narrow, platform::Cp932FromUtf16(u"パスword").bytes);
    EXPECT_EQ(dialog.Result().comment.wide, u"ヒント");
    EXPECT_EQ(dialog.Result().comment.narrow, platform::Cp932FromUtf16(u"ヒント").bytes);
}

QProgressBar* Meter(QWidget& dialog) { return dialog.findChild<QProgressBar*>(QStringLiteral("strengthMeter")); }
QLabel* Label(QWidget& dialog, const char* name) { return dialog.findChild<QLabel*>(QString::fromLatin1(name)); }

TEST(SetPasswordDialog, TheMeterAndTheLineFollowTheTypingAndAWeakPasswordIsWarnedOfButAccepted)
{
    MessageBoxScript script;
    SetPasswordDialog dialog;
    dialog.show();
    QProgressBar* meter = Meter(dialog);
    QLabel* line = Label(dialog, "guessingTime");
    QLabel* warning = Label(dialog, "weakPasswordWarning");
    ASSERT_TRUE(meter && line && warning);
    // The meter's accessible name tells a screen reader what the bar measures.
    EXPECT_EQ(meter->accessibleName(), QStringLiteral("パスワードの強度"));
    EXPECT_EQ(meter->value(), 0);
    EXPECT_FALSE(meter->isVisible()) << "an empty meter looks like another field";
    EXPECT_FALSE(line->isVisible());
    EXPECT_FALSE(warning->isVisible());
    // The size taken with everything hidden is the baseline that later checks compare against.
    const QSize size = dialog.size();

    // Four letters give the lowest rating, an estimate under one second, and the warning.
    QTest::keyClicks(Edit(dialog, "password"), QStringLiteral("pass"));
    EXPECT_TRUE(meter->isVisible());
    EXPECT_EQ(meter->text(), QStringLiteral("とても弱い"));
    EXPECT_EQ(line->text(), QStringLiteral("推測されるまでの目安: 1秒未満（GPU 1枚、MD5）"));
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(meter->accessibleDescription().contains(line->text()));
    int last = meter->value();
    EXPECT_GT(last, 0);
    // Typing one character at a time, the meter never drops as the password grows.
    for (const QChar c : QStringLiteral("-mT4e-Rw2k-Vy7c")) {
        QTest::keyClicks(Edit(dialog, "password"), QString(c));
        EXPECT_GE(meter->value(), last);
        last = meter->value();
    }
    EXPECT_EQ(meter->text(), QStringLiteral("強い"));
    EXPECT_EQ(line->text(), QStringLiteral("推測されるまでの目安: 100万年以上（GPU 1枚、MD5）"));
    EXPECT_FALSE(warning->isVisible());
    // The comment is read without the password: a password made of it is weak.
    QTest::keyClicks(Edit(dialog, "comment"), QStringLiteral("pass-mT4e-Rw2k-Vy7c"));
    // After the comment is typed, the same password is weak again.
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(dialog.size(), size) << "room for the line and the warning is kept from the start";
    Edit(dialog, "password")->clear();
    EXPECT_FALSE(meter->isVisible());
    EXPECT_EQ(dialog.size(), size);

    // The warning is only advice: a weak password that matches its confirmation is still accepted,
    // with no message.
    Type(dialog, "password", QStringLiteral("password"));
    Type(dialog, "confirmation", QStringLiteral("password"));
    EXPECT_TRUE(warning->isVisible());
    Button(dialog, "okButton")->click();
    EXPECT_TRUE(script.Texts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result().password.wide, u"password");
}

// The same password: seconds against one MD5, more than a century against
// the third format's Argon2id.
TEST(SetPasswordDialog, TheEstimateIsForTheChosenFormatsKey)
{
    SetPasswordDialog md5;
    // The key cost is the only difference between the two dialogs.
    SetPasswordDialog argon2id(false, app::Argon2idKeyCost(256, 3));
    for (SetPasswordDialog* dialog : {&md5, &argon2id}) {
        dialog->show();
        Type(*dialog, "password", QStringLiteral("vtq9rbx2"));
    }
    EXPECT_TRUE(Label(md5, "weakPasswordWarning")->isVisible());
    EXPECT_FALSE(Label(argon2id, "weakPasswordWarning")->isVisible());
    // The meter rates the password alone, so it reads the same for both formats, while the warning
    // and the estimate depend on the key cost.
    EXPECT_EQ(Meter(md5)->value(), Meter(argon2id)->value());
    // The two numbers given to Argon2idKeyCost appear in the line as 256 MiB and 3 passes.
    EXPECT_TRUE(Label(argon2id, "guessingTime")->text().endsWith(QStringLiteral("（GPU 1枚、Argon2id 256 MiB・3回）")));
}

// In both languages the widest line and the warning fit without wrapping, and
// the meter sits right under the password.
TEST(SetPasswordDialog, NothingIsCutInEitherLanguage)
{
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Japanese, QLocale::Japan)}) {
        InstallTextCatalogue(locale);
        SetPasswordDialog dialog(false, app::Argon2idKeyCost(1024, 10));
        dialog.show();
        // The meter's top must be within 20 pixels of the password edit's bottom, and above the
        // confirmation edit.
        const int y = Edit(dialog, "password")->geometry().bottom();
        EXPECT_LT(Meter(dialog)->mapTo(&dialog, QPoint(0, 0)).y() - y, 20);
        EXPECT_LT(Meter(dialog)->mapTo(&dialog, QPoint(0, 0)).y(), Edit(dialog, "confirmation")->geometry().top());
        // One character, ten characters, and 58 characters (40 'q' plus 18 mixed), so the line and
        // the warning go through their different texts.
        for (const QString& typed : {QStringLiteral("a"), QStringLiteral("vtq9rbx2mk"),
                                     QString(40, QLatin1Char('q')) + QStringLiteral("7#Zk!pWm2vL9xR4tBn")}) {
            Type(dialog, "password", typed);
            for (QLabel* label : {Label(dialog, "guessingTime"), Label(dialog, "weakPasswordWarning")}) {
                // A flags value of 0 means no word wrap, so this is the size the text needs on one
                // line.
                const QSize needed = label->fontMetrics().size(0, label->text());
                EXPECT_GE(label->width(), needed.width()) << label->text().toStdString();
                EXPECT_GE(label->height(), needed.height()) << label->text().toStdString();
                // The label's right edge must lie inside the dialog.
                EXPECT_LE(label->mapTo(&dialog, QPoint(label->width(), 0)).x(), dialog.width());
            }
        }
    }
}

// Refused with a message, the dialog staying open: quotes alone everywhere (the
// job string cannot carry them), characters without a 932 form where the
// password is sealed in 932. The library is never asked.
TEST(PasswordDialogs, RefuseWhatTheJobStringOr932CannotCarry)
{
    const QString quotes = QStringView(app::kTextPasswordOnlyQuotes).toString();
    // The expected text is made by putting the refused character in place of %s.
    const QString cafe =
        QStringView(app::kTextPasswordOutside932).toString().replace(QStringLiteral("%s"), QStringLiteral("é"));
    struct Case {
        int dialog;  // 0: new password, current format; 1: new password, legacy; 2: unlock
        QString password;
        QString message;  // empty: accepted
    };
    // Quote-only passwords are refused in all three dialogs. "café" is refused only by the legacy
    // dialog (1), because é has no 932 form. Katakana with one quote passes, because the quote is
    // not alone.
    const Case cases[] = {
        {0, QStringLiteral("\"\""), quotes}, {1, QStringLiteral("\""), quotes}, {2, QStringLiteral("\"\"\""), quotes},
        {0, QStringLiteral("café"), {}},     {1, QStringLiteral("café"), cafe}, {2, QStringLiteral("café"), {}},
        {1, QStringLiteral("カフェ\""), {}},
    };
    for (const Case& c : cases) {
        MessageBoxScript script;
        int asked = 0;
        std::unique_ptr<QDialog> dialog;
        if (c.dialog == 2) {
            // This check accepts anything and counts its calls, so a refusal can only come from
            // the dialog's own rules.
            dialog =
                std::make_unique<UnlockPasswordDialog>(u"/x/a.lock", app::DualText{}, [&](const app::DualPassword&) {
                    ++asked;
                    return true;
                });
        } else {
            dialog = std::make_unique<SetPasswordDialog>(c.dialog == 1);
            // The confirmation is given the same text, so a mismatch cannot be what refuses it.
            Type(*dialog, "confirmation", c.password);
        }
        dialog->show();
        Type(*dialog, "password", c.password);
        Button(*dialog, "okButton")->click();
        const std::string trace = std::to_string(c.dialog) + " " + c.password.toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(script.Texts().empty()) << trace;
            EXPECT_EQ(dialog->result(), QDialog::Accepted) << trace;
        } else {
            EXPECT_EQ(script.Texts(), std::vector<QString>{c.message}) << trace;
            EXPECT_TRUE(dialog->isVisible()) << trace;
            // The refusal happened before any check was asked for.
            EXPECT_EQ(asked, 0) << trace;
        }
    }
}

TEST(UnlockPasswordDialog, NamesItsContainer)
{
    UnlockPasswordDialog first(u"/home/u/報告 2024.txt.lock", {}, [](const app::DualPassword&) { return false; });
    UnlockPasswordDialog second(u"/home/u/other.lock", {}, [](const app::DualPassword&) { return false; });
    EXPECT_EQ(Edit(first, "containerName")->text(), QStringLiteral("報告 2024.txt.lock"));
    // The edit shows only the file name, and the tooltip holds the full path.
    EXPECT_EQ(Edit(first, "containerName")->toolTip(), QStringLiteral("/home/u/報告 2024.txt.lock"));
    EXPECT_EQ(Edit(second, "containerName")->text(), QStringLiteral("other.lock"));
}

TEST(SetPasswordDialog, NamesTheFirstItemAndHowManyItWillEncrypt)
{
    struct Case {
        app::ItemsToEncrypt items;
        QString shown;
    };
    // The first item's file name is shown, followed by the count of the rest. A folder's trailing
    // slash is dropped before its name is taken.
    const Case cases[] = {
        {{u"/home/u/報告 2024.pdf", 1}, QStringLiteral("報告 2024.pdf")},
        {{u"/home/u/photos/", 3}, QStringLiteral("photos ほか2個")},  // a folder given with its slash
        {{u"report.pdf", 2}, QStringLiteral("report.pdf ほか1個")},
    };
    for (const Case& c : cases) {
        SetPasswordDialog dialog(false, app::kMd5KeyCost, c.items);
        dialog.show();
        QLineEdit* items = Edit(dialog, "items");
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(items->text(), c.shown);
        // The tooltip holds the first path exactly as given, slash included.
        EXPECT_EQ(items->toolTip(), ToQString(c.items.first));
        // Read, not typed into: the keyboard still starts in the password.
        EXPECT_TRUE(items->isReadOnly());
        // The password edit has the focus even though the items row comes first.
        EXPECT_EQ(dialog.focusWidget(), Edit(dialog, "password"));
    }
    SetPasswordDialog unnamed;
    EXPECT_EQ(Edit(unnamed, "items"), nullptr);

    ASSERT_TRUE(InstallTextCatalogue(QLocale(QLocale::English)));
    EXPECT_EQ(ItemsLine({u"/home/u/photos", 3}), QStringLiteral("photos and 2 more"));
    // The Japanese catalogue is put back, because the other tests read Japanese texts.
    InstallTextCatalogue(QLocale(QLocale::Japanese, QLocale::Japan));
}

// The key file alone, or with the password; made new where typed, never over a file.
TEST(SetPasswordDialog, AKeyFileServesAloneOrWithThePasswordAndIsMadeWhereTyped)
{
    QTemporaryDir folder;
    const QString key = folder.filePath(QStringLiteral("new.key"));
    const QString shortFile = folder.filePath(QStringLiteral("short"));
    // 31 bytes is one short of the 32-byte minimum that the key-file message states.
    testing_support::WriteFile(shortFile, QByteArray(31, 'x'));
    struct Case {
        QString password;
        bool tick;
        std::u16string expectedKeyFile;
    };
    const Case cases[] = {
        {QString(), true, ToU16(key)},
        {QStringLiteral("pw"), true, ToU16(key)},
        {QStringLiteral("pw"), false, u""},  // a path left typed but not ticked counts for nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString() + (c.tick ? " ticked" : ""));
        MessageBoxScript script;
        // With the final argument true, this dialog has the key-file controls used below.
        SetPasswordDialog dialog(false, app::Argon2idKeyCost(256, 3), {}, 4096, true);
        dialog.show();
        auto* use = dialog.findChild<QCheckBox*>(QStringLiteral("useKeyFile"));
        // The path edit stays disabled until the box is ticked.
        EXPECT_FALSE(Edit(dialog, "keyFile")->isEnabled());
        use->setChecked(true);
        EXPECT_TRUE(Edit(dialog, "keyFile")->isEnabled());
        Type(dialog, "keyFile", key);
        Button(dialog, "makeKeyFile")->click();
        EXPECT_EQ(testing_support::ReadFile(key).size(), 64);
        // The key file is made readable and writable by its owner only.
        EXPECT_EQ(QFile::permissions(key), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // The second time the file stands there: it is kept, and the dialog says so.
        EXPECT_EQ(script.Texts().size(), &c == &cases[0] ? 0u : 1u);
        script.Clear();
        Type(dialog, "keyFile", shortFile);
        Button(dialog, "okButton")->click();
        EXPECT_EQ(script.Texts(),
                  std::vector<QString>{QStringLiteral("キーファイルには32バイト以上のファイルを指定してください。\n") +
                                       shortFile});
        EXPECT_TRUE(dialog.isVisible());
        Type(dialog, "keyFile", key);
        // Unticking after a path has been typed is the case where the path must be ignored.
        use->setChecked(c.tick);
        Type(dialog, "password", c.password);
        Type(dialog, "confirmation", c.password);
        Button(dialog, "okButton")->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Result().password.wide, ToU16(c.password));
        // An empty path means no key file is used.
        EXPECT_EQ(dialog.Result().keyFile, c.expectedKeyFile);
    }
}

TEST(UnlockPasswordDialog, WithAKeyFileTheCheckSeesBothAndItsRefusalIsShown)
{
    std::vector<app::UnlockKeys> checked;
    // The designated initializer turns on the key-file slot only.
    UnlockPasswordDialog dialog(
        u"/x/a.lock", {}, {.keyFile = true}, app::UiPort::VerifyKeys([&](const app::UnlockKeys& keys) {
            checked.push_back(keys);
            // Only "/k" passes. Any other set of keys is refused with a text that the dialog shows
            // as given.
            return keys.keyFile == u"/k" ? std::nullopt : std::optional<std::u16string>(u"opens with");
        }));
    MessageBoxScript script;
    dialog.show();
    Button(dialog, "okButton")->click();  // neither given: not even asked
    Type(dialog, "keyFile", QStringLiteral("/wrong"));
    // A key file with an empty password is enough to ask for a check, unlike the empty case just
    // before.
    Button(dialog, "okButton")->click();
    EXPECT_EQ(script.Texts(),
              (std::vector<QString>{QStringLiteral("パスワードかキーファイルの少なくとも一方を指定してください。"),
                                    QStringLiteral("opens with")}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), Edit(dialog, "keyFile"));  // the file, not the empty password, to retype
    Type(dialog, "password", QStringLiteral("pw"));
    Type(dialog, "keyFile", QStringLiteral("/k"));
    Button(dialog, "okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Two checks were made: "/wrong" with an empty password, and then "/k".
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].password.wide, u"");
    EXPECT_EQ(dialog.Keys().password.wide, u"pw");
    EXPECT_EQ(dialog.Keys().keyFile, u"/k");
}

// Typed from paper: a slip is named by its group and the edit selected
// before any key is tried; nothing at all typed is asked for.
TEST(UnlockPasswordDialog, ARecoveryKeysTypoIsNamedByItsGroupBeforeAnyCheck)
{
    crypto::SecretBytes key(crypto::key_text::kRecoveryKeyLength);
    // Any fixed bytes will do. 7 * i + 1 just gives each position its own value.
    for (size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<uint8_t>(7 * i + 1);
    const crypto::SecretString<char> text = crypto::key_text::RecoveryKeyText(key.View());
    const QString right = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    QString slip = right;
    // Each group is six digits and a dash, seven characters in all, so index 28 starts group 5 and
    // 29 is its second digit. That digit is raised by one, and 9 wraps to 0.
    slip[7 * 4 + 1] = slip[7 * 4 + 1] == u'9' ? u'0' : QChar(slip[7 * 4 + 1].unicode() + 1);  // group 5
    int checked = 0;
    UnlockPasswordDialog dialog(
        u"/x/a.lock", {}, {.recoveryKey = true}, app::UiPort::VerifyKeys([&](const app::UnlockKeys& keys) {
            ++checked;
            const app::TypedRecoveryKey typed = app::ReadTypedRecoveryKey(keys.recoveryKey.view());
            // The check passes only when the typed text reads back to exactly the original bytes.
            return typed.key && typed.key->View().size() == key.size() &&
                           std::equal(key.View().begin(), key.View().end(), typed.key->View().begin())
                       ? std::nullopt
                       : std::optional<std::u16string>(u"opens with");
        }));
    MessageBoxScript script;
    dialog.show();
    // This dialog has only the recovery-key slot.
    EXPECT_EQ(Edit(dialog, "keyFile"), nullptr);  // no file slot, no file row
    // Nothing typed at all gives the first message.
    Button(dialog, "okButton")->click();
    Type(dialog, "recoveryKey", slip);
    Button(dialog, "okButton")->click();
    EXPECT_EQ(dialog.focusWidget(), Edit(dialog, "recoveryKey"));
    // The whole text is selected, so retyping replaces it.
    EXPECT_EQ(Edit(dialog, "recoveryKey")->selectedText(), slip);
    // 7 * 15 characters are exactly the first fifteen groups with their dashes, one group short.
    Type(dialog, "recoveryKey", right.left(7 * 15));
    Button(dialog, "okButton")->click();
    EXPECT_EQ(script.Texts(),
              (std::vector<QString>{QStringLiteral("パスワード、キーファイル、回復キーのいずれかを入力してください。"),
                                    QStringLiteral("回復キーの5番目の組に入力の誤りがあります。"),
                                    QStringLiteral("回復キーは6桁の数字16組です。")}));
    // All three refusals came from the dialog itself. The check ran for none of them.
    EXPECT_EQ(checked, 0);
    EXPECT_TRUE(dialog.isVisible());
    Type(dialog, "recoveryKey", right);
    Button(dialog, "okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(QString::fromStdU16String(std::u16string(dialog.Keys().recoveryKey.view())), right);
}

TEST(RecoveryKeyDialog, OkWaitsUntilTheKeyIsStoredAndCopyPutsItOnTheClipboard)
{
    const std::u16string key = u"012345-123456-234567-345678";
    RecoveryKeyDialog dialog(key);
    dialog.show();
    // OK stays off until the box confirming the key was stored is ticked.
    EXPECT_FALSE(Button(dialog, "okButton")->isEnabled());
    // While OK is off, Enter does not close the dialog.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    Button(dialog, "copyRecoveryKey")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), ToQString(key));
    dialog.findChild<QCheckBox*>(QStringLiteral("recoveryKeyStored"))->setChecked(true);
    Button(dialog, "okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A real container and the current library's VerifyPassword behind the dialog.
TEST(UnlockPasswordDialog, WrongPasswordKeepsItOpenWith133AndTheRightOneClosesIt)
{
    QTemporaryDir folder;
    const std::u16string source = ToU16(folder.filePath(QStringLiteral("a.txt")));
    const std::u16string container = ToU16(folder.filePath(QStringLiteral("a.lock")));
    testing_support::WriteFile(ToQString(source), "hello");
    auto& service = QVTRLibV2::Library::TheJobService();
    // Makes a real container sealed with the password "Right".
    ASSERT_EQ(service.Execute(0, app::BuildEncryptJob<std::u16string>(container, {source}, u"Right", u""), 0, 0), 0);
    QVTRLibV2::ContainerHandle handle = service.OpenContainer(container);
    ASSERT_TRUE(handle);

    int asked = 0;
    UnlockPasswordDialog dialog(container, {}, [&](const app::DualPassword& password) {
        ++asked;
        // A wrong password gives any result other than 1, so the dialog shows its own message.
        return QVTRLibV2::Library::VerifyPassword(service, *handle, password.wide) == 1;
    });
    MessageBoxScript script;
    dialog.show();
    // A wrong case, an empty password and a trailing space all reach the check, which is why it
    // runs four times in all.
    for (const QString& wrong : {QStringLiteral("right"), QString(), QStringLiteral("Right ")}) {
        Type(dialog, "password", wrong);
        Button(dialog, "okButton")->click();
        EXPECT_TRUE(dialog.isVisible());
    }
    EXPECT_EQ(script.Texts(), std::vector<QString>(3, k133));
    script.Clear();

    Type(dialog, "password", QStringLiteral("Right"));
    Button(dialog, "okButton")->click();
    EXPECT_TRUE(script.Texts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Password().wide, u"Right");
    // ASCII has the same bytes in 932, so the narrow form equals the text.
    EXPECT_EQ(dialog.Password().narrow, "Right");
    EXPECT_EQ(asked, 4);
    // The handle is given back to the service, since the test opened it itself.
    service.CloseContainer(std::move(handle));
}

TEST(PasswordDialogs, CommentButtonShowsTheWideCommentElseTheNarrowOneElse147)
{
    struct Case {
        app::DualText comment;
        QString shown;
    };
    // A narrow comment only is decoded from 932. A wide comment only is shown as it is. When both
    // exist the wide one wins. With neither, k147 is shown.
    const Case cases[] = {
        {{platform::Cp932FromUtf16(u"メモ").bytes, u""}, QStringLiteral("メモ")},
        {{"", u"ワイド"}, QStringLiteral("ワイド")},
        // A current comment's narrow twin has lost what 932 cannot hold.
        {{platform::Cp932FromUtf16(u"für Büro ☃ 한글").bytes, u"für Büro ☃ 한글"}, QStringLiteral("für Büro ☃ 한글")},
        {{}, k147},
    };
    for (const Case& c : cases) {
        UnlockPasswordDialog unlock(u"/x/a.lock", c.comment, [](const app::DualPassword&) { return false; });
        AppPasswordDialog app("pw", c.comment);
        for (QDialog* dialog : {static_cast<QDialog*>(&unlock), static_cast<QDialog*>(&app)}) {
            MessageBoxScript script;
            dialog->show();
            Button(*dialog, "commentButton")->click();
            // Each dialog gets its own script, so one message per dialog proves both show the
            // comment.
            EXPECT_EQ(script.Texts(), std::vector<QString>{c.shown});
            EXPECT_TRUE(dialog->isVisible());
        }
    }
}

TEST(AppPasswordDialog, ComparesTheStoredPasswordExactly)
{
    const std::string stored = "Pass word";
    // A trailing space, a wrong case, a prefix and an empty password are all refused.
    for (const QString& wrong :
         {QStringLiteral("Pass word "), QStringLiteral("pass word"), QStringLiteral("Pass"), QString()}) {
        MessageBoxScript script;
        AppPasswordDialog dialog(stored, {});
        dialog.show();
        Type(dialog, "password", wrong);
        Button(dialog, "okButton")->click();
        EXPECT_EQ(script.Texts(), std::vector<QString>{k133}) << wrong.toStdString();
        EXPECT_TRUE(dialog.isVisible());
    }
    MessageBoxScript script;
    AppPasswordDialog dialog(stored, {});
    dialog.show();
    Type(dialog, "password", QStringLiteral("Pass word"));
    Button(dialog, "okButton")->click();
    EXPECT_TRUE(script.Texts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The edits' text cannot be wiped, only dropped: each password dialog empties
// its password edits when it closes, and an accepted password survives that.
TEST(PasswordDialogs, ClosingEmptiesThePasswordEditsAndKeepsTheResult)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        SetPasswordDialog set;
        UnlockPasswordDialog unlock(u"/x/a.lock", {},
                                    [](const app::DualPassword& typed) { return typed.wide == u"pw"; });
        AppPasswordDialog app("pw", {});
        const std::vector<std::pair<QDialog*, std::vector<const char*>>> dialogs = {
            {&set, {"password", "confirmation"}}, {&unlock, {"password"}}, {&app, {"password"}}};
        for (const auto& [dialog, edits] : dialogs) {
            dialog->show();
            for (const char* edit : edits) Type(*dialog, edit, QStringLiteral("pw"));
            if (accept) Button(*dialog, "okButton")->click();
            else dialog->reject();
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), accept ? QDialog::Accepted : QDialog::Rejected);
            // The edits are empty after the dialog closes, whether it was accepted or cancelled.
            for (const char* edit : edits) EXPECT_TRUE(Edit(*dialog, edit)->text().isEmpty()) << edit;
        }
        if (accept) {
            // The result is read after closing and still holds the password.
            EXPECT_EQ(set.Result().password.narrow, "pw");
            EXPECT_EQ(unlock.Password().wide, u"pw");
        }
    }
}

// Every dialog: a caption that names its step and the program, the size its
// contents ask for and no other (a tiling compositor floats it, nothing
// maximises it), Japanese buttons, and Escape and the close box mean Cancel
// without a message.
TEST(Dialogs, CaptionedEscapeAndCloseBoxCancel)
{
    // Indexed by `which`, so this array follows MakeDialog's order.
    const QString steps[] = {QStringLiteral("パスワードの設定"),
                             QStringLiteral("ロックの解除"),
                             QStringLiteral("アプリケーションパスワード"),
                             QStringLiteral("出力先の選択"),
                             QStringLiteral("上書きの確認"),
                             QStringLiteral("パスワードの設定"),
                             QStringLiteral("ロックの解除"),
                             QStringLiteral("回復キー"),
                             QStringLiteral("ロックの解除")};
    for (int which = 0; which < testing_support::kDialogCount; ++which) {
        for (bool escape : {true, false}) {
            MessageBoxScript script;
            std::unique_ptr<QDialog> dialog = testing_support::MakeDialog(which);
            dialog->show();
            EXPECT_EQ(dialog->windowTitle(), steps[which] + QStringLiteral(" - QX ヴォルティン2"));
            // The dialog cannot be resized, because its minimum and maximum sizes are the same.
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << which;
            EXPECT_EQ(dialog->size(), dialog->sizeHint()) << which;
            // Dialogs 0, 1, 2, 5, 6 and 8 ask for a password and must be at least 360 pixels wide.
            // Dialog 3 must be at least 400, and the rest have no minimum.
            const bool password = which < 3 || which == 5 || which == 6 || which == 8;
            EXPECT_GE(dialog->width(), password ? 360 : which == 3 ? 400 : 0) << which;  // widths they ask for
            // Dialog 4, the overwrite question, names its Cancel button "button2" and has no OK
            // button.
            const auto* cancel = dialog->findChild<QPushButton*>(which == 4 ? "button2" : "cancelButton");
            ASSERT_NE(cancel, nullptr) << which;
            EXPECT_EQ(cancel->text(), QStringLiteral("キャンセル"));
            if (which != 4) {
                EXPECT_EQ(Button(*dialog, "okButton")->text(), QStringLiteral("OK"));
            }
            if (escape) {
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            } else {
                dialog->close();
            }
            EXPECT_FALSE(dialog->isVisible()) << which;
            // Escape and the close box both give Rejected, with no message shown.
            EXPECT_EQ(dialog->result(), QDialog::Rejected) << which;
            EXPECT_TRUE(script.Texts().empty()) << which;
        }
    }
}

}  // namespace
}  // namespace qxv::ui
