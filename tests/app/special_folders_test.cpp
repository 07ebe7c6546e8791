/*
 * Checks where the desktop, documents and program folders come from. ParseUserDirectories reads
 * user-dirs text against a given home and falls back to Desktop and Documents under that home.
 * SystemSpecialFolders is checked against the running executable's own path.
 */
#include "app/special_folders.h"

#include <gtest/gtest.h>

#include "platform/process_lister.h"
#include "platform/text_encoding.h"

namespace qxv::app {
namespace {

TEST(SpecialFolders, UserDirsRules)
{
    struct Case {
        const char* name;
        std::string text;
        std::u16string desktop;
        std::u16string documents;
    };
    const Case cases[] = {
        {"no file", "", u"/home/u/Desktop", u"/home/u/Documents"},
        {"relative to home",
         "# written by the tool\nXDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\nXDG_DOCUMENTS_DIR=\"$HOME/文書/\"\n",
         u"/home/u/デスクトップ", u"/home/u/文書"},
        {"absolute, blanks around =", "  XDG_DESKTOP_DIR = \"/srv/desk\"\n", u"/srv/desk", u"/home/u/Documents"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"", u"/home/u", u"/home/u"},
        {"escaped quote and backslash", "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\\\\c\"\n", u"/home/u/Desktop",
         u"/home/u/a\"b\\c"},
        {"the later line wins", "XDG_DESKTOP_DIR=\"/one\"\nXDG_DESKTOP_DIR=\"/two\"\n", u"/two", u"/home/u/Documents"},
        {"forms the rules do not know are ignored",
         "XDG_DESKTOP_DIR=relative\nXDG_DESKTOP_DIR=\"Desktop\"\nXDG_DESKTOP_DIR=\"~/Desktop\"\n#XDG_DOCUMENTS_DIR=\"/"
         "x\"\n"
         "XDG_DOCUMENTS_DIRX=\"/y\"\nXDG_DOCUMENTS_DIR=\"$HOMEX/z\"\n",
         u"/home/u/Desktop", u"/home/u/Documents"},
        {"CR LF lines and an unclosed quote", "XDG_DESKTOP_DIR=\"/d\"\r\nXDG_DOCUMENTS_DIR=\"/e", u"/d", u"/e"},
        {"bytes that are not UTF-8 keep their file name form", "XDG_DESKTOP_DIR=\"/\x83\x66\"\n",
         u"/\xDC83"
         u"f",
         u"/home/u/Documents"},
    };
    for (const Case& c : cases) {
        // The home is passed with a trailing slash, yet no result holds a double slash: "$HOME"
        // and "$HOME/" both give "/home/u". A byte that is not UTF-8 comes back as U+DC00 plus the
        // byte, so \x83 becomes U+DC83.
        const UserDirectories found = ParseUserDirectories(c.text, "/home/u/");
        EXPECT_EQ(found.desktop, c.desktop) << c.name;
        EXPECT_EQ(found.documents, c.documents) << c.name;
    }
    // A home of "/" gives "/Desktop", not "//Desktop".
    EXPECT_EQ(ParseUserDirectories("", "/").desktop, u"/Desktop");
}

TEST(SpecialFolders, ProgramFolderIsTheRunningExecutablesFolder)
{
    const std::string executable = platform::OwnExecutablePath();
    const SpecialFolders folders = SystemSpecialFolders();
    // The program folder must equal the executable's path up to its last '/', compared in UTF-8.
    EXPECT_EQ(platform::Utf8FromUtf16(folders.program), executable.substr(0, executable.find_last_of('/')));
    EXPECT_FALSE(folders.desktop.empty());
    // The documents folder found on this machine must not end in '/'.
    EXPECT_NE(folders.documents.back(), u'/');
}

}  // namespace
}  // namespace qxv::app
