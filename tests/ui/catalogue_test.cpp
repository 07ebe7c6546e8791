// The English catalogue: every Japanese text in the program's sources has an
// entry, and with the catalogue in use the program speaks English.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <map>
#include <set>

#include "app/command_line.h"
#include "app/message_texts.h"
#include "app/text_catalogue.h"
#include "ui/message_box.h"
#include "ui/qt_translations.h"

namespace qxv::ui {
namespace {

// Reads a file below the source folder; when it cannot be opened, a non-fatal failure naming the
// path is recorded and the test goes on with an empty text.
QString ReadSource(const QString& path)
{
    QFile file(QStringLiteral(QXV_SOURCE_DIR "/") + path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// The string literals of a C++ source, adjacent ones joined, comments and
// character literals passed over, the common escapes read.
std::vector<QString> Literals(const QString& text)
{
    std::vector<QString> found;
    std::optional<QString> pending;
    // Only a token other than whitespace or a literal prefix ends a run of adjacent literals, so
    // "a" "b" gives "ab" while "a", "b" gives two texts; comments do not end a run either.
    const auto flush = [&] {
        if (pending) found.push_back(*pending);
        pending.reset();
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (text.mid(i, 2) == QStringLiteral("//")) {
            const qsizetype end = text.indexOf(u'\n', i);
            i = end < 0 ? text.size() : end;
        } else if (text.mid(i, 2) == QStringLiteral("/*")) {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i);
            i = end < 0 ? text.size() : end + 2;
        } else if (c == u'\'') {
            // A character literal ends a run. Its escapes step two characters, so '\'' and '\\' do
            // not end it early.
            flush();
            qsizetype j = i + 1;
            while (text[j] != u'\'') j += text[j] == u'\\' ? 2 : 1;
            i = j + 1;
        } else if (c == u'"') {
            QString literal;
            qsizetype j = i + 1;
            for (; text[j] != u'"'; ++j) {
                if (text[j] != u'\\') {
                    literal += text[j];
                    continue;
                }
                const QChar escaped = text[++j];
                literal += escaped == u'n'   ? QChar(u'\n')
                           : escaped == u'r' ? QChar(u'\r')
                           : escaped == u't' ? QChar(u'\t')
                                             : escaped;
            }
            pending = pending.value_or(QString()) + literal;
            i = j + 1;
        } else if (c.isSpace() || ((c == u'u' || c == u'U' || c == u'8') && i + 1 < text.size() &&
                                   (text[i + 1] == u'"' || text[i + 1] == u'8'))) {
            ++i;
        } else {
            flush();
            ++i;
        }
    }
    flush();
    return found;
}

std::map<QString, QString> Catalogue()
{
    std::map<QString, QString> entries;
    // A translation is filed under the last source element read before it.
    QXmlStreamReader xml(ReadSource(QStringLiteral("ui/translations/qxvaultine2_en.ts")));
    QString source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"source") source = xml.readElementText();
        if (xml.isStartElement() && xml.name() == u"translation") entries[source] = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return entries;
}

std::set<QString> Placeholders(const QString& text)
{
    std::set<QString> found;
    // Returns a set, so order and repeats are ignored: "%1 of %1" and "%1" both give {%1}.
    static const QRegularExpression placeholder(QStringLiteral("%[0-9s]"));
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text)) found.insert(match.captured());
    return found;
}

TEST(EnglishCatalogue, EveryJapaneseTextOfTheProgramHasAnEnglishEntry)
{
    const std::map<QString, QString> catalogue = Catalogue();
    QStringList files{QStringLiteral("platform/win32_error.cpp")};
    // Only the files directly in these folders are read, since the listing is not recursive, plus
    // the one platform file above.
    for (const char* folder : {"app", "ui", "formats"}) {
        for (const QString& name : QDir(QStringLiteral(QXV_SOURCE_DIR "/") + QString::fromLatin1(folder))
                                       .entryList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files)) {
            files << QString::fromLatin1(folder) + u'/' + name;
        }
    }
    // Covers CJK punctuation, hiragana and katakana, the common CJK ideographs, and full-width and
    // half-width forms.
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3000}-\\x{30ff}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    int checked = 0;
    for (const QString& file : files) {
        for (QString text : Literals(ReadSource(file))) {
            if (!text.contains(japanese)) continue;
            if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);  // system texts are shown without it
            ++checked;
            const auto entry = catalogue.find(text);
            // An empty translation counts as no entry. The assertion stops at the first text that
            // has none.
            ASSERT_TRUE(entry != catalogue.end() && !entry->second.isEmpty())
                << file.toStdString() << ": no English for \"" << text.toStdString() << '"';
            // English and Japanese must carry the same placeholders, or an argument would be
            // dropped or shown raw.
            EXPECT_EQ(Placeholders(entry->second), Placeholders(text)) << text.toStdString();
        }
    }
    // Keeps a literal reader that finds nothing from passing the test vacuously.
    EXPECT_GT(checked, 0);
}

TEST(EnglishCatalogue, OutsideAJapaneseLocaleTheProgramSpeaksEnglish)
{
    // A Japanese locale installs no catalogue, so texts stay as written.
    EXPECT_FALSE(InstallTextCatalogue(QLocale(QLocale::Japanese, QLocale::Japan)));
    EXPECT_EQ(Tr(app::kTextProgramName), QStringLiteral("QX ヴォルティン2"));

    ASSERT_TRUE(InstallTextCatalogue(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(Tr(app::kTextProgramName), QStringLiteral("QX Vaultine2"));
    // Asks for the usage text as --help would; under the English catalogue it starts with the
    // English usage line.
    const std::optional<std::string> help = app::InformationRequested({"qxvaultine2", "--help"}, "2");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->rfind("Usage: qxvaultine2", 0), 0u);
    EXPECT_EQ(app::Text(u"a text not in the catalogue"), u"a text not in the catalogue");

    // Installing for a Japanese locale again puts the texts back in Japanese for the tests that
    // follow.
    InstallTextCatalogue(QLocale(QLocale::Japanese, QLocale::Japan));  // the other tests read Japanese
    EXPECT_EQ(Tr(app::kTextProgramName), QStringLiteral("QX ヴォルティン2"));
}

}  // namespace
}  // namespace qxv::ui
