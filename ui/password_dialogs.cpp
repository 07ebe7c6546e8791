#include "ui/password_dialogs.h"

#include <QCheckBox>
#include <QColor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/key_files.h"
#include "app/message_texts.h"
#include "app/password_rules.h"
#include "crypto/key_text.h"
#include "ui/message_box.h"

namespace qxv::ui {
namespace {

constexpr std::u16string_view kString133 = u"パスワードが違います。";
using app::kTextPasswordRequired;
using app::kTextPasswordsDiffer;
constexpr std::u16string_view kString147 = u"コメントは設定されていません。";

// No edit cuts what is typed or pasted: a silently shortened password
// would lock the user out. The new-password dialog states its limit instead.
QLineEdit* PasswordEdit(QWidget* parent, const QString& objectName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

QPushButton* CommentButton(QWidget* parent)
{
    auto* button = new QPushButton(Tr(u"コメント(&M)"), parent);
    button->setObjectName(QStringLiteral("commentButton"));
    button->setAutoDefault(false);
    return button;
}

struct Row {
    QString label;
    QWidget* field;
};

// The prompt on top, one labelled row per edit, then the buttons (and the
// comment button beside OK and Cancel where there is one). The edits exist
// before the buttons are made, so Tab walks them top to bottom and then the
// buttons, and the keyboard starts in the first edit.
QDialogButtonBox* Frame(QDialog& dialog, const QString& step, const QString& prompt, const std::vector<Row>& rows,
                        QPushButton* commentButton)
{
    SetUpDialog(dialog, step);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(prompt, &dialog));
    auto* form = new QFormLayout;
    for (const Row& row : rows) {
        form->addRow(row.label, row.field);
        // A row of several controls: its label's key takes the keyboard into the first.
        if (row.field->focusProxy() != nullptr)
            if (auto* label = qobject_cast<QLabel*>(form->labelForField(row.field)))
                label->setBuddy(row.field->focusProxy());
    }
    layout->addLayout(form);
    QDialogButtonBox* buttons = OkCancelButtons(dialog);
    if (commentButton != nullptr) buttons->addButton(commentButton, QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    // At least what the contents need: a minimum set by hand would otherwise win over the layout's.
    dialog.setMinimumWidth(std::max(360, layout->minimumSize().width()));
    for (const Row& row : rows) {
        if (row.field->focusPolicy() != Qt::NoFocus) {
            row.field->setFocus();
            break;
        }
    }
    return buttons;
}

// A read-only line in a labelled row that names what the dialog is for; the
// full path shows on hover. Not a stop for Tab: there is nothing to type.
QLineEdit* NameLine(QWidget* parent, const QString& objectName, const QString& text, const QString& path)
{
    auto* line = new QLineEdit(text, parent);
    line->setObjectName(objectName);
    line->setReadOnly(true);
    line->setFocusPolicy(Qt::NoFocus);
    line->setFrame(false);
    line->setToolTip(path);
    line->setCursorPosition(0);
    return line;
}

QString FileName(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);  // "photos/" is the folder photos
    const QString name = QFileInfo(trimmed).fileName();
    return name.isEmpty() ? trimmed : name;
}

// A path edit with a button that picks a file into it; the row's label
// moves the keyboard into the edit.
QWidget* FileRow(QWidget* parent, QLineEdit* edit, const std::vector<QPushButton*>& buttons)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    for (QPushButton* button : buttons) {
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    row->setFocusProxy(edit);
    return row;
}

QPushButton* BrowseButton(QWidget* parent, QLineEdit* into, const QString& caption)
{
    auto* button = new QPushButton(Tr(u"参照...(&B)"), parent);
    button->setObjectName(QStringLiteral("browseKeyFile"));
    QObject::connect(button, &QPushButton::clicked, parent, [parent, into, caption] {
        const QString chosen = QFileDialog::getOpenFileName(parent, caption, into->text());
        if (!chosen.isEmpty()) into->setText(chosen);
        into->setFocus();
    });
    return button;
}

QLineEdit* PathEdit(QWidget* parent, const QString& objectName, const QString& accessibleName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessibleName);
    return edit;
}

// A recovery key is typed from paper: shown as typed, in a fixed-width font
// wide enough for all 16 groups, so each can be checked against the paper.
QLineEdit* RecoveryKeyEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("recoveryKey"));
    edit->setAccessibleName(Tr(u"回復キー"));
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QString sample = QStringLiteral("000000");
    for (size_t group = 1; group < crypto::key_text::kRecoveryGroups; ++group) sample += QStringLiteral("-000000");
    edit->setPlaceholderText(sample);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(sample + QStringLiteral("00")));
    edit->setToolTip(
        Tr(u"6桁の数字16組です。組の間の「-」や空白は省いても構いません。各組の最後の1桁で入力の誤りを見つけます。"));
    return edit;
}

