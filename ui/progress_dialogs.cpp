#include "ui/progress_dialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/message_box.h"
#include "ui/overwrite_dialog.h"
#include "ui/qt_message_dispatcher.h"

namespace qxv::ui {
namespace {

QLabel* PathLabel(QWidget* parent, const char* objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    // Long paths are cut off rather than widening the dialog.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The bars show no text of their own; the name says which progress it is.
QProgressBar* Bar(QWidget* parent, const char* objectName, const QString& name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(objectName));
    bar->setAccessibleName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

void SetBar(QProgressBar* bar, const std::optional<int>& percent)
{
    if (percent && bar->value() != *percent) bar->setValue(*percent);
}

}  // namespace

ProgressDialog::ProgressDialog(app::JobKind kind, app::ProgressJob job, const QString& heading,
                               const char* lowerLabelName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    SetUpDialog(*this, kind == app::JobKind::Encryption ? Tr(u"暗号化") : Tr(u"復号化"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(heading, this));
    upperLabel_ = PathLabel(this, "label1044");
    upperBar_ = Bar(this, "progress1035", Tr(u"全体の進捗"));
    lowerLabel_ = PathLabel(this, lowerLabelName);
    lowerBar_ = Bar(this, "progress1036", Tr(u"ファイルの進捗"));
    layout->addWidget(upperLabel_);
    layout->addWidget(upperBar_);
    layout->addWidget(lowerLabel_);
    layout->addWidget(lowerBar_);
    cancelButton_ = new QPushButton(Tr(u"キャンセル"), this);
    cancelButton_->setObjectName(QStringLiteral("button2"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(cancelButton_);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    setFixedWidth(420);
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::reject);

    app::JobView& view = *this;
    runner_ = std::make_unique<app::JobRunner>(kind, std::move(job), view, QtMessageDispatcher::ForGuiThread());
}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::reject()
{
    // Only the job may end the dialog: it stops at its next notification and
    // its end closes us.
    cancel_ = true;
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    reject();
}

void ProgressDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    runner_->Start();
}

void ProgressDialog::ShowProgress(const app::ProgressEvent& event)
{
    if (event.upperLabel) upperLabel_->setText(ToQString(*event.upperLabel));
    if (event.lowerLabel) lowerLabel_->setText(ToQString(*event.lowerLabel));
    SetBar(upperBar_, event.upperPercent);
    SetBar(lowerBar_, event.lowerPercent);
}

int ProgressDialog::AskOverwrite(const app::OverwriteQuestion& question)
{
    if (question.legacyPath) {
        return OverwriteDialog(*question.legacyPath, question.existing, question.incoming, this).Ask();
    }
    return OverwriteDialog(question.path, question.existing, question.incoming, this).Ask();
}

void ProgressDialog::ShowJobMessage(const std::u16string& text) { ShowMessageBox(this, ToQString(text)); }

void ProgressDialog::JobFinished() { done(QDialog::Accepted); }

EncryptProgressDialog::EncryptProgressDialog(app::ProgressJob job, QWidget* parent)
    : ProgressDialog(app::JobKind::Encryption, std::move(job), Tr(u"暗号化しています..."), "label1052", parent)
{
}

DecryptProgressDialog::DecryptProgressDialog(app::ProgressJob job, QWidget* parent)
    : ProgressDialog(app::JobKind::Decryption, std::move(job), Tr(u"復号化しています..."), "label1046", parent)
{
}

}  // namespace qxv::ui
