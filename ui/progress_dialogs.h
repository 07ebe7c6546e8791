#pragma once
#include <QDialog>
#include <cstdint>
#include <thread>

#include "app/ui_port.h"
#include "platform/window.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qxv::ui {

// The bar position for `done` of `total`: 100 for an empty total; totals
// below 100 (or negative) are scaled by 100 first, then done / (total / 100),
// kept to the bar's range.
int ProgressPercentage(int64_t done, int64_t total);

// Runs one job string on a worker thread and shows its notifications; the
// dialog closes itself when the job has ended. Escape, like Cancel, only asks
// the job to stop: the library stops at its next notification.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ~ProgressDialog() override;

    void reject() override;
    bool CancelRequested() const { return cancel_; }
    QProgressBar* UpperBar() const { return upperBar_; }
    QProgressBar* LowerBar() const { return lowerBar_; }
    QLabel* UpperLabel() const { return upperLabel_; }
    QLabel* LowerLabel() const { return lowerLabel_; }
    QPushButton* CancelButton() const { return cancelButton_; }

protected:
    struct Messages {
        uint32_t legacy;
        uint32_t current;
        uint32_t finished;
    };
    ProgressDialog(app::ProgressJob job, const QString& heading, const char* lowerLabelName, Messages messages,
                   QWidget* parent);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // A notification of the running library, on the GUI thread; the return
    // value is the reply before the cancel flag is applied.
    virtual platform::MessageResult Notify(int32_t code, const void* payload) = 0;
    bool RunsCurrentLibrary() const { return !job_.wideJob.empty(); }
    bool EndSucceeded(const void* endInfo) const;
    void SetBar(QProgressBar* bar, uint64_t done, uint64_t total);
    // One message box for a failed job: `failureText`, or what the last
    // result says more precisely.
    void ReportFailure(const QString& failureText, bool nameNotRepresentableCase);

private:
    platform::MessageResult WindowProcedure(uint32_t message, platform::MessageParam wParam,
                                            platform::MessageParam lParam);
    void WorkerProc();

    app::ProgressJob job_;
    Messages messages_;
    platform::WindowHandle window_ = 0;
    std::thread worker_;
    bool cancel_ = false;
    QProgressBar* upperBar_;
    QProgressBar* lowerBar_;
    QLabel* upperLabel_;
    QLabel* lowerLabel_;
    QPushButton* cancelButton_;
};

// Dialog 139.
class EncryptProgressDialog final : public ProgressDialog {
    Q_OBJECT
public:
    explicit EncryptProgressDialog(app::ProgressJob job, QWidget* parent = nullptr);

protected:
    platform::MessageResult Notify(int32_t code, const void* payload) override;

private:
    template <typename Char>
    void ShowProgress(int32_t code, const void* payload);
};

// Dialog 141.
class DecryptProgressDialog final : public ProgressDialog {
    Q_OBJECT
public:
    explicit DecryptProgressDialog(app::ProgressJob job, QWidget* parent = nullptr);

protected:
    platform::MessageResult Notify(int32_t code, const void* payload) override;

private:
    platform::MessageResult AskOverwrite(const void* payload);
};

}  // namespace qxv::ui