// Tells the user why a password cannot be used, if it cannot.
bool Refused(QWidget* owner, std::u16string_view password, app::PasswordUse use)
{
    const std::optional<std::u16string> refusal = app::PasswordRefusal(password, use);
    if (refusal) ShowMessageBox(owner, ToQString(*refusal));
    return refusal.has_value();
}

// After a refused password the text is selected, so typing again replaces it.
void SelectForRetyping(QLineEdit* edit)
{
    edit->setFocus();
    edit->selectAll();
}

}  // namespace

void ShowComment(QWidget* owner, const app::DualText& comment)
{
    if (!comment.wide.empty()) {
        ShowMessageBox(owner, ToQString(comment.wide));
    } else if (!comment.narrow.empty()) {
        ShowMessageBox(owner, QStringFromCp932(comment.narrow));
    } else {
        ShowMessageBox(owner, Tr(kString147));
    }
}

QString PasswordLengthNote(int maxLength, qsizetype typed)
{
    return Tr(u"パスワードは%1文字までです（入力：%2文字）。").arg(maxLength).arg(static_cast<qlonglong>(typed));
}

QString ItemsLine(const app::ItemsToEncrypt& items)
{
    const QString first = FileName(ToQString(items.first));
    if (items.count <= 1) return first;
    return Tr(u"%1 ほか%2個").arg(first).arg(static_cast<qulonglong>(items.count - 1));
}

