#include "ui/progress_dialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "container/notifications.h"
#include "ui/message_box.h"
#include "ui/overwrite_dialog.h"
#include "ui/qt_message_dispatcher.h"

namespace qxv::ui {
namespace {

using namespace jobservice;
using namespace container;

const QString kString136 = QStringLiteral("作業を中断しました。");
const QString kString152 = QStringLiteral("復号化に失敗しました。");
const QString kString153 = QStringLiteral("暗号化に失敗しました。");

// Private message numbers of the two dialogs.
constexpr uint32_t kLegacyNotifyMessage = 0x8001;
constexpr uint32_t kEncryptCurrentNotifyMessage = 0x8002;
constexpr uint32_t kEncryptFinishedMessage = 0x8100;
constexpr uint32_t kDecryptCurrentNotifyMessage = 0x8003;
constexpr uint32_t kDecryptFinishedMessage = 0x8002;

constexpr platform::MessageResult kCancelReply = -1;

QString Text(const char* text) { return text == nullptr ? QString() : QStringFromCp932(text); }
QString Text(const char16_t* text) { return text == nullptr ? QString() : QString::fromUtf16(text); }

// The counts of a progress payload, whichever record the library sent.
struct Progress {
    QString containerPath;
    QString itemName;
    uint64_t total = 0;
    uint64_t done = 0;
    uint64_t itemSize = 0;
    uint64_t itemDone = 0;
};

template <typename Char>
Progress ReadProgress(const void* payload)
{
    const auto& info = *static_cast<const BasicProgressInfo<Char>*>(payload);
    return {Text(info.containerPath), Text(info.itemName), info.totalBytes, info.doneBytes, info.itemSize,
            info.itemDoneBytes};
}

Progress ReadWideProgress(const void* payload)
{
    const auto& info = *static_cast<const ProgressInfoWide*>(payload);
    return {Text(info.containerPath), Text(info.entryName), info.totalBytes, info.doneBytes, info.entrySize,
            info.entryDoneBytes};
}

QLabel* PathLabel(QWidget* parent, const char* objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    // Long paths are cut off rather than widening the dialog.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QProgressBar* Bar(QWidget* parent, const char* objectName)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(objectName));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

template <typename Service, typename String>
void RunJob(Service& service, platform::WindowHandle window, uint32_t message, const String& jobString)
{
    service.SetNotifyWindow(window, message);
    service.Execute(0, jobString, 0, 0);
    while (service.IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    service.ClearNotifyWindow();
}

template <typename Service>
void ReadLastResult(Service& service, ResultPair& result, QString& errorText)
{
    result = service.LastResult();
    errorText = Text(service.LastErrorText().c_str());
}

}  // namespace

int ProgressPercentage(int64_t done, int64_t total)
{
    if (total == 0) return 100;
    // 128 bits: scaling a count near the top of the 64-bit range must not overflow.
    __int128 scaledDone = done;
    __int128 scaledTotal = total;
    if (total < 100) {
        scaledDone *= 100;
        scaledTotal *= 100;
    }
    const __int128 unit = scaledTotal / 100;
    const __int128 percent = unit != 0 ? scaledDone / unit : 0;
    // The bar shows 0 to 100; a count past its total (a file that grew) stops at the end.
    return static_cast<int>(std::clamp<__int128>(percent, 0, 100));
}

ProgressDialog::ProgressDialog(app::ProgressJob job, const QString& heading, const char* lowerLabelName,
                               Messages messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      job_(std::move(job)),
      messages_(messages)
{
    SetUpDialog(*this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(heading, this));
    upperLabel_ = PathLabel(this, "label1044");
    upperBar_ = Bar(this, "progress1035");
    lowerLabel_ = PathLabel(this, lowerLabelName);
    lowerBar_ = Bar(this, "progress1036");
    layout->addWidget(upperLabel_);
    layout->addWidget(upperBar_);
    layout->addWidget(lowerLabel_);
    layout->addWidget(lowerBar_);
    cancelButton_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancelButton_->setObjectName(QStringLiteral("button2"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(cancelButton_);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    setFixedWidth(420);
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::reject);

    window_ = platform::RegisterWindow(
        [this](uint32_t message, platform::MessageParam wParam, platform::MessageParam lParam) {
            return WindowProcedure(message, wParam, lParam);
        },
        QtMessageDispatcher::ForGuiThread());
}

ProgressDialog::~ProgressDialog()
{
    // Nothing reaches this object any more; a job still running goes on
    // without its window and the worker is waited for.
    platform::DestroyWindow(window_);
    if (worker_.joinable()) worker_.join();
}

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
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerProc(); });
}

void ProgressDialog::WorkerProc()
{
    if (RunsCurrentLibrary()) {
        RunJob(QVTRLibV2::TheJobService(), window_, messages_.current, job_.wideJob);
    } else {
        RunJob(QVTRLibV1::TheJobService(), window_, kLegacyNotifyMessage, job_.narrowJob);
    }
    platform::PostMessage(window_, messages_.finished, 0, 0);
}

platform::MessageResult ProgressDialog::WindowProcedure(uint32_t message, platform::MessageParam wParam,
                                                        platform::MessageParam lParam)
{
    if (message == messages_.finished) {
        if (worker_.joinable()) worker_.join();
        done(QDialog::Accepted);
        return 0;
    }
    const uint32_t notifyMessage = RunsCurrentLibrary() ? messages_.current : kLegacyNotifyMessage;
    if (message != notifyMessage) return 0;
    const platform::MessageResult reply =
        Notify(static_cast<int32_t>(wParam), reinterpret_cast<const void*>(lParam));
    return cancel_ ? kCancelReply : reply;
}

void ProgressDialog::SetBar(QProgressBar* bar, uint64_t done, uint64_t total)
{
    const int percent = ProgressPercentage(static_cast<int64_t>(done), static_cast<int64_t>(total));
    if (bar->value() != percent) bar->setValue(percent);
}

bool ProgressDialog::EndSucceeded(const void* payload) const
{
    if (RunsCurrentLibrary()) return static_cast<const BasicEndInfo<char16_t>*>(payload)->success != 0;
    return static_cast<const BasicEndInfo<char>*>(payload)->success != 0;
}

void ProgressDialog::ReportFailure(const QString& failureText, bool nameNotRepresentableCase)
{
    ResultPair result;
    QString errorText;
    if (RunsCurrentLibrary()) {
        ReadLastResult(QVTRLibV2::TheJobService(), result, errorText);
    } else {
        ReadLastResult(QVTRLibV1::TheJobService(), result, errorText);
    }
    QString text = failureText;
    if (result == ResultPair{kResultLibrary, kCodeCancelled}) {
        text = kString136;
    } else if (nameNotRepresentableCase && !RunsCurrentLibrary() &&
               result == ResultPair{kResultLibrary, kCodeNotRepresentable}) {
        text = QStringView(app::kString159).toString();
    } else if (result.kind == kResultSystem) {
        text = ToQString(app::FileErrorMessage<std::u16string>(static_cast<platform::Win32Error>(result.code),
                                                               ToU16(errorText), true));
    }
    ShowMessageBox(this, text);
}

EncryptProgressDialog::EncryptProgressDialog(app::ProgressJob job, QWidget* parent)
    : ProgressDialog(std::move(job), QStringLiteral("暗号化しています..."), "label1052",
                     {kLegacyNotifyMessage, kEncryptCurrentNotifyMessage, kEncryptFinishedMessage}, parent)
{
}

platform::MessageResult EncryptProgressDialog::Notify(int32_t code, const void* payload)
{
    if (code == kNotifyEncryptEnd) {
        // The engines write containers under a temporary name and put them in
        // place only on success, so a failed job has nothing here to delete.
        if (!EndSucceeded(payload)) ReportFailure(kString153, true);
        return 0;
    }
    if (RunsCurrentLibrary()) {
        ShowProgress<char16_t>(code, payload);
    } else {
        ShowProgress<char>(code, payload);
    }
    return 0;
}

template <typename Char>
void EncryptProgressDialog::ShowProgress(int32_t code, const void* payload)
{
    constexpr bool current = std::is_same_v<Char, char16_t>;
    switch (code) {
    case kNotifyEncryptStart: {
        const Progress progress = ReadProgress<Char>(payload);
        UpperBar()->setValue(0);
        UpperLabel()->setText(progress.containerPath);
        break;
    }
    case kNotifyItemStart:
    case kNotifyJobBytes:
    case kNotifyItemBytes: {
        const Progress progress = ReadProgress<Char>(payload);
        if (code == kNotifyItemStart) {
            LowerBar()->setValue(0);
            LowerLabel()->setText(progress.itemName);
        }
        // The legacy library reports the job and the item apart; the current
        // one carries both in every message.
        if (current || code != kNotifyItemBytes) SetBar(UpperBar(), progress.done, progress.total);
        if (current || code == kNotifyItemBytes) SetBar(LowerBar(), progress.itemDone, progress.itemSize);
        break;
    }
    default:
        break;
    }
}

DecryptProgressDialog::DecryptProgressDialog(app::ProgressJob job, QWidget* parent)
    : ProgressDialog(std::move(job), QStringLiteral("復号化しています..."), "label1046",
                     {kLegacyNotifyMessage, kDecryptCurrentNotifyMessage, kDecryptFinishedMessage}, parent)
{
}

platform::MessageResult DecryptProgressDialog::Notify(int32_t code, const void* payload)
{
    switch (code) {
    case kNotifyDecryptEnd:
        // Files already written stay: they are whole, and the user may want them.
        if (!EndSucceeded(payload)) ReportFailure(kString152, false);
        return 0;
    case kNotifyOverwrite:
        return AskOverwrite(payload);
    case kNotifyDecryptStart:
    case kNotifyEntryStart:
    case kNotifyEntryBytes:
    case kNotifyEntryEnd:
        break;
    default:
        return 0;
    }
    const Progress progress = RunsCurrentLibrary() ? ReadWideProgress(payload) : ReadProgress<char>(payload);
    switch (code) {
    case kNotifyDecryptStart:
        UpperBar()->setValue(0);
        UpperLabel()->setText(progress.containerPath);
        break;
    case kNotifyEntryStart:
        LowerBar()->setValue(0);
        LowerLabel()->setText(progress.itemName);
        SetBar(UpperBar(), progress.done, progress.total);
        break;
    case kNotifyEntryBytes:
        SetBar(LowerBar(), progress.itemDone, progress.itemSize);
        SetBar(UpperBar(), progress.done, progress.total);
        break;
    case kNotifyEntryEnd:
        LowerBar()->setValue(100);
        SetBar(UpperBar(), progress.done, progress.total);
        break;
    }
    return 0;
}

platform::MessageResult DecryptProgressDialog::AskOverwrite(const void* payload)
{
    if (RunsCurrentLibrary()) {
        const auto& query = *static_cast<const BasicOverwriteQuery<char16_t>*>(payload);
        return OverwriteDialog(std::u16string(query.path ? query.path : u""), query.existing, query.incoming, this)
            .Ask();
    }
    const auto& query = *static_cast<const BasicOverwriteQuery<char>*>(payload);
    return OverwriteDialog(std::string(query.path ? query.path : ""), query.existing, query.incoming, this).Ask();
}

}  // namespace qxv::ui
