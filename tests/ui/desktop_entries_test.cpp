// The installed desktop entries: the program is offered for its own
// containers, and never becomes the default for folders or for any file.
#include <gtest/gtest.h>

#include <QFile>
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

}  // namespace
