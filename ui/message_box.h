#pragma once
#include <QMessageBox>
#include <QString>
#include <string>
#include <vector>

#include "app/message_texts.h"
#include "app/text_catalogue.h"
#include "app/ui_port.h"

class QDialog;
class QDialogButtonBox;
class QWidget;

namespace qxv::ui {

// A text of the program in the user's language (see app::Text).
inline QString Tr(std::u16string_view japanese) { return QString::fromStdU16String(app::Text(japanese)); }

// The caption of every window and box of the program (string 128).
inline QString Caption() { return Tr(app::kTextProgramName); }

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// The one way the program shows a message box: captioned with string 128,
// Japanese buttons, the information icon unless told otherwise. Closing a
// Yes/No box without an answer counts as No.
BoxAnswer ShowMessageBox(QWidget* owner, const QString& text, QMessageBox::Icon icon = QMessageBox::Information,
                         BoxButtons buttons = BoxButtons::Ok);

// The box icon for the program's kind of message.
QMessageBox::Icon BoxIcon(app::MessageIcon icon);

// How wide a window must be for a window manager to show title uncut: the
// title in a bold font a fifth larger than font, and room for its buttons.
int TitleBarWidth(const QString& title, const QFont& font);

struct ShownMessage {
    QString text;
    QMessageBox::Icon icon;
    BoxButtons buttons;
};

// While one of these lives, boxes are not shown but recorded and answered from
// its queue (Ok for an Ok box; No for a Yes/No box once the queue is empty),
// so tests never wait on a modal box. GUI thread only; they do not nest.
class MessageBoxScript {
public:
    MessageBoxScript();
    ~MessageBoxScript();
    MessageBoxScript(const MessageBoxScript&) = delete;
    MessageBoxScript& operator=(const MessageBoxScript&) = delete;

    void QueueAnswer(BoxAnswer answer) { answers_.push_back(answer); }
    const std::vector<ShownMessage>& Shown() const { return shown_; }
    std::vector<QString> Texts() const;
    void Clear() { shown_.clear(); }

private:
    friend BoxAnswer ShowMessageBox(QWidget*, const QString&, QMessageBox::Icon, BoxButtons);
    BoxAnswer Record(const QString& text, QMessageBox::Icon icon, BoxButtons buttons);

    std::vector<BoxAnswer> answers_;
    std::vector<ShownMessage> shown_;
};

// What every dialog shares: the caption, no help button (Escape and the close
// box reject, as Cancel does), the size its contents ask for and no other,
// and OK / キャンセル buttons.
// The title names the step, then the program: "<step> - QX Vaultine2".
void SetUpDialog(QDialog& dialog, const QString& step = {});
// OK is the default button; the caller connects accepted() to its own check.
// Cancel rejects the dialog.
QDialogButtonBox* OkCancelButtons(QDialog& dialog);

// A control's text without its mnemonic, as a name to speak: "パスワード(&P)"
// is "パスワード", "&Password" is "Password", "&&" stays one "&".
QString WithoutMnemonic(const QString& text);

// A screen reader speaks a control's text with its mnemonic as written, the
// Japanese "(&P)" as "(P)": every button, group and labelled field below
// `root` that has none of its own gets the name without it.
void NameWithoutMnemonics(QWidget& root);

inline QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::u16string ToU16(const QString& text) { return text.toStdU16String(); }
// Code page 932 text for display; bytes that are not 932 are shown as UTF-8
// would read them, never dropped silently.
QString QStringFromCp932(const std::string& text);
// An edit's text in both widths: UTF-16 as typed, narrow as its 932 form.
app::DualText DualFromQString(const QString& text);
// The same for a password. A QString (and the edit holding it) cannot be made
// to wipe itself: the text is taken out into secrets at once, and the dialogs
// clear their password edits when they close.
app::DualPassword PasswordFromQString(const QString& text);

}  // namespace qxv::ui
