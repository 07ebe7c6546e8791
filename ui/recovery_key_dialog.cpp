/*
 * Shows a freshly made recovery key once, for the user to copy down, copy to the clipboard or
 * save, and accepts only after the user ticks that it is stored. The read-only box shows the key
 * broken into lines of four groups, while Copy and Save use the undivided key_. OK stays disabled
 * until the box is ticked, and the accepted handler checks the tick again. Every way of closing
 * runs done(), which clears the box and overwrites key_ before the dialog ends.
 */
#include "ui/recovery_key_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/key_files.h"
#include "ui/message_box.h"

namespace qxv::ui {
namespace {

// Four groups a line: what a person copies by hand, a line at a time.
QString InLines(const QString& key)
{
    QStringList groups = key.split(u'-');
    QStringList lines;
    // mid clips at the end, so a key of ten groups gives lines of groups 0–3, 4–7 and 8–9, the
    // last one shorter; an empty key gives one empty line.
    for (qsizetype i = 0; i < groups.size(); i += 4) lines << groups.mid(i, 4).join(u'-');
    return lines.join(u'\n');
}

}  // namespace

RecoveryKeyDialog::RecoveryKeyDialog(const std::u16string& recoveryKey, QWidget* parent)
    : QDialog(parent), key_(ToQString(recoveryKey))
{
    SetUpDialog(*this, Tr(u"回復キー"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt =
        new QLabel(Tr(u"この暗号ファイルの回復キーです。表示されるのは今回だけです。\n"
                      u"パスワードやキーファイルを失ったときのために、暗号ファイルとは別の場所に保管してください。"),
                   this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    shown_ = new QPlainTextEdit(InLines(key_), this);
    shown_->setObjectName(QStringLiteral("recoveryKey"));
    shown_->setAccessibleName(Tr(u"回復キー"));
    shown_->setReadOnly(true);
    shown_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    shown_->setTabChangesFocus(true);
    shown_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(shown_->font());
    // The width fits one sample line of four six-character groups in the fixed-width font, plus 24
    // pixels of slack.
    shown_->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("000000-000000-000000-000000")) + 24);
    // Five lines high, plus 12 pixels, whatever the key's length.
    shown_->setFixedHeight(metrics.lineSpacing() * 5 + 12);
    layout->addWidget(shown_);

    auto* actions = new QHBoxLayout;
    auto* copy = new QPushButton(Tr(u"コピー(&C)"), this);
    copy->setObjectName(QStringLiteral("copyRecoveryKey"));
    auto* save = new QPushButton(Tr(u"ファイルに保存(&S)..."), this);
    save->setObjectName(QStringLiteral("saveRecoveryKey"));
    for (QPushButton* button : {copy, save}) {
        // Neither button may become the default when it has focus, so Enter goes to the button
        // box's accepted path and its tick check.
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    actions->addStretch(1);
    layout->addLayout(actions);

    stored_ = new QCheckBox(Tr(u"回復キーを安全な場所に保管しました(&I)"), this);
    stored_->setObjectName(QStringLiteral("recoveryKeyStored"));
    layout->addWidget(stored_);

    QDialogButtonBox* buttons = OkCancelButtons(*this);
    ok_ = buttons->findChild<QPushButton*>(QStringLiteral("okButton"));
    ok_->setEnabled(false);
    layout->addWidget(buttons);
    // toggled carries the new state, so OK follows every tick and untick.
    connect(stored_, &QCheckBox::toggled, ok_, &QPushButton::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (stored_->isChecked()) accept();  // Enter lands here too
    });
    // The undivided key, without the line breaks shown in the box.
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(key_); });
    connect(save, &QPushButton::clicked, this, &RecoveryKeyDialog::Save);
    NameWithoutMnemonics(*this);
    copy->setFocus();
}

void RecoveryKeyDialog::Save()
{
    const QString path = QFileDialog::getSaveFileName(this, Tr(u"回復キーの保存"),
                                                      QDir::home().filePath(QStringLiteral("recovery-key.txt")));
    // An empty path means the file picker was cancelled; nothing is written.
    if (path.isEmpty()) return;
    // The file holds the key as one UTF-8 line ended by a newline.
    const QByteArray text = (key_ + u'\n').toUtf8();
    const std::optional<std::u16string> failure = app::WriteSecretFile(
        ToU16(path), std::span(reinterpret_cast<const uint8_t*>(text.constData()), static_cast<size_t>(text.size())));
    // WriteSecretFile gives a message only on failure; the dialog stays open either way.
    if (failure) ShowMessageBox(this, ToQString(*failure));
}

void RecoveryKeyDialog::done(int result)
{
    // Nothing of the key stays in the dialog once it is closed.
    shown_->clear();
    // Overwrites each character with '0', keeping the length, before the base class closes with
    // OK's or Cancel's result.
    key_.fill(u'0');
    QDialog::done(result);
}

}  // namespace qxv::ui
