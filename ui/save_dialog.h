#pragma once
#include <QFileDialog>
#include <optional>
#include <string>

namespace qxv::ui {

// Where a new container goes: filter string 163, default suffix "lock",
// starting in the folder of the suggestion with its name filled in. The
// folder must exist, and an existing file is overwritten only after a Yes:
// Qt's dialog asks before it closes; after the desktop's, which has closed,
// AskContainerSavePath asks and on No opens it again.
class ContainerSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit ContainerSaveDialog(const std::u16string& suggestion, QWidget* parent = nullptr);
    void accept() override;
};

// nullopt when the user cancels.
std::optional<std::u16string> AskContainerSavePath(const std::u16string& suggestion);

}  // namespace qxv::ui
