#pragma once
#include <QDialog>

#include "app/ui_port.h"

class QLineEdit;

namespace qxv::ui {

// Dialog 134: the output folder of one decryption. The folder is not checked
// for existence here; the job's output rules deal with it. It starts with
// `suggestion` (the folder used last time) selected, so typing replaces it.
class OutputFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit OutputFolderDialog(const QString& suggestion = {}, QWidget* parent = nullptr);
    // The folder in both widths; non-empty once the dialog was accepted.
    const app::DualText& Folder() const { return folder_; }

private:
    void Browse();
    void TryAccept();

    QLineEdit* edit_;
    app::DualText folder_;
};

// The folder the last output-folder question was answered with, kept for the
// user in the configuration folder; empty when none was.
QString LastOutputFolder();
void RememberOutputFolder(const QString& folder);

}  // namespace qxv::ui
