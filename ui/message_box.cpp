#include "ui/message_box.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>

#include "platform/text_encoding.h"

namespace qxv::ui {
namespace {

MessageBoxScript* activeScript = nullptr;

// The window manager draws the caption in its own title font, often bolder
// and larger than ours, beside the window's icon and buttons. Qt leaves the
// title of a message box only 50 pixels besides its text, so a small box cut
// the caption to "QX ヴ…ティン2".
void MakeRoomForTheTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    const int width = TitleBarWidth(box.windowTitle(), box.font());
    const QMargins margins = grid->contentsMargins();
    grid->addItem(
        new QSpacerItem(width - margins.left() - margins.right(), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
        grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int TitleBarWidth(const QString& title, const QFont& font)
{
    QFont titleFont = font;
    titleFont.setBold(true);
    if (font.pointSizeF() > 0) titleFont.setPointSizeF(font.pointSizeF() * 1.2);
    else titleFont.setPixelSize(font.pixelSize() * 6 / 5);
    const QFontMetrics metrics(titleFont);
    // The icon and three buttons, each about two lines of the title wide.
    return metrics.horizontalAdvance(title) + 8 * metrics.height();
}

MessageBoxScript::MessageBoxScript()
{
    Q_ASSERT(activeScript == nullptr);
    activeScript = this;
}

MessageBoxScript::~MessageBoxScript()
{
    if (activeScript == this) activeScript = nullptr;
}

std::vector<QString> MessageBoxScript::Texts() const
{
    std::vector<QString> texts;
    for (const ShownMessage& message : shown_) texts.push_back(message.text);
    return texts;
}

BoxAnswer MessageBoxScript::Record(const QString& text, QMessageBox::Icon icon, BoxButtons buttons)
{
    shown_.push_back({text, icon, buttons});
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (answers_.empty()) return BoxAnswer::No;
    const BoxAnswer answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer == BoxAnswer::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

QMessageBox::Icon BoxIcon(app::MessageIcon icon)
{
    switch (icon) {
    case app::MessageIcon::Error: return QMessageBox::Critical;
    case app::MessageIcon::Warning: return QMessageBox::Warning;
    case app::MessageIcon::Information: break;
    }
    return QMessageBox::Information;
}

BoxAnswer ShowMessageBox(QWidget* owner, const QString& text, QMessageBox::Icon icon, BoxButtons buttons)
{
    if (activeScript != nullptr) return activeScript->Record(text, icon, buttons);

    QMessageBox box(icon, Caption(), text, QMessageBox::NoButton, owner);
    MakeRoomForTheTitle(box);
    if (buttons == BoxButtons::Ok) {
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.exec();
        return BoxAnswer::Ok;
    }
    QPushButton* yes = box.addButton(Tr(u"はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(Tr(u"いいえ(&N)"), QMessageBox::NoRole);
    // Every yes-or-no question replaces something on Yes: Enter typed ahead
    // (a password meant for the next dialog) must not answer it.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    NameWithoutMnemonics(box);
    box.exec();
    return box.clickedButton() == yes ? BoxAnswer::Yes : BoxAnswer::No;
}

namespace {

// Fixes a dialog to the size its contents ask for when it is first shown, by
// then its layout is built: a tiling compositor floats a window whose least
// and greatest sizes agree instead of stretching it over the screen, and no
// window manager offers to maximise it. A least width the dialog set for
// itself stays its least width.
class NaturalSize : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = static_cast<QWidget*>(watched);
        NameWithoutMnemonics(*dialog);  // built by now
        if (QLayout* layout = dialog->layout()) {
            if (auto* box = qobject_cast<QBoxLayout*>(layout); box != nullptr && dialog->minimumWidth() > 0) {
                const QMargins margins = box->contentsMargins();
                box->addStrut(dialog->minimumWidth() - margins.left() - margins.right());
            }
            layout->setSizeConstraint(QLayout::SetFixedSize);
            layout->activate();  // before the window is mapped, not on the next turn of the loop
        }
        dialog->removeEventFilter(this);
        deleteLater();
        return false;
    }
};

}  // namespace

void SetUpDialog(QDialog& dialog, const QString& step)
{
    dialog.setWindowTitle(step.isEmpty() ? Caption() : step + QStringLiteral(" - ") + Caption());
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog.installEventFilter(new NaturalSize(&dialog));
}

QDialogButtonBox* OkCancelButtons(QDialog& dialog)
{
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(Tr(u"キャンセル"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("okButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

QString WithoutMnemonic(const QString& text)
{
    static const QRegularExpression japaneseStyle(QStringLiteral("\\(&[^&)]\\)"));
    QString plain = text;
    plain.remove(japaneseStyle);
    for (qsizetype i = plain.indexOf(u'&'); i >= 0 && i < plain.size(); i = plain.indexOf(u'&', i + 1)) {
        plain.remove(i, 1);  // "&&" leaves the second one, which the next search passes over
    }
    return plain;
}

void NameWithoutMnemonics(QWidget& root)
{
    const auto name = [](QWidget* widget, const QString& text) {
        if (widget != nullptr && widget->accessibleName().isEmpty() && text.contains(u'&')) {
            widget->setAccessibleName(WithoutMnemonic(text));
        }
    };
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) name(button, button->text());
    for (QGroupBox* group : root.findChildren<QGroupBox*>()) name(group, group->title());
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->buddy() == nullptr) continue;
        name(label, label->text());
        name(label->buddy(), label->text());
    }
}

QString QStringFromCp932(const std::string& text)
{
    if (std::optional<std::u16string> wide = platform::Utf16FromCp932(text)) return ToQString(*wide);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

app::DualText DualFromQString(const QString& text)
{
    app::DualText dual;
    dual.wide = ToU16(text);
    dual.narrow = platform::Cp932FromUtf16(dual.wide).bytes;
    return dual;
}

app::DualPassword PasswordFromQString(const QString& text)
{
    app::DualPassword password;
    password.wide = crypto::SecretString<char16_t>::Take(text.toStdU16String());
    password.narrow = crypto::SecretString<char>::Take(platform::Cp932FromUtf16(password.wide).bytes);
    return password;
}

}  // namespace qxv::ui
