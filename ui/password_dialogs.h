#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <string_view>

#include "app/password_strength.h"
#include "app/ui_port.h"
#include "formats/registry.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qxv::ui {

// Shows the comment of a container or of the settings: the wide one when set
// (the narrow twin of a current comment has lost what 932 cannot hold), else
// the narrow one, else string 147.
void ShowComment(QWidget* owner, const app::DualText& comment);

// Dialog 133: the password, its confirmation and an optional comment for a
// container about to be written. For the legacy format the password must
// have a code page 932 form. Under the password a meter and a line say how
// long it resists guessing against the format's key (`keyCost`); a weak
// password draws a warning but is accepted. The dialog names the first of
// the `items` it is for, and how many there are. Nothing typed is cut: once
// either edit reaches `maxLength` UTF-16 units a line says so, and beyond it
// OK is off. With `offersKeyFile` a key file may be used too: one chosen, or
// one made new at the path typed; alone, or with the password (both are then
// needed to open the container).
class SetPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit SetPasswordDialog(bool legacyFormat = false, app::PasswordKeyCost keyCost = app::kMd5KeyCost,
                               const app::ItemsToEncrypt& items = {},
                               int maxLength = static_cast<int>(formats::CurrentFormat().newPasswordMaxLength),
                               bool offersKeyFile = false, QWidget* parent = nullptr);
    // Valid once the dialog was accepted.
    const app::NewPassword& Result() const { return result_; }
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TryAccept();
    QWidget* StrengthBox();
    void ShowStrength();
    bool TooLong() const;
    void ShowLength();
    QWidget* KeyFileBox();
    void MakeKeyFile();

    QLineEdit* password_;
    QLineEdit* confirmation_;
    QLineEdit* comment_;
    QProgressBar* strengthMeter_;
    QLabel* guessingTime_;
    QLabel* weakWarning_;
    QLabel* lengthNote_;
    QPushButton* ok_ = nullptr;
    QCheckBox* useKeyFile_ = nullptr;  // null when no key file is offered
    QLineEdit* keyFile_ = nullptr;
    int maxLength_;
    bool legacyFormat_;
    app::PasswordKeyCost keyCost_;
    app::NewPassword result_;
};

// The line that states a password's length limit once `typed` reaches it.
QString PasswordLengthNote(int maxLength, qsizetype typed);

// "report.pdf", or "report.pdf and 2 more": the line that names what a new
// container will hold.
QString ItemsLine(const app::ItemsToEncrypt& items);

// Dialog 144: the password of the container at `containerPath` (its name is
// shown, so two dialogs at once can be told apart), checked by the
// container's own library (`verify`) before the dialog closes. Given
// `verifyKeys` instead, it also takes what `ways` names (a key file or
// identity file, a recovery key typed in groups), and the password may stay
// empty; a recovery key's typo is named by its group before any check, and
// the check's text is shown when the keys do not open it.
class UnlockPasswordDialog : public QDialog {
    Q_OBJECT
public:
    using Verify = std::function<bool(const app::DualPassword&)>;
    UnlockPasswordDialog(const std::u16string& containerPath, app::DualText comment, Verify verify,
                         QWidget* parent = nullptr);
    UnlockPasswordDialog(const std::u16string& containerPath, app::DualText comment, app::UnlockWays ways,
                         app::UiPort::VerifyKeys verifyKeys, QWidget* parent = nullptr);
    const app::DualPassword& Password() const { return keys_.password; }
    const app::UnlockKeys& Keys() const { return keys_; }
    void done(int result) override;

private:
    void Build(const std::u16string& containerPath);
    void TryAccept();

    QLineEdit* edit_ = nullptr;
    QLineEdit* keyFile_ = nullptr;      // null when no file is taken
    QLineEdit* recoveryKey_ = nullptr;  // null when no recovery key is taken
    app::DualText comment_;
    app::UnlockWays ways_;
    Verify verify_;
    app::UiPort::VerifyKeys verifyKeys_;
    app::UnlockKeys keys_;
};

// Dialog 150: the application password before the settings sheet opens.
class AppPasswordDialog : public QDialog {
    Q_OBJECT
public:
    AppPasswordDialog(std::string_view storedPassword, app::DualText comment, QWidget* parent = nullptr);
    void done(int result) override;

private:
    void TryAccept();

    QLineEdit* edit_;
    crypto::SecretString<char> storedPassword_;
    app::DualText comment_;
};

}  // namespace qxv::ui
