#pragma once
#include <QDialog>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace qxv::ui {

// A new recovery key, shown this once: the key to read or select, a button
// that copies it and one that saves it to a new file only its owner reads.
// OK stays off until the user ticks that it is stored; Cancel means no
// container is made with it.
class RecoveryKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit RecoveryKeyDialog(const std::u16string& recoveryKey, QWidget* parent = nullptr);
    void done(int result) override;

private:
    void Save();

    QString key_;
    QPlainTextEdit* shown_;
    QCheckBox* stored_;
    QPushButton* ok_ = nullptr;
};

}  // namespace qxv::ui
