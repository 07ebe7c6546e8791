/*
 * Builds the overwrite question shown when an output file or folder already exists: a warning
 * icon, the question naming the path, the existing item's size and date, the incoming item's, and
 * five buttons. The public constructors turn a wide or narrow path into display text and an icon,
 * read the existing record again from disk, and then delegate to the private constructor that lays
 * out the grid. Each answer button ends the dialog with its OverwriteAnswer value, while Cancel
 * rejects with 0. Ask maps any result outside kOverwriteYes to kOverwriteNoToAll to -1.
 */
#include "ui/overwrite_dialog.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <cstdio>
#include <ctime>

#include "platform/file_system.h"
#include "ui/file_icons.h"
#include "ui/message_box.h"

namespace qxv::ui {
namespace {

constexpr std::u16string_view kString134 = u"既に’%1’ファイルが存在します。";
// The same question where a folder stands, or comes: a folder has no size to show.
constexpr std::u16string_view kFolderExists = u"既に’%1’フォルダが存在します。";
// After Tr this pattern goes to strftime as UTF-8: the % fields are filled from local time, and
// the other bytes pass through unchanged.
constexpr std::u16string_view kString135 = u"更新日時: %Y年%m月%d日、%H:%M:%S";
constexpr int kIconSize = 32;

template <typename... Args>
QString Format(const char* format, Args... args)
{
    // 64 bytes hold any of SizeLine's texts, and snprintf cuts rather than overruns.
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromUtf8(text);
}

// A fresh look at the existing file; when it has gone, the record that came
// with the question stands.
template <typename String>
container::FileAttributeRecord FreshRecord(const String& path, const container::FileAttributeRecord& fallback)
{
    platform::FileAttributeData data;
    // When the existing item can no longer be read, the record that came with the question is
    // shown instead.
    if (!platform::GetFileAttributesEx(path, data)) return fallback;
    container::FileAttributeRecord record;
    record.attributes = data.attributes;
    record.creationTime = data.creationTime;
    record.lastAccessTime = data.lastAccessTime;
    record.lastWriteTime = data.lastWriteTime;
    // The 64-bit size is split as the record stores it. For example, 5 GiB (0x140000000) gives
    // sizeHigh 1 and sizeLow 0x40000000, and DescribeFile joins them again.
    record.sizeHigh = static_cast<uint32_t>(data.size >> 32);
    record.sizeLow = static_cast<uint32_t>(data.size);
    return record;
}

QLabel* IconLabel(QWidget* parent, const QIcon& icon, const char* objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setPixmap(icon.pixmap(kIconSize, kIconSize));
    label->setAlignment(Qt::AlignTop);
    return label;
}

QLabel* TextLabel(QWidget* parent, const QString& text, const char* objectName)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A screen reader reads an alert whole as it appears, where a dialog of
// labels might be read in part or not at all.
QAccessibleInterface* QuestionAsAlert(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<OverwriteDialog*>(object);
    // The factory is asked about every object, and nullptr leaves all others to their usual
    // interfaces. The class-name test limits the alert to OverwriteDialog itself, not to
    // subclasses.
    if (widget == nullptr || className != QLatin1String(OverwriteDialog::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::AlertMessage);
}

}  // namespace

QString SizeLine(uint64_t size)
{
    // The shifts drop the low bits before dividing, as the reports always did.
    if (size < 1024) return Tr(u"%1バイト").arg(static_cast<int>(size));
    if (size < 1048576) return Format("%.1fKB", static_cast<double>(size) / 1024);
    // Worked sizes: 1536 gives 1536/1024 = "1.5KB". 1572864 >> 10 = 1536 gives "1.5MB". 3221225472
    // >> 20 = 3072 gives "3.0GB". Anything under 1024 is shown in bytes as a whole number.
    if (size < 1073741824) return Format("%.1fMB", static_cast<double>(size >> 10) / 1024);
    return Format("%.1fGB", static_cast<double>(static_cast<uint32_t>(size >> 20)) / 1024);
}

QString DateLine(platform::FileTime lastWriteTime)
{
    // Returns an empty string when local time cannot be computed or the formatted text does not
    // fit 128 bytes, since strftime then returns 0.
    const time_t seconds = platform::TimespecFromFileTime(lastWriteTime).tv_sec;
    std::tm local{};
    char text[128] = {};
    if (localtime_r(&seconds, &local) == nullptr ||
        std::strftime(text, sizeof text, Tr(kString135).toUtf8().constData(), &local) == 0) {
        return QString();
    }
    return QString::fromUtf8(text);
}

bool IsFolder(const container::FileAttributeRecord& record)
{
    return (record.attributes & platform::kFileAttributeDirectory) != 0;
}

QString DescribeFile(const container::FileAttributeRecord& record)
{
    // A folder gets only its date line, and a file gets its size line above the date line.
    if (IsFolder(record)) return DateLine(record.lastWriteTime);
    const uint64_t size = uint64_t{record.sizeHigh} << 32 | record.sizeLow;
    return SizeLine(size) + QLatin1Char('\n') + DateLine(record.lastWriteTime);
}

// Both public constructors read the record again through the same path they were given, wide or
// narrow, before the shared constructor runs.
OverwriteDialog::OverwriteDialog(const std::u16string& path, const container::FileAttributeRecord& existing,
                                 const container::FileAttributeRecord& incoming, QWidget* parent)
    : OverwriteDialog(ToQString(path), FileIcon(path), FreshRecord(path, existing), incoming, parent)
{
}

OverwriteDialog::OverwriteDialog(const std::string& narrowPath, const container::FileAttributeRecord& existing,
                                 const container::FileAttributeRecord& incoming, QWidget* parent)
    : OverwriteDialog(QStringFromCp932(narrowPath), FileIcon(narrowPath), FreshRecord(narrowPath, existing), incoming,
                      parent)
{
}

OverwriteDialog::OverwriteDialog(const QString& path, const QIcon& icon, const container::FileAttributeRecord& existing,
                                 const container::FileAttributeRecord& incoming, QWidget* parent)
    : QDialog(parent)
{
    SetUpDialog(*this, Tr(u"上書きの確認"));
    // The static runs installFactory once per process, the first time any OverwriteDialog is
    // built. The comma expression only gives the static a value.
    static const bool alertInstalled = (QAccessible::installFactory(QuestionAsAlert), true);
    (void)alertInstalled;
    auto* grid = new QGridLayout(this);
    grid->addWidget(IconLabel(this, QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning), "icon1037"), 0,
                    0);
    // The existing item's folder bit picks the question and first heading, and the incoming item's
    // own bit picks the second heading, so a file and a folder can meet.
    const bool folderThere = IsFolder(existing);
    QLabel* question = TextLabel(this, Tr(folderThere ? kFolderExists : kString134).arg(path), "text1038");
    question->setWordWrap(true);
    auto* existingHeading = new QLabel(folderThere ? Tr(u"現在のフォルダ") : Tr(u"現在のファイル"), this);
    QLabel* existingText = TextLabel(this, DescribeFile(existing), "text1041");
    auto* incomingHeading = new QLabel(IsFolder(incoming) ? Tr(u"に次の新しいフォルダを上書きしますか？")
                                                          : Tr(u"に次の新しいファイルを上書きしますか？"),
                                       this);
    QLabel* incomingText = TextLabel(this, DescribeFile(incoming), "text1042");
    grid->addWidget(question, 0, 1);
    grid->addWidget(existingHeading, 1, 1);
    grid->addWidget(IconLabel(this, icon, "icon1039"), 2, 0);
    grid->addWidget(existingText, 2, 1);
    grid->addWidget(incomingHeading, 3, 1);
    grid->addWidget(IconLabel(this, icon, "icon1040"), 4, 0);
    grid->addWidget(incomingText, 4, 1);
    // The whole question in reading order, for the reader to speak.
    QStringList lines;
    for (const QLabel* label : {question, existingHeading, existingText, incomingHeading, incomingText}) {
        lines << label->text();
    }
    setAccessibleDescription(lines.join(QLatin1Char('\n')));

