#include "ui/settings_sheet.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "app/application.h"
#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "app/password_rules.h"
#include "settings/settings_file.h"
#include "ui/decryption_page.h"
#include "ui/encryption_page.h"
#include "ui/message_box.h"
#include "ui/password_page.h"
#include "ui/version_page.h"
#include "ui/window_activation.h"

namespace qxv::ui {
namespace {

// The local files a drag carries, as file-name bytes; empty when it carries
// anything else, so that a drag from a web page is refused as a whole.
std::vector<std::string> LocalPaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return {};
        paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

}  // namespace

CUtilitySheet::CUtilitySheet(settings::SettingsRecord& settings, std::u16string settingsFilePath, bool startModified,
                             QWidget* parent)
    : QDialog(parent),
      application_(settings),
      settingsFilePath_(std::move(settingsFilePath)),
      snapshot_(settings),
      working_(settings),
      changed_(startModified),
      tabs_(new QTabWidget(this)),
      encryption_(new CEncryptionPage(snapshot_, [this] { UpdateApplyButton(); })),
      decryption_(new CDecryptionPage(snapshot_, [this] { UpdateApplyButton(); })),
      password_(new CPasswordPage(snapshot_, [this] { UpdateApplyButton(); })),
      version_(new CVersionPage(snapshot_, [this] { UpdateApplyButton(); })),
      pages_{encryption_, decryption_, password_, version_}
{
    SetUpDialog(*this, Tr(u"設定"));
    setWindowIcon(ProgramIcon());

    tabs_->addTab(encryption_, Tr(u"暗号化"));
    tabs_->addTab(decryption_, Tr(u"復号化"));
    tabs_->addTab(password_, Tr(u"パスワード"));
    tabs_->addTab(version_, Tr(u"バージョン情報"));

    QDialogButtonBox* buttons = OkCancelButtons(*this);
    applyButton_ = buttons->addButton(Tr(u"適用(&A)"), QDialogButtonBox::ApplyRole);
    applyButton_->setObjectName(QStringLiteral("applyButton"));
    applyButton_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &CUtilitySheet::accept);
    connect(applyButton_, &QPushButton::clicked, this, [this] { Apply(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    MakeRoomForTheLargestPage();

    // Pages are built when first shown; the first one is shown now, and the
    // keyboard starts on its first control.
    OpenCurrentPage();
    FocusFirstControl();
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        OpenCurrentPage();
        // Ctrl+Tab leaves the focus on the page itself, where no key does
        // anything; arrows on the tab bar keep it on the tab bar.
        if (!tabs_->tabBar()->hasFocus()) FocusFirstControl();
    });
}

CUtilitySheet::~CUtilitySheet() = default;

void CUtilitySheet::OpenCurrentPage()
{
    auto* page = qobject_cast<CPropertyPage*>(tabs_->currentWidget());
    if (page == nullptr || page->IsOpened()) {
        return;
    }
    page->Open(working_);
    NameWithoutMnemonics(*page);
    // The page's controls were made after the buttons: Tab takes them right
    // after the tab bar, so it reaches the buttons last.
    QWidget* previous = tabs_->tabBar();
    for (QWidget* control : page->findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) != 0 || qobject_cast<QAbstractButton*>(control) != nullptr) {
            QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
}

void CUtilitySheet::MakeRoomForTheLargestPage()
{
    // Pages are built when first visited, so the sheet would grow the first
    // time a larger one is shown. Pages built here only to be measured, and
    // thrown away, give the room they will need.
    const auto ignore = [] {};
    const std::unique_ptr<CPropertyPage> probes[] = {
        std::make_unique<CEncryptionPage>(snapshot_, ignore), std::make_unique<CDecryptionPage>(snapshot_, ignore),
        std::make_unique<CPasswordPage>(snapshot_, ignore), std::make_unique<CVersionPage>(snapshot_, ignore)};
    QSize largest;
    for (const std::unique_ptr<CPropertyPage>& probe : probes) {
        probe->Open(working_);
        largest = largest.expandedTo(probe->sizeHint());
    }
    for (CPropertyPage* page : pages_) page->setMinimumSize(largest);
}

void CUtilitySheet::FocusFirstControl()
{
    for (QWidget* control : tabs_->currentWidget()->findChildren<QWidget*>()) {
        if ((control->focusPolicy() & Qt::TabFocus) != 0 && control->isEnabled()) {
            control->setFocus();
            return;
        }
    }
    tabs_->tabBar()->setFocus();  // a page with nothing to type into
}

void CUtilitySheet::UpdateApplyButton()
{
    bool modified = false;
    for (const CPropertyPage* page : pages_) {
        modified = modified || page->IsModified();
    }
    applyButton_->setEnabled(modified);
}

bool CUtilitySheet::Apply()
{
    for (CPropertyPage* page : pages_) {
        if (!page->Collect(working_, changed_)) {
            tabs_->setCurrentWidget(page);
            return false;
        }
    }
    // After every page: the format chosen on one decides what the comment on another may hold.
    if (const std::optional<std::u16string> refusal =
            app::CommentRefusal(working_.CommentW, working_.WritesLegacyFormat())) {
        tabs_->setCurrentWidget(password_);
        ShowMessageBox(this, ToQString(*refusal));
        return false;
    }
    if (!changed_) {
        return true;
    }
    // Cleared before the write: a failed write is not retried by an Apply
    // without further changes.
    changed_ = false;
    const settings::SaveResult saved = settings::SaveSettingsFile(settingsFilePath_, working_);
    if (!saved.saved) {
        ShowMessageBox(this, ToQString(app::FileErrorMessage<std::u16string>(saved.error, u"", false)),
                       QMessageBox::Critical);
        return false;
    }
    snapshot_ = working_;
    application_ = working_;
    UpdateApplyButton();
    return true;
}

void CUtilitySheet::accept()
{
    if (Apply()) {
        QDialog::accept();
    }
}

void CUtilitySheet::Activate(const app::ActivationIdentity& identity) { BringToFront(*this, identity); }

void CUtilitySheet::SetPathOpener(PathOpener opener)
{
    openPaths_ = std::move(opener);
    setAcceptDrops(static_cast<bool>(openPaths_));
}

void CUtilitySheet::dragEnterEvent(QDragEnterEvent* event)
{
    if (openPaths_ && !LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void CUtilitySheet::dragMoveEvent(QDragMoveEvent* event)
{
    if (openPaths_ && !LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void CUtilitySheet::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths = LocalPaths(event->mimeData());
    if (!openPaths_ || paths.empty()) return;
    event->acceptProposedAction();
    // The job runs after the drop has returned: the file manager that sent it
    // is not kept waiting through the password dialog.
    QTimer::singleShot(0, this, [this, paths = std::move(paths)] { openPaths_(paths); });
}

void ShowUtilitySheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath, bool startModified)
{
    CUtilitySheet sheet(settings, settingsFilePath, startModified);
    sheet.PublishForSecondStart();
    sheet.SetPathOpener([](const std::vector<std::string>& paths) {
        if (app::Application* application = app::TheApplication()) application->OpenPaths(paths);
    });
    sheet.exec();
}

}  // namespace qxv::ui
