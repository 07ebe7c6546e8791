/*
 * Settings page for the application password asked at start and the comment new containers carry.
 * OnOpen creates every widget, so it must run before DiffersFrom or OnCollect, which read them.
 * OnOpen fills the widgets from the working record and connects each edit and checkbox to Refresh.
 * DiffersFrom compares the widgets with the snapshot. OnCollect checks the password while 1021 is
 * checked, then writes password, comment and both flags into the working record. The password is
 * held in its code page 932 narrow form and shown through its UTF-16 conversion.
 */
#include "ui/password_page.h"

#include <QFormLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/message_texts.h"
#include "app/password_rules.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "ui/password_dialogs.h"

namespace qxv::ui {
namespace {

// It may also seal a container of either Windows format, so it keeps to their limit.
int MaxPasswordLength() { return static_cast<int>(formats::LegacyFormat().newPasswordMaxLength); }

// The record keeps these flags as 1 or 0, so every comparison and store goes through this value
// rather than a bool.
int32_t CheckValue(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

CPasswordPage::CPasswordPage(const settings::SettingsRecord& snapshot, std::function<void()> modifiedChanged)
    : CPropertyPage(snapshot, std::move(modifiedChanged))
{
}

void CPasswordPage::OnOpen(const settings::SettingsRecord& working)
{
    auto* layout = new QVBoxLayout(this);
    askAtOpen_ = new QCheckBox(Tr(u"このアプリケーションを開く時にパスワードを求める(&O)"), this);
    askAtOpen_->setObjectName(QStringLiteral("check1021"));
    useForEnc_ = new QCheckBox(Tr(u"暗号化のパスワードにも利用する(&U)"), this);
    useForEnc_->setObjectName(QStringLiteral("check1022"));
    useForEnc_->setStyleSheet(QStringLiteral("margin-left: 20px"));
    layout->addWidget(askAtOpen_);
    layout->addWidget(useForEnc_);

    auto* form = new QFormLayout;
    form->setContentsMargins(20, 8, 0, 0);
    const auto addEdit = [&](const char* objectName, const QString& label, bool masked) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(objectName));
        if (masked) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setMaxLength(std::numeric_limits<int>::max());  // nothing cut: the note says the limit
            // Only the two masked edits drive the length note, since only the password has a
            // limit.
            connect(edit, &QLineEdit::textChanged, this, [this] { ShowLength(); });
        }
        form->addRow(label, edit);
        connect(edit, &QLineEdit::textChanged, this, [this] { Refresh(); });
        return edit;
    };
    password_ = addEdit("edit1027", Tr(u"パスワード(&P)"), true);
    confirm_ = addEdit("edit1050", Tr(u"パスワード確認(&C)"), true);
    lengthNote_ = new QLabel(this);
    lengthNote_->setObjectName(QStringLiteral("passwordLengthNote"));
    lengthNote_->setWordWrap(true);
    form->addRow(QString(), lengthNote_);
    comment_ = addEdit("edit1056", Tr(u"コメント(&M)"), false);
    layout->addLayout(form);
    layout->addStretch(1);

    askAtOpen_->setChecked(working.IsOpenPassword != 0);
    useForEnc_->setChecked(working.IsOpenPasswordUseEnc != 0);
    // A stored password that is not valid 932 shows as empty; the page then
    // counts as changed and the user sees that it must be typed again.
    const crypto::SecretString<char16_t> wide =
        crypto::SecretString<char16_t>::Take(platform::Utf16FromCp932(working.AppOpenPassword).value_or(u""));
    const QString stored = ToQString(wide);
    password_->setText(stored);
    confirm_->setText(stored);
    comment_->setText(ToQString(working.CommentW));
    // Set explicitly for the case where setText left an edit empty, changed nothing and so emitted
    // no textChanged.
    ShowLength();
    // The toggled connection is made only afterwards, so the initial enabled state has to be
    // applied by hand.
    EnableDependents();

