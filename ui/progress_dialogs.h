#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <memory>

#include "app/job_runner.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qxv::ui {

// Draws one job that the application's runner carries out; the dialog
// closes itself when the job has ended. Escape, like Cancel, only asks the
// job to stop: the library stops at once, between two of its messages. The
// title carries the percent, so a minimised job shows it in the task bar.
class ProgressDialog : public QDialog, private app::JobView {
    Q_OBJECT
public:
    ~ProgressDialog() override;

    void reject() override;
    bool CancelRequested() const override { return cancel_; }
    QProgressBar* UpperBar() const { return upperBar_; }
    QProgressBar* LowerBar() const { return lowerBar_; }
    QLabel* UpperLabel() const { return upperLabel_; }
    QLabel* LowerLabel() const { return lowerLabel_; }
    // Percent, bytes done of the total, speed and time left.
    QLabel* FiguresLabel() const { return figures_; }
    QPushButton* CancelButton() const { return cancelButton_; }

    // Once the dialog has closed: how the job ended, how long it ran and
    // whether the user was looking (some window of ours was active).
    bool Succeeded() const { return runner_->Succeeded(); }
    qint64 RanForMs() const { return ranForMs_; }
    bool SeenAtTheEnd() const { return seenAtTheEnd_; }

protected:
    ProgressDialog(app::JobKind kind, app::ProgressJob job, const QString& heading, const char* lowerLabelName,
                   QWidget* parent);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowProgress(const app::ProgressEvent& event) override;
    int AskOverwrite(const app::OverwriteQuestion& question) override;
    void ShowJobMessage(const std::u16string& text, app::MessageIcon icon) override;
    void JobFinished() override;

    bool cancel_ = false;
    QProgressBar* upperBar_;
    QProgressBar* lowerBar_;
    QLabel* upperLabel_;
    QLabel* lowerLabel_;
    QLabel* figures_;
    QPushButton* cancelButton_;
    QString title_;          // without the percent
    QElapsedTimer started_;  // since the job started
    qint64 ranForMs_ = 0;
    bool seenAtTheEnd_ = true;
    std::unique_ptr<app::JobRunner> runner_;
};

// Dialog 139.
class EncryptProgressDialog final : public ProgressDialog {
    Q_OBJECT
public:
    explicit EncryptProgressDialog(app::ProgressJob job, QWidget* parent = nullptr);
};

// Dialog 141.
class DecryptProgressDialog final : public ProgressDialog {
    Q_OBJECT
public:
    explicit DecryptProgressDialog(app::ProgressJob job, QWidget* parent = nullptr);
};

}  // namespace qxv::ui