    auto* buttons = new QHBoxLayout;
    struct ButtonEntry {
        const char16_t* text;
        const char* objectName;
        int result;
    };
    // The dialog result is the OverwriteAnswer; Cancel leaves 0.
    static constexpr ButtonEntry kButtons[] = {
        {u"はい(&Y)", "button6", container::kOverwriteYes},
        {u"いいえ(&N)", "button7", container::kOverwriteNo},
        {u"全てはい(&A)", "button1036", container::kOverwriteYesToAll},
        {u"全ていいえ(&O)", "button1048", container::kOverwriteNoToAll},
        {u"キャンセル", "button2", 0},
    };
    for (const ButtonEntry& entry : kButtons) {
        auto* button = new QPushButton(Tr(entry.text), this);
        button->setObjectName(QString::fromLatin1(entry.objectName));
        const int result = entry.result;
        // Cancel goes through reject, which ends with QDialog::Rejected (0), the same as Escape or
        // the close box.
        if (result == 0) {
            connect(button, &QPushButton::clicked, this, &QDialog::reject);
        } else {
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
        // Enter, or typing ahead, keeps what stands there: No is the default and has the focus.
        if (result == container::kOverwriteNo) {
            button->setDefault(true);
            button->setFocus();
        }
        buttons->addWidget(button);
    }
    // The button row spans both columns, under the icons and the texts.
    grid->addLayout(buttons, 5, 0, 1, 2);
    grid->setColumnStretch(1, 1);  // room the buttons leave goes to the texts, not the icons
}

int OverwriteDialog::Ask() { return AnswerFor(exec()); }

int OverwriteDialog::AnswerFor(int dialogResult)
{
    // For example, done(kOverwriteYesToAll) passes through unchanged, while a rejected dialog's 0
    // becomes -1.
    return dialogResult >= container::kOverwriteYes && dialogResult <= container::kOverwriteNoToAll ? dialogResult : -1;
}

}  // namespace qxv::ui
