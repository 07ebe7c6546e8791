#pragma once
// Pieces the dialog tests share: answering a modal dialog from a timer, so no
// test waits on one, and small file helpers.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/output_folder_dialog.h"
#include "ui/overwrite_dialog.h"
#include "ui/password_dialogs.h"
#include "ui/recovery_key_dialog.h"

namespace qxv::ui::testing_support {

// Calls `act` on the next modal dialog of type Dialog once it is up; gives up
// after `timeoutMs`, so a missing dialog fails the test instead of hanging it.
// Returns a flag that says whether the dialog was seen.
template <typename Dialog>
std::shared_ptr<bool> WhenModal(std::function<void(Dialog&)> act, int timeoutMs = 10000)
{
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer(QApplication::instance());
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen, waited, timeoutMs] {
        *waited += 5;
        if (auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
            dialog != nullptr && dialog->isVisible()) {
            *seen = true;
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        } else if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
    return seen;
}

// Each of the program's own dialogs, in their simplest form: the three
// password dialogs (the new one naming what it encrypts, as the flows open
// it), the output folder dialog and the overwrite question; then the new and
// unlock dialogs with a key file, the recovery key, and the unlock dialog
// that takes a recovery key.
inline constexpr int kDialogCount = 9;
inline std::unique_ptr<QDialog> MakeDialog(int which)
{
    switch (which) {
    case 0: return std::make_unique<SetPasswordDialog>(false, app::kMd5KeyCost, app::ItemsToEncrypt{u"/x/a.txt", 2});
    case 1:
        return std::make_unique<UnlockPasswordDialog>(u"/x/a.lock", app::DualText{},
                                                      [](const app::DualPassword&) { return true; });
    case 2: return std::make_unique<AppPasswordDialog>("", app::DualText{});
    case 3: return std::make_unique<OutputFolderDialog>();
    case 5:
        return std::make_unique<SetPasswordDialog>(false, app::Argon2idKeyCost(256, 3),
                                                   app::ItemsToEncrypt{u"/x/a.txt", 1}, 4096, true);
    case 6:
        return std::make_unique<UnlockPasswordDialog>(
            u"/x/a.lock", app::DualText{}, app::UnlockWays{.keyFile = true},
            app::UiPort::VerifyKeys([](const app::UnlockKeys&) { return std::optional<std::u16string>(); }));
    case 8:
        return std::make_unique<UnlockPasswordDialog>(
            u"/x/a.lock", app::DualText{}, app::UnlockWays{.recoveryKey = true},
            app::UiPort::VerifyKeys([](const app::UnlockKeys&) { return std::optional<std::u16string>(); }));
    case 7:
        return std::make_unique<RecoveryKeyDialog>(
            u"000000-111111-222222-333333-444444-555555-666666-777777-"
            u"888888-999999-000000-111111-222222-333333-444444-555555");
    default:
        return std::make_unique<OverwriteDialog>(std::u16string(u"/nonexistent/x.txt"),
                                                 container::FileAttributeRecord{}, container::FileAttributeRecord{});
    }
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace qxv::ui::testing_support