SetPasswordDialog::SetPasswordDialog(bool legacyFormat, app::PasswordKeyCost keyCost, const app::ItemsToEncrypt& items,
                                     int maxLength, bool offersKeyFile, QWidget* parent)
    : QDialog(parent), maxLength_(maxLength), legacyFormat_(legacyFormat), keyCost_(keyCost)
{
    std::vector<Row> rows;
    if (items.count > 0) {
        rows.push_back({Tr(u"対象"), NameLine(this, QStringLiteral("items"), ItemsLine(items),
                                              QDir::toNativeSeparators(ToQString(items.first)))});
    }
    password_ = PasswordEdit(this, QStringLiteral("password"));
    QWidget* strength = StrengthBox();
    confirmation_ = PasswordEdit(this, QStringLiteral("confirmation"));
    lengthNote_ = new QLabel(this);
    lengthNote_->setObjectName(QStringLiteral("passwordLengthNote"));
    lengthNote_->setWordWrap(true);
    rows.insert(rows.end(), {{Tr(u"パスワード(&P)"), password_},
                             {QString(), strength},
                             {Tr(u"パスワード確認(&C)"), confirmation_},
                             {QString(), lengthNote_}});
    if (offersKeyFile) {
        useKeyFile_ = new QCheckBox(Tr(u"キーファイルも使う(&K)"), this);
        useKeyFile_->setObjectName(QStringLiteral("useKeyFile"));
        useKeyFile_->setToolTip(Tr(u"キーファイルだけで、またはパスワードとキーファイルの両方で開けるようにします。"));
        rows.push_back({QString(), useKeyFile_});
        rows.push_back({Tr(u"キーファイル(&F)"), KeyFileBox()});
    }
    comment_ = new QLineEdit(this);
    comment_->setObjectName(QStringLiteral("comment"));
    rows.push_back({Tr(u"コメント(&M)"), comment_});
    QDialogButtonBox* buttons = Frame(*this, Tr(u"パスワードの設定"),
                                      Tr(u"ロックを解除するためのパスワードを設定してください。"), rows, nullptr);
    ok_ = buttons->findChild<QPushButton*>(QStringLiteral("okButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SetPasswordDialog::TryAccept);
    for (QLineEdit* edit : {password_, confirmation_})
        connect(edit, &QLineEdit::textChanged, this, &SetPasswordDialog::ShowLength);
    ShowLength();
    // The comment counts too: anyone reads it without the password.
    connect(password_, &QLineEdit::textChanged, this, &SetPasswordDialog::ShowStrength);
    connect(comment_, &QLineEdit::textChanged, this, &SetPasswordDialog::ShowStrength);
    NameWithoutMnemonics(*this);
}

// The key file's path, a button to choose one and one to make a new one at
// the path typed; all off until the box above is ticked.
QWidget* SetPasswordDialog::KeyFileBox()
{
    keyFile_ = PathEdit(this, QStringLiteral("keyFile"), Tr(u"キーファイル"));
    QPushButton* choose = BrowseButton(this, keyFile_, Tr(u"キーファイルの選択"));
    auto* make = new QPushButton(Tr(u"新規作成(&N)"), this);
    make->setObjectName(QStringLiteral("makeKeyFile"));
    make->setToolTip(
        Tr(u"入力した場所に、ランダムな内容の新しいキーファイルを作成します。既にあるファイルは上書きしません。"));
    connect(make, &QPushButton::clicked, this, &SetPasswordDialog::MakeKeyFile);
    QWidget* row = FileRow(this, keyFile_, {choose, make});
    row->setEnabled(false);
    connect(useKeyFile_, &QCheckBox::toggled, row, &QWidget::setEnabled);
    return row;
}

void SetPasswordDialog::MakeKeyFile()
{
    QString path = keyFile_->text();
    if (path.isEmpty()) path = QFileDialog::getSaveFileName(this, Tr(u"新しいキーファイル"), QDir::homePath());
    if (path.isEmpty()) return;
    if (const std::optional<std::u16string> failure = app::MakeKeyFile(ToU16(path))) {
        ShowMessageBox(this, ToQString(*failure));
        SelectForRetyping(keyFile_);
        return;
    }
    keyFile_->setText(path);
    keyFile_->setFocus();
}

// The line and the warning are laid out shown, with their texts, and hidden
// only now: a widget hidden from the start is measured before it is polished,
// and the dialog would grow when it first appears.
void SetPasswordDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ShowStrength();
}

QWidget* SetPasswordDialog::StrengthBox()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    strengthMeter_ = new QProgressBar(box);
    strengthMeter_->setObjectName(QStringLiteral("strengthMeter"));
    strengthMeter_->setAccessibleName(Tr(u"パスワードの強度"));
    strengthMeter_->setRange(0, app::kStrengthMeterFullBits);
    guessingTime_ = new QLabel(box);
    guessingTime_->setObjectName(QStringLiteral("guessingTime"));
    weakWarning_ = new QLabel(ToQString(app::WeakPasswordWarning()), box);
    weakWarning_->setObjectName(QStringLiteral("weakPasswordWarning"));
    guessingTime_->setText(ToQString(app::GuessingTimeLine({}, keyCost_)));
    // Room for the widest line and for the warning is kept from the start, so
    // the dialog keeps its size while one types and no text is ever cut.
    int widest = 0;
    for (int unit = 0; unit <= static_cast<int>(app::GuessingTime::Unit::OverAMillionYears); ++unit) {
        app::PasswordStrength sample;
        sample.time = {static_cast<app::GuessingTime::Unit>(unit), 999999};
        widest = std::max(
            widest, guessingTime_->fontMetrics().horizontalAdvance(ToQString(app::GuessingTimeLine(sample, keyCost_))));
    }
    guessingTime_->setMinimumWidth(widest);
    // Empty, the meter would look like one more field to type in: it shows
    // only once there is a password to measure.
    for (QWidget* shownWhenTyped : {static_cast<QWidget*>(strengthMeter_), static_cast<QWidget*>(guessingTime_),
                                    static_cast<QWidget*>(weakWarning_)}) {
        QSizePolicy policy = shownWhenTyped->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        shownWhenTyped->setSizePolicy(policy);
        layout->addWidget(shownWhenTyped);
    }
    return box;
}

void SetPasswordDialog::ShowStrength()
{
    const QString password = password_->text();
    const QString comment = comment_->text();
    const bool typed = !password.isEmpty();
    const app::PasswordStrength strength = app::EstimatePasswordStrength(
        std::u16string_view(reinterpret_cast<const char16_t*>(password.utf16()), static_cast<size_t>(password.size())),
        keyCost_,
        std::u16string_view(reinterpret_cast<const char16_t*>(comment.utf16()), static_cast<size_t>(comment.size())));
    const QString level = typed ? ToQString(app::StrengthLevelText(strength.level)) : QString();
    const QString line = ToQString(app::GuessingTimeLine(strength, keyCost_));
    strengthMeter_->setValue(
        typed ? std::clamp(static_cast<int>(std::lround(strength.bits)), 1, app::kStrengthMeterFullBits) : 0);
    strengthMeter_->setFormat(level);
    strengthMeter_->setAccessibleDescription(typed ? level + u'\n' + line : QString());
    QPalette palette = strengthMeter_->palette();
    palette.setColor(QPalette::Highlight,
                     strength.level == app::PasswordStrength::Level::Strong ? QColor(0x2e, 0x7d, 0x32)
                     : strength.level == app::PasswordStrength::Level::Weak ? QColor(0xef, 0x6c, 0x00)
                                                                            : QColor(0xc6, 0x28, 0x28));
    strengthMeter_->setPalette(palette);
    guessingTime_->setText(line);
    strengthMeter_->setVisible(typed);
    guessingTime_->setVisible(typed);
    weakWarning_->setVisible(typed && strength.Weak());
}

