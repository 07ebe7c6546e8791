/*
 * Builds the progress dialog for one job and hands itself, through its private JobView base, to a
 * JobRunner made in the constructor. The job starts only when the dialog is shown, so a dialog
 * that is built but never shown never runs it. While the job runs, the runner calls back
 * ShowProgress, AskOverwrite, ShowJobMessage and JobFinished. Cancel, Escape and the window's
 * close button only set the cancel flag and ask the runner to stop. The dialog closes when
 * JobFinished calls done(Accepted), whatever the outcome, so callers read Succeeded() rather than
 * the exec result.
 */
#include "ui/progress_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/transfer_figures.h"
#include "ui/message_box.h"
#include "ui/overwrite_dialog.h"
#include "ui/qt_message_dispatcher.h"

namespace qxv::ui {
namespace {

QLabel* PathLabel(QWidget* parent, const char* objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // Plain text, so a path holding characters such as < or & is shown as written, not read as
    // rich text.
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

// A nullopt percent, meaning the event says nothing about this bar, leaves the bar where it was.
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
    // Kept before any percent is added, so ShowProgress builds each title afresh: at 64 it becomes
    // "64% - " plus this text, instead of stacking prefixes.
    title_ = windowTitle();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(heading, this));
    upperLabel_ = PathLabel(this, "label1044");
    upperBar_ = Bar(this, "progress1035", Tr(u"全体の進捗"));
    // The subclass picks this object name: label1052 for encryption, label1046 for decryption.
    lowerLabel_ = PathLabel(this, lowerLabelName);
    lowerBar_ = Bar(this, "progress1036", Tr(u"ファイルの進捗"));
    layout->addWidget(upperLabel_);
    layout->addWidget(upperBar_);
    layout->addWidget(lowerLabel_);
    layout->addWidget(lowerBar_);
    figures_ = new QLabel(this);
    figures_->setObjectName(QStringLiteral("progressFigures"));
    layout->addWidget(figures_);
    cancelButton_ = new QPushButton(Tr(u"キャンセル"), this);
    cancelButton_->setObjectName(QStringLiteral("button2"));
    // An Enter typed ahead (after a password) must not stop the job: Escape,
    // a click or Space does.
    cancelButton_->setAutoDefault(false);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(cancelButton_);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    // With the path labels' width policy Ignored, this fixed width is what keeps long paths from
    // stretching the dialog.
    setFixedWidth(420);
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::reject);

    // The JobView base is private, so this conversion compiles only inside the class.
    app::JobView& view = *this;
    // Made last: every widget the callbacks touch already exists when the runner holds the view.
    runner_ = std::make_unique<app::JobRunner>(kind, std::move(job), view, QtMessageDispatcher::ForGuiThread());
}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::reject()
{
    // Only the job may end the dialog: it stops at once and its end closes us.
    cancel_ = true;
    runner_->RequestStop();
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // Closing from the window manager is treated like Cancel; the window stays until the job ends.
    event->ignore();
    reject();
}

void ProgressDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The timer starts before the runner, so elapsed time is defined by the first progress event.
    started_.start();
    runner_->Start();
}

void ProgressDialog::ShowProgress(const app::ProgressEvent& event)
{
    if (event.upperLabel) upperLabel_->setText(ToQString(*event.upperLabel));
    if (event.lowerLabel) lowerLabel_->setText(ToQString(*event.lowerLabel));
    SetBar(upperBar_, event.upperPercent);
    SetBar(lowerBar_, event.lowerPercent);
    if (event.upperPercent) setWindowTitle(QStringLiteral("%1% - ").arg(*event.upperPercent) + title_);
    // Figures appear only when the event carries both byte counts; the elapsed milliseconds become
    // seconds, e.g. 2500 becomes 2.5.
    if (event.doneBytes && event.totalBytes) {
        const app::TransferFigures figures =
            app::FiguresAt(*event.doneBytes, *event.totalBytes, static_cast<double>(started_.elapsed()) / 1000);
        const QString done = QString::fromStdString(app::ByteCountText(figures.doneBytes));
        const QString total = QString::fromStdString(app::ByteCountText(figures.totalBytes));
        // The long form needs both speed and time left from FiguresAt; otherwise only percent and
        // byte counts are shown.
        figures_->setText(figures.bytesPerSecond && figures.secondsLeft
                              ? Tr(u"%1% ・ %2 / %3 ・ %4/秒 ・ 残り %5")
                                    .arg(figures.percent)
                                    .arg(done, total,
                                         QString::fromStdString(app::ByteCountText(*figures.bytesPerSecond)),
                                         QString::fromStdString(app::DurationText(*figures.secondsLeft)))
                              : Tr(u"%1% ・ %2 / %3").arg(figures.percent).arg(done, total));
    }
}

int ProgressDialog::AskOverwrite(const app::OverwriteQuestion& question)
{
    // A legacy path, when present, is what the question names; the dialog's answer is returned to
    // the runner as is.
    if (question.legacyPath) {
        return OverwriteDialog(*question.legacyPath, question.existing, question.incoming, this).Ask();
    }
    return OverwriteDialog(question.path, question.existing, question.incoming, this).Ask();
}

void ProgressDialog::ShowJobMessage(const std::u16string& text, app::MessageIcon icon)
{
    ShowMessageBox(this, ToQString(text), BoxIcon(icon));
}

void ProgressDialog::JobFinished()
{
    ranForMs_ = started_.elapsed();
    // Any active window of this application counts as the user looking; QtUiPort reads this and
    // ranForMs_ after exec returns.
    seenAtTheEnd_ = QApplication::activeWindow() != nullptr;
    // Accepted even after a cancel or a failure; the outcome comes from the runner.
    done(QDialog::Accepted);
}

EncryptProgressDialog::EncryptProgressDialog(app::ProgressJob job, QWidget* parent)
    : ProgressDialog(app::JobKind::Encryption, std::move(job), Tr(u"暗号化しています..."), "label1052", parent)
{
}

DecryptProgressDialog::DecryptProgressDialog(app::ProgressJob job, QWidget* parent)
    : ProgressDialog(app::JobKind::Decryption, std::move(job), Tr(u"復号化しています..."), "label1046", parent)
{
}

}  // namespace qxv::ui
