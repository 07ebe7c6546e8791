#pragma once
#include <QDialog>

#include "app/ui_port.h"

class QLineEdit;

namespace qxv::ui {

// Dialog 134: the output folder of one decryption. The folder is not checked
// for existence here; the job's output rules deal with it.
class OutputFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit OutputFolderDialog(QWidget* parent = nullptr);
    // The folder in both widths; non-empty once the dialog was accepted.
    const app::DualText& Folder() const { return folder_; }

private:
    void Browse();
    void TryAccept();

    QLineEdit* edit_;
    app::DualText folder_;
};

}  // namespace qxv::ui
