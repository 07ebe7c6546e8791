// A platform theme that stands in a desktop's own file dialog for Qt's, as the
// portal's, GTK's and KDE's themes do, answered from a script the test leaves
// on the application object: "desktopDialogAnswers" (a path is chosen, an
// empty text cancels) and, written back, "desktopDialogStarts" (the file or
// folder each dialog opened on).
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemeplugin.h>

#include <QCoreApplication>
#include <QUrl>
#include <QVariant>

namespace {

class DesktopFileDialog : public QPlatformFileDialogHelper {
public:
    bool show(Qt::WindowFlags, Qt::WindowModality, QWindow*) override
    {
        QStringList starts = qApp->property("desktopDialogStarts").toStringList();
        starts << (selected_.isEmpty() ? directory_ : selected_.front()).toLocalFile();
        qApp->setProperty("desktopDialogStarts", starts);
        return true;
    }
    void exec() override
    {
        QStringList answers = qApp->property("desktopDialogAnswers").toStringList();
        const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
        qApp->setProperty("desktopDialogAnswers", answers);
        if (answer.isEmpty()) {
            emit reject();
            return;
        }
        selected_ = {QUrl::fromLocalFile(answer)};
        emit accept();
    }
    void hide() override {}
    bool defaultNameFilterDisables() const override { return false; }
    void setDirectory(const QUrl& directory) override { directory_ = directory; }
    QUrl directory() const override { return directory_; }
    void selectFile(const QUrl& file) override { selected_ = {file}; }
    QList<QUrl> selectedFiles() const override { return selected_; }
    void setFilter() override {}
    void selectNameFilter(const QString&) override {}
    QString selectedNameFilter() const override { return {}; }

private:
    QUrl directory_;
    QList<QUrl> selected_;
};

class DesktopTheme : public QPlatformTheme {
public:
    bool usePlatformNativeDialog(DialogType type) const override { return type == FileDialog; }
    QPlatformDialogHelper* createPlatformDialogHelper(DialogType type) const override
    {
        return type == FileDialog ? new DesktopFileDialog : nullptr;
    }
};

}  // namespace

class DesktopThemePlugin : public QPlatformThemePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "fake_desktop_theme.json")
public:
    QPlatformTheme* create(const QString&, const QStringList&) override { return new DesktopTheme; }
};

#include "fake_desktop_theme.moc"