    // Connected after the initial setChecked calls, so loading the record does not trigger
    // Refresh.
    connect(askAtOpen_, &QCheckBox::toggled, this, [this] {
        EnableDependents();
        Refresh();
    });
    connect(useForEnc_, &QCheckBox::toggled, this, [this] { Refresh(); });
}

void CPasswordPage::ShowLength()
{
    // The longer edit decides, so a confirmation typed past the limit is flagged even when the
    // password itself is short.
    const qsizetype longest = std::max(password_->text().size(), confirm_->text().size());
    lengthNote_->setText(PasswordLengthNote(MaxPasswordLength(), longest));
    // Shown from exactly the limit onward: at limit minus one it is hidden, and at the limit it
    // appears before anything is refused.
    lengthNote_->setVisible(longest >= MaxPasswordLength());
}

void CPasswordPage::EnableDependents()
{
    const bool on = askAtOpen_->isChecked();
    // The comment edit is disabled along with the password edits while 1021 is unchecked.
    for (QWidget* control : {static_cast<QWidget*>(useForEnc_), static_cast<QWidget*>(password_),
                             static_cast<QWidget*>(confirm_), static_cast<QWidget*>(comment_)}) {
        control->setEnabled(on);
    }
}

crypto::SecretString<char> CPasswordPage::NarrowPassword() const
{
    // The narrow form is what the record stores, so DiffersFrom and OnCollect both compare in that
    // form.
    return PasswordFromQString(password_->text()).narrow;
}

bool CPasswordPage::DiffersFrom(const settings::SettingsRecord& snapshot) const
{
    // A confirmation that differs from the password counts as a change even when the password
    // equals the stored one, so the page stays modified until the two match.
    return CheckValue(askAtOpen_) != snapshot.IsOpenPassword ||
           CheckValue(useForEnc_) != snapshot.IsOpenPasswordUseEnc || password_->text() != confirm_->text() ||
           NarrowPassword() != snapshot.AppOpenPassword || ToU16(comment_->text()) != snapshot.CommentW;
}

bool CPasswordPage::OnCollect(settings::SettingsRecord& working, bool& changed)
{
    if (askAtOpen_->isChecked()) {
        // Each check returns on its own, so the user hears only of the first failure, in this
        // order: empty, mismatch, length, then the 932 refusal.
        if (password_->text().isEmpty()) {
            ShowMessageBox(this, Tr(app::kTextPasswordRequired));
            return false;
        }
        if (password_->text() != confirm_->text()) {
            ShowMessageBox(this, Tr(app::kTextPasswordsDiffer));
            return false;
        }
        // Length is counted in UTF-16 units, the same unit the note uses.
        if (password_->text().size() > MaxPasswordLength()) {
            ShowMessageBox(this, PasswordLengthNote(MaxPasswordLength(), password_->text().size()));
            password_->setFocus();
            return false;
        }
        // Stored in 932 and typed again at every start: it must survive both.
        if (const std::optional<std::u16string> refusal =
                app::PasswordRefusal(PasswordFromQString(password_->text()).wide, app::PasswordUse::CodePage932)) {
            ShowMessageBox(this, ToQString(*refusal));
            password_->setFocus();
            password_->selectAll();
            return false;
        }
        StoreIfDiffers(working.AppOpenPassword, NarrowPassword(), changed);
    } else if (!working.AppOpenPassword.empty()) {
        working.AppOpenPassword.clear();
        changed = true;
    }
    // The comment is written whether or not 1021 is checked; both its wide and its narrow field
    // are passed.
    StoreWideIfDiffers(working.CommentW, working.Comment, ToU16(comment_->text()), changed);
    StoreIfDiffers(working.IsOpenPassword, CheckValue(askAtOpen_), changed);
    StoreIfDiffers(working.IsOpenPasswordUseEnc, CheckValue(useForEnc_), changed);
    return true;
}

}  // namespace qxv::ui
