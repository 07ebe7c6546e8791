// The installed desktop entries: the program is offered for its own
// containers, and never becomes the default for folders or for any file. The
// AppStream entry shows only pictures that scripts/screenshots makes.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

QStringList MimeTypes(const char* file)
{
    QFile entry(QStringLiteral(QXV_SOURCE_DIR "/data/") + QString::fromLatin1(file));
    EXPECT_TRUE(entry.open(QIODevice::ReadOnly)) << file;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType=")) return QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
    }
    return {};
}

TEST(DesktopEntries, NoApplicationEntryClaimsFoldersOrEveryFile)
{
    EXPECT_EQ(MimeTypes("qxvaultine2.desktop"), QStringList{QStringLiteral("application/x-qxvaultine2")});
    EXPECT_TRUE(MimeTypes("qxvaultine2-open-any.desktop").isEmpty());
}

TEST(AppStreamEntry, EveryScreenshotIsOneOfThePicturesInTheTree)
{
    QFile entry(QStringLiteral(QXV_SOURCE_DIR "/data/qxvaultine2.metainfo.xml.in"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    static const QRegularExpression image(QStringLiteral("<image>@QXV_SCREENSHOTS@/([^<]+)</image>"));
    int images = 0;
    for (const QRegularExpressionMatch& match : image.globalMatch(text)) {
        ++images;
        EXPECT_TRUE(QFile::exists(QStringLiteral(QXV_SOURCE_DIR "/docs/screenshots/") + match.captured(1)))
            << match.captured(1).toStdString();
    }
    EXPECT_GT(images, 0);
    EXPECT_EQ(text.count(QStringLiteral("<image>")), images);  // none from anywhere else
}

}  // namespace
