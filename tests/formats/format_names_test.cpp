// Every text a user meets names the same formats by the same names: the
// registry's, which qxvtr takes and prints.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/registry.h"
#include "platform/text_encoding.h"

namespace qxv::formats {
namespace {

// Reads the file at this path, taken relative to QXV_SOURCE_DIR, into one string. A file that
// cannot be opened gives an empty string, which the caller's ASSERT_FALSE(text.empty()) then
// reports.
std::string Read(const std::string& relative)
{
    std::ifstream in(std::string(QXV_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual pages' escapes and the line breaks of every text are not words.
std::string Words(std::string text)
{
    std::string words;
    for (size_t i = 0; i < text.size(); ++i) {
        // On "\-" only the backslash is dropped and the hyphen is kept on the next pass, so
        // "AES\-256" reads as "AES-256".
        if (text.compare(i, 2, "\\-") == 0) continue;
        // Turning line breaks into spaces and folding runs of spaces into one lets a phrase
        // wrapped across lines still match. For example, "two\n  container formats" becomes "two
        // container formats".
        const char c = text[i] == '\n' ? ' ' : text[i];
        if (c == ' ' && !words.empty() && words.back() == ' ') continue;
        words += c;
    }
    return words;
}

TEST(FormatNames, EveryDocumentNamesTheThreeFormatsAndWhichHasAMac)
{
    const char* const documents[] = {"README.md",
                                     "cli/qxvtr.1",
                                     "ui/program/qxvaultine2.1",
                                     "packaging/description",
                                     "packaging/changelog",
                                     "data/qxvaultine2.metainfo.xml.in",
                                     "cmake/QxvInstall.cmake"};
    // The same three checks run on each document, and SCOPED_TRACE names the document in every
    // failure.
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const std::string text = Words(Read(document));
        ASSERT_FALSE(text.empty());
        for (const FormatDescription* format : Formats())
            EXPECT_NE(text.find(std::string(format->name)), std::string::npos) << format->name;
        // These phrases must no longer appear anywhere once line breaks and escapes are removed.
        for (const char* stale : {"The formats have no MAC", "both container formats", "two container formats",
                                  "The formats are fixed", "the new format", "The new format", "Brindle"})
            EXPECT_EQ(text.find(stale), std::string::npos) << stale;
        // This is a case-sensitive search that only checks "MAC" appears somewhere in the text.
        EXPECT_NE(text.find("MAC"), std::string::npos);
    }
}

// The English settings offer each format under the name qxvtr uses for it.
TEST(FormatNames, TheEnglishSettingsUseTheRegistrysNames)
{
    const std::string catalogue = Read("ui/translations/qxvaultine2_en.ts");
    for (const FormatDescription* format : Formats()) {
        const std::string source = "<source>" + platform::Utf8FromUtf16(format->settingsEntry) + "</source>";
        const size_t at = catalogue.find(source);
        ASSERT_NE(at, std::string::npos) << source;
        // Skips to the start of the first translation after this source.
        const size_t translation = catalogue.find("<translation>", at) + std::string("<translation>").size();
        std::string name(format->name);
        // Only the first byte is upper-cased, so a registry name "abc" is expected as "Abc
        // format".
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        // Compares name.size() + 7 bytes, where 7 is the length of " format", so any text after
        // the name and " format" is ignored.
        EXPECT_EQ(catalogue.compare(translation, name.size() + 7, name + " format"), 0)
            << catalogue.substr(translation, 40);
    }
}

}  // namespace
}  // namespace qxv::formats
