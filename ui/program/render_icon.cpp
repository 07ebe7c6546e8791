// Draws the program's icon at the sizes of the desktop's icon theme, for
// install: qxv_render_icon SVG FOLDER SIZE... writes
// FOLDER/SIZExSIZE/apps/qxvaultine2.png for each size. Rendered from the one
// SVG at build time, so the pictures never drift from it.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 4) {
        std::fputs("usage: qxv_render_icon SVG FOLDER SIZE...\n", stderr);
        return 2;
    }
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        QImageReader reader(svg);
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        const QString name = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = folder.filePath(name + QStringLiteral("/qxvaultine2.png"));
        if (size <= 0 || image.isNull() || !folder.mkpath(name) || !image.save(path)) {
            std::fprintf(stderr, "qxv_render_icon: cannot draw %s at %d: %s\n", argv[1], size,
                         qPrintable(reader.errorString()));
            return 1;
        }
    }
    return 0;
}