bool SetPasswordDialog::TooLong() const
{
    return std::max(password_->text().size(), confirmation_->text().size()) > maxLength_;
}

void SetPasswordDialog::ShowLength()
{
    const qsizetype longest = std::max(password_->text().size(), confirmation_->text().size());
    if (longest >= maxLength_) {
        lengthNote_->setText(PasswordLengthNote(maxLength_, longest));
    }
    lengthNote_->setVisible(longest >= maxLength_);
    if (ok_ != nullptr) ok_->setEnabled(!TooLong());
}

void SetPasswordDialog::TryAccept()
{
    if (TooLong()) return;  // Enter in an edit still lands here
    const app::DualPassword password = PasswordFromQString(password_->text());
    const app::DualPassword confirmation = PasswordFromQString(confirmation_->text());
    const bool withKeyFile = useKeyFile_ != nullptr && useKeyFile_->isChecked();
    if (withKeyFile) {
        if (const std::optional<std::u16string> refusal = app::KeyFileRefusal(ToU16(keyFile_->text()))) {
            ShowMessageBox(this, ToQString(*refusal));
            SelectForRetyping(keyFile_);
            return;
        }
        // The key file alone: no password at all, neither typed nor confirmed.
        if (password.wide.empty() && confirmation.wide.empty()) {
            result_ = {{}, DualFromQString(comment_->text()), ToU16(keyFile_->text())};
            accept();
            return;
        }
    }
    if (password.wide.empty() || password.narrow.empty()) {
        ShowMessageBox(this, Tr(kTextPasswordRequired));
        SelectForRetyping(password_);
        return;
    }
    // Both widths must agree: two different characters without a 932 form
    // read the same narrow, and the legacy format stores the narrow one.
    if (password.wide != confirmation.wide || password.narrow != confirmation.narrow) {
        ShowMessageBox(this, Tr(kTextPasswordsDiffer));
        SelectForRetyping(password_);
        return;
    }
    if (Refused(this, password.wide, legacyFormat_ ? app::PasswordUse::CodePage932 : app::PasswordUse::Current)) {
        SelectForRetyping(password_);
        return;
    }
    result_ = {password, DualFromQString(comment_->text()), withKeyFile ? ToU16(keyFile_->text()) : std::u16string()};
    accept();
}

void SetPasswordDialog::done(int result)
{
    password_->clear();
    confirmation_->clear();
    QDialog::done(result);
}

UnlockPasswordDialog::UnlockPasswordDialog(const std::u16string& containerPath, app::DualText comment, Verify verify,
                                           QWidget* parent)
    : QDialog(parent), comment_(std::move(comment)), verify_(std::move(verify))
{
    Build(containerPath);
}

UnlockPasswordDialog::UnlockPasswordDialog(const std::u16string& containerPath, app::DualText comment,
                                           app::UnlockWays ways, app::UiPort::VerifyKeys verifyKeys, QWidget* parent)
    : QDialog(parent), comment_(std::move(comment)), ways_(ways), verifyKeys_(std::move(verifyKeys))
{
    Build(containerPath);
}

void UnlockPasswordDialog::Build(const std::u16string& containerPath)
{
    QLineEdit* name =
        NameLine(this, QStringLiteral("containerName"), FileName(ToQString(containerPath)), ToQString(containerPath));
    edit_ = PasswordEdit(this, QStringLiteral("password"));
    std::vector<Row> rows = {{Tr(u"ファイル"), name}, {Tr(u"パスワード(&P)"), edit_}};
    QString prompt = Tr(u"ロックを解除するためのパスワードを入力してください。");
    if (verifyKeys_ && ways_.keyFile) {
        keyFile_ = PathEdit(this, QStringLiteral("keyFile"), Tr(u"キーファイルまたは秘密鍵ファイル"));
        rows.push_back({Tr(u"キーファイル(&F)"),
                        FileRow(this, keyFile_, {BrowseButton(this, keyFile_, Tr(u"キーファイルの選択"))})});
        prompt =
            Tr(u"ロックを解除するためのパスワード、キーファイル（または秘密鍵ファイル）、またはその両方を入力してくださ"
               u"い。");
    }
    if (verifyKeys_ && ways_.recoveryKey) {
        recoveryKey_ = RecoveryKeyEdit(this);
        rows.push_back({Tr(u"回復キー(&R)"), recoveryKey_});
        prompt = ways_.keyFile ? Tr(u"ロックを解除するためのパスワード、キーファイル（または秘密鍵ファイル）、または回"
                                    u"復キーを入力してください。")
                               : Tr(u"ロックを解除するためのパスワードまたは回復キーを入力してください。");
    }
    QPushButton* commentButton = CommentButton(this);
    QDialogButtonBox* buttons = Frame(*this, Tr(u"ロックの解除"), prompt, rows, commentButton);
    connect(buttons, &QDialogButtonBox::accepted, this, &UnlockPasswordDialog::TryAccept);
    connect(commentButton, &QPushButton::clicked, this, [this] { ShowComment(this, comment_); });
    NameWithoutMnemonics(*this);
}

