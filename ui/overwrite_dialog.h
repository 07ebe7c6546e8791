#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "container/notifications.h"
#include "platform/file_time.h"

class QLabel;

namespace qxv::ui {

// The two lines that describe a file to the user: its size (string 154, 155,
// 156 or 157) and its last write time in local time (string 135).
QString SizeLine(uint64_t size);
QString DateLine(platform::FileTime lastWriteTime);
// A folder's record shows only its date.
QString DescribeFile(const container::FileAttributeRecord& record);

// Dialog 140: may the incoming file overwrite the existing one? The existing
// file's record is read again from the disk; the incoming one is used as it came.
class OverwriteDialog : public QDialog {
    Q_OBJECT
public:
    // The path in the running library's width.
    OverwriteDialog(const std::u16string& path, const container::FileAttributeRecord& existing,
                    const container::FileAttributeRecord& incoming, QWidget* parent = nullptr);
    OverwriteDialog(const std::string& narrowPath, const container::FileAttributeRecord& existing,
                    const container::FileAttributeRecord& incoming, QWidget* parent = nullptr);

    // Shows the dialog modally: an OverwriteAnswer 1 to 4, or -1 when cancelled.
    int Ask();
    // What a dialog result means to the job: anything but 1 to 4 cancels it.
    static int AnswerFor(int dialogResult);

private:
    OverwriteDialog(const QString& path, const QIcon& icon, const container::FileAttributeRecord& existing,
                    const container::FileAttributeRecord& incoming, QWidget* parent);
};

}  // namespace qxv::ui