void UnlockPasswordDialog::TryAccept()
{
    const app::DualPassword password = PasswordFromQString(edit_->text());
    if (!password.wide.empty() || !verifyKeys_) {
        if (Refused(this, password.wide, app::PasswordUse::Current)) {
            SelectForRetyping(edit_);
            return;
        }
    }
    if (verifyKeys_) {
        app::UnlockKeys keys{password, keyFile_ != nullptr ? ToU16(keyFile_->text()) : std::u16string(), {}};
        if (recoveryKey_ != nullptr) {
            const QString typed = recoveryKey_->text();
            keys.recoveryKey = crypto::SecretString<char16_t>(std::u16string_view(
                reinterpret_cast<const char16_t*>(typed.utf16()), static_cast<size_t>(typed.size())));
        }
        if (password.wide.empty() && keys.keyFile.empty() && keys.recoveryKey.empty()) {
            ShowMessageBox(
                this, Tr(recoveryKey_ != nullptr ? app::kTextSomeKeyRequired : app::kTextPasswordOrKeyFileRequired));
            SelectForRetyping(edit_);
            return;
        }
        // A typo is the user's to mend before any key is tried.
        if (!keys.recoveryKey.empty()) {
            const app::TypedRecoveryKey recovery = app::ReadTypedRecoveryKey(keys.recoveryKey.view());
            if (!recovery.key) {
                ShowMessageBox(this, ToQString(recovery.refusal));
                SelectForRetyping(recoveryKey_);
                return;
            }
        }
        // What to type again when they do not open it: the password when there is one, else what was given.
        QLineEdit* retype = !password.wide.empty()                                 ? edit_
                            : !keys.keyFile.empty()                                ? keyFile_
                            : recoveryKey_ != nullptr && !keys.recoveryKey.empty() ? recoveryKey_
                                                                                   : edit_;
        const std::optional<std::u16string> refusal = verifyKeys_(keys);
        if (!refusal) {
            keys_ = std::move(keys);
            accept();
            return;
        }
        ShowMessageBox(this, ToQString(*refusal));
        SelectForRetyping(retype);
        return;
    }
    if (verify_ && verify_(password)) {
        keys_.password = password;
        accept();
        return;
    }
    ShowMessageBox(this, Tr(kString133));
    SelectForRetyping(edit_);
}

void UnlockPasswordDialog::done(int result)
{
    edit_->clear();
    if (recoveryKey_ != nullptr) recoveryKey_->clear();
    QDialog::done(result);
}

AppPasswordDialog::AppPasswordDialog(std::string_view storedPassword, app::DualText comment, QWidget* parent)
    : QDialog(parent), storedPassword_(storedPassword), comment_(std::move(comment))
{
    edit_ = PasswordEdit(this, QStringLiteral("password"));
    QPushButton* commentButton = CommentButton(this);
    QDialogButtonBox* buttons = Frame(*this, Tr(u"アプリケーションパスワード"), Tr(u"パスワードを入力してください。"),
                                      {{Tr(u"パスワード(&P)"), edit_}}, commentButton);
    connect(buttons, &QDialogButtonBox::accepted, this, &AppPasswordDialog::TryAccept);
    connect(commentButton, &QPushButton::clicked, this, [this] { ShowComment(this, comment_); });
}

void AppPasswordDialog::TryAccept()
{
    // Byte for byte: case and blanks count.
    if (PasswordFromQString(edit_->text()).narrow == storedPassword_) {
        accept();
        return;
    }
    ShowMessageBox(this, Tr(kString133));
    SelectForRetyping(edit_);
}

void AppPasswordDialog::done(int result)
{
    edit_->clear();
    QDialog::done(result);
}

}  // namespace qxv::ui
