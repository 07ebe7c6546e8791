/*
 * Tests how a SettingsRecord is saved to and loaded from its enciphered settings file, where the
 * file sits, and how startup picks defaults. SaveSettingsFile writes a fixed header line and then
 * sections of key=value lines, pads them with zeros to whole 16-byte blocks and enciphers them.
 * LoadSettingsFile deciphers the file, checks the header, and writes each key it finds over a
 * record the caller has already filled. Most files here are made and read with the fixture's
 * OpenSSL helpers, so each direction is checked apart from the other. Rejected and failed loads
 * are expected to leave the record as it was.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/unprivileged.h"

namespace qxv::settings {
namespace {

using testing::ReferenceDecipher;
using testing::ReferenceEncipher;
namespace fs = std::filesystem;

// The header as the fixture writes it; HostileFilesLoadNothing shows that one changed letter,
// lower case, or a missing CR LF makes a load Rejected.
const std::string kHeader = "qvtr000000000-Setting-2345895\r\n";

std::string Cp932(std::u16string_view text)
{
    const auto narrow = platform::Cp932FromUtf16(text);
    // Fails the test if any character has no code page 932 form, so a narrow field holds the full
    // text the test names.
    EXPECT_FALSE(narrow.lostCharacters);
    return narrow.bytes;
}

// Every field away from its default and from every other field.
SettingsRecord DistinctRecord()
{
    SettingsRecord r;
    r.EncFileOutputType = 0;
    // The narrow and wide output paths carry the same text here, so whichever of the two the
    // loader reads last, the result matches.
    r.EncFileOutputPath = Cp932(u"/home/太郎/出力");
    r.EncFileOutputPathW = u"/home/太郎/出力";
    r.AutoEncType = 5;
    r.EncType = 6;
    r.KeySize = 32;
    r.BlockSize = 8;
    r.DecFileOutputType = 2;
    // The narrow and wide decryption paths differ on purpose: if the wide value were rebuilt from
    // the narrow one on load, the round trip would fail.
    r.DecFileOutputPath = "/srv/dec";
    r.DecFileOutputPathW = u"/srv/déc 🔑";  // wide only: no 932 form
    r.AutoCreateFolder = 0;
    r.DoubleCreateFolder = 0;
    r.SuperscriptionConfirm = 0;
    r.NewUpDataFileConfirm = 1;
    r.IsOpenPassword = 1;
    r.IsOpenPasswordUseEnc = 1;
    // Spaces, a semicolon and brackets appear in the value, showing they come back as part of it
    // and not as line syntax.
    r.AppOpenPassword = "pa ss;[x]";
    r.Comment = Cp932(u"メモ");
    r.CommentW = u"メモ";
    r.DoubleClickDec = 11;
    r.ShortCutEncryption = 12;
    r.ShortCutDecryption = -13;
    r.ContextEncryption = 14;
    // A negative number and INT_MIN show that signed values at the edge of the 32-bit range
    // round-trip as written.
    r.ContextDecryption = INT_MIN;
    // Not a default value, as settings_record_test shows ApplyDefaults keeps it, so the round trip
    // must carry it through the file.
    r.EncodeVertion = kEncodeVertionLegacy;
    return r;
}

// Each test runs in its own fresh temporary folder, with the settings file at one fixed name
// inside it.
class SettingsFileTest : public testing::TempFolderTest {
protected:
    // The full wide path inside the test folder, the form the code under test takes.
    std::u16string SettingsPath() const { return Wide("QX Vaultine2.dat"); }

    // A settings file made without the code under test: plain text enciphered by OpenSSL.
    void WriteReferenceFile(const std::string& plain) const
    {
        // Written straight to disk, padded with zeros to whole blocks by ReferenceEncipher.
        WriteBytes("QX Vaultine2.dat", ReferenceEncipher(plain));
    }

    // The deciphered file up to its first zero byte.
    std::string LogicalContent() const
    {
        const std::string plain = ReferenceDecipher(ReadBytes("QX Vaultine2.dat"));
        // Saving pads the text with zeros, so it ends at the first zero; with no zero, find gives
        // npos and substr keeps everything.
        return plain.substr(0, plain.find('\0'));
    }

    LoadResult LoadOverDefaults(SettingsRecord& record) const
    {
        // A load only changes fields whose keys appear with a non-empty value, so starting from
        // the defaults lets each test compare against DefaultSettings plus the keys it wrote.
        record = DefaultSettings();
        return LoadSettingsFile(SettingsPath(), record);
    }
};

TEST_F(SettingsFileTest, EveryFieldSurvivesARoundTrip)
{
    const SettingsRecord saved = DistinctRecord();
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), saved).saved);
    SettingsRecord loaded;
    EXPECT_EQ(LoadOverDefaults(loaded).outcome, LoadOutcome::Loaded);
    // Compares every field at once, so a field that is lost or written to the wrong key fails
    // here.
    EXPECT_EQ(loaded, saved);
}

TEST_F(SettingsFileTest, WritesTheHeaderThenSectionsAndKeysInTheirOrder)
{
    SettingsRecord record = DefaultSettings();
    record.EncFileOutputPath = "/a";
    record.EncFileOutputPathW = u"/a";
    // Only the wide comment is set; the expected text keeps Comment= empty, so saving does not
    // fill a narrow field from its wide partner.
    record.CommentW = u"é";
    record.ShortCutDecryption = -1;
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), record).saved);
    // Section order, key order inside each section, the wide keys after the narrow ones, and the
    // blank line after each section are all fixed, so the whole text is compared byte for byte.
    const std::string expected = kHeader +
                                 "[ENCRYPTION]\r\nEncFileOutputType=3\r\nEncFileOutputPath=/a\r\nAutoEncType=1\r\n"
                                 "EncType=2\r\nKeySize=16\r\nBlockSize=16\r\nEncodeVertion=0\r\n"
                                 "EncFileOutputPathW=/a\r\nRecoveryKey=0\r\n\r\n"
                                 "[DECRYPTION]\r\nDecFileOutputType=0\r\nDecFileOutputPath=\r\nAutoCreateFolder=1\r\n"
                                 "DoubleCreateFolder=1\r\nSuperscriptionConfirm=1\r\nNewUpDataFileConfirm=0\r\n"
                                 "DecFileOutputPathW=\r\n\r\n"
                                 "[APPLICATION]\r\nIsOpenPassword=0\r\nIsOpenPasswordUseEnc=0\r\nAppOpenPassword=\r\n"
                                 "Comment=\r\nCommentW=\xC3\xA9\r\n\r\n"
                                 "[RELATION]\r\nDoubleClickDec=0\r\nShortCutEncryption=0\r\nShortCutDecryption=-1\r\n"
                                 "ContextEncryption=0\r\nContextDecryption=0\r\n\r\n";
    EXPECT_EQ(LogicalContent(), expected);
    // SettingsFileContent returns the same plain text without writing, so the file size can be
    // predicted from it.
    EXPECT_EQ(SettingsFileContent(record), expected);
    // The size is rounded up to whole 16-byte blocks: 500 bytes of text give (500 + 15) / 16 * 16
    // = 512, and exactly 512 bytes stay 512 with no extra block.
    EXPECT_EQ(ReadBytes("QX Vaultine2.dat").size(), (expected.size() + 15) / 16 * 16);
}

TEST_F(SettingsFileTest, ReadsAFileEncipheredIndependently)
{
    // Keys appear in another order than the saver's, some sections are missing, and a section ends
    // without its blank line; the loader still finds each key by section and name.
    WriteReferenceFile(kHeader +
                       "[ENCRYPTION]\r\nEncFileOutputType=1\r\nEncodeVertion=1\r\n"
                       "EncFileOutputPathW=/x/\xE6\x97\xA5\r\n\r\n"  // UTF-8 of 日
                       "[DECRYPTION]\r\nSuperscriptionConfirm=0\r\nDecFileOutputPath=/d\r\n\r\n"
                       "[APPLICATION]\r\nAppOpenPassword=secret\r\n\r\n");
    SettingsRecord record;
    ASSERT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
    SettingsRecord expected = DefaultSettings();
    expected.EncFileOutputType = 1;
    expected.EncodeVertion = 1;
    expected.EncFileOutputPathW = u"/x/日";
    expected.SuperscriptionConfirm = 0;
    expected.DecFileOutputPath = "/d";
    expected.DecFileOutputPathW = u"/d";  // no wide key: from the narrow one
    expected.AppOpenPassword = "secret";
    EXPECT_EQ(record, expected);
}

TEST_F(SettingsFileTest, AFileWithOnlyTheOutputTypeKeepsEveryOtherDefault)
{
    WriteReferenceFile(kHeader + "[ENCRYPTION]\r\nEncFileOutputType=1\r\n\r\n");
    SettingsRecord record;
    ASSERT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
    SettingsRecord expected = DefaultSettings();
    expected.EncFileOutputType = 1;
    EXPECT_EQ(record, expected);
    // These two defaults are 1, so the check shows that a missing key keeps its default instead of
    // reading as 0.
    EXPECT_EQ(record.SuperscriptionConfirm, 1);
    EXPECT_EQ(record.AutoCreateFolder, 1);
}

TEST_F(SettingsFileTest, AnEmptyValueCountsAsMissing)
{
    // EncFileOutputType= with nothing after it keeps the default 3 instead of becoming 0, and an
    // empty Comment keeps the default empty one.
    WriteReferenceFile(kHeader + "[ENCRYPTION]\r\nEncFileOutputType=\r\n\r\n[APPLICATION]\r\nComment=\r\n\r\n");
    SettingsRecord record;
    ASSERT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(record, DefaultSettings());
}

TEST_F(SettingsFileTest, NumbersReadAsTheCLibraryReadsThem)
{
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {{"12", 12},
                 {"-5", -5},
                 {"+3", 3},
                 {"abc", 0},
                 {"7x", 7},
                 {" \t42", 42},
                 {"- 1", 0},
                 {"2147483647", INT_MAX},
                 {"2147483648", INT_MAX},
                 {"99999999999999999999", INT_MAX},
                 {"-2147483648", INT_MIN},
                 {"-99999999999", INT_MIN}};
    for (const auto& c : cases) {
        // The file is rewritten for each case, and each case loads over fresh defaults so no value
        // carries over.
        WriteReferenceFile(kHeader + "[DECRYPTION]\r\nDecFileOutputType=" + c.text + "\r\n");
        SettingsRecord record;
        ASSERT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
        EXPECT_EQ(record.DecFileOutputType, c.expected) << c.text;
    }
}

TEST_F(SettingsFileTest, WideKeysComeFromUtf8OrFallBackToTheirNarrowPartners)
{
    const std::u16string before = u"before";
    const struct {
        const char* what;
        std::string application;  // the lines of [APPLICATION]
        std::u16string expected;
    } cases[] = {
        {"no wide key: from code page 932", "Comment=" + Cp932(u"日本語") + "\r\n", u"日本語"},
        {"the wide key wins", "Comment=x\r\nCommentW=\xC3\xBC\r\n", u"ü"},
        {"invalid UTF-8 leaves it", "Comment=x\r\nCommentW=\xC0\x80\r\n", before},
        {"encoded surrogate leaves it", "CommentW=\xED\xA0\x80\r\n", before},
        {"narrow not valid 932 leaves it", "Comment=\x81\r\n", before},
        {"neither key leaves it", "IsOpenPassword=1\r\n", before},
    };
    for (const auto& c : cases) {
        WriteReferenceFile(kHeader + "[APPLICATION]\r\n" + c.application + "\r\n");
        SettingsRecord record = DefaultSettings();
        // A marker value set before the load, so a case that leaves CommentW alone can be told
        // apart from one that clears it.
        record.CommentW = before;
        // A value that fails to convert is only skipped; the load as a whole still reports Loaded.
        ASSERT_EQ(LoadSettingsFile(SettingsPath(), record).outcome, LoadOutcome::Loaded) << c.what;
        EXPECT_EQ(record.CommentW, c.expected) << c.what;
    }
}

TEST_F(SettingsFileTest, AnOldFileWithoutWideKeysFillsAllThree)
{
    // A file in the older layout with only narrow keys: each wide field is built from its narrow
    // partner, read as code page 932.
    WriteReferenceFile(
        kHeader + "[ENCRYPTION]\r\nEncFileOutputPath=" + Cp932(u"/暗号") +
        "\r\n\r\n[DECRYPTION]\r\nDecFileOutputPath=/dec\r\n\r\n[APPLICATION]\r\nComment=" + Cp932(u"ﾒﾓ") + "\r\n\r\n");
    SettingsRecord record;
    ASSERT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(record.EncFileOutputPathW, u"/暗号");
    EXPECT_EQ(record.DecFileOutputPathW, u"/dec");
    EXPECT_EQ(record.CommentW, u"ﾒﾓ");
}

TEST_F(SettingsFileTest, SavingOverALongerFileLeavesNothingOfIt)
{
    SettingsRecord longer = DefaultSettings();
    // A 3000-character comment makes the first file far longer than the second, so any bytes not
    // cut off would show in the size and in the deciphered text.
    longer.Comment = std::string(3000, 'Q');
    longer.CommentW = std::u16string(3000, u'Q');
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), longer).saved);

    const SettingsRecord shorter = DefaultSettings();
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), shorter).saved);
    const auto content = SettingsFileContent(shorter);
    // The size equals the new content rounded up to whole blocks, so nothing of the longer file
    // remains after it.
    EXPECT_EQ(ReadBytes("QX Vaultine2.dat").size(), (content.size() + 15) / 16 * 16);
    EXPECT_EQ(LogicalContent(), content);
    SettingsRecord loaded;
    ASSERT_EQ(LoadOverDefaults(loaded).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(loaded, shorter);
}

TEST_F(SettingsFileTest, TextsEndAtAZeroCharacter)
{
    SettingsRecord record = DefaultSettings();
    // The value is cut at its zero when written, so the lines after it stay readable and
    // ContextDecryption still loads as 9.
    record.Comment = std::string("ab\0cd", 5);
    record.CommentW = std::u16string(u"ab\0cd", 5);
    record.ContextDecryption = 9;  // after the comment: must still load
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), record).saved);
    SettingsRecord loaded;
    ASSERT_EQ(LoadOverDefaults(loaded).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(loaded.Comment, "ab");
    EXPECT_EQ(loaded.CommentW, u"ab");
    EXPECT_EQ(loaded.ContextDecryption, 9);
}

TEST_F(SettingsFileTest, HostileFilesLoadNothing)
{
    const std::string body = "[ENCRYPTION]\r\nEncFileOutputType=1\r\n";
    std::string wrongLetter = kHeader;
    // Changes a single character inside the header while keeping its length.
    wrongLetter[5] = 'X';
    const struct {
        const char* what;
        std::string fileBytes;
    } cases[] = {
        {"one letter of the header wrong", ReferenceEncipher(wrongLetter + body)},
        {"header without its line break", ReferenceEncipher(kHeader.substr(0, 29) + body)},
        {"header lower-case", ReferenceEncipher("QVTR" + kHeader.substr(4) + body)},
        {"body first", ReferenceEncipher(body + kHeader)},
        {"only part of the header", ReferenceEncipher(kHeader.substr(0, 20))},
        {"zero byte inside the header", ReferenceEncipher(kHeader.substr(0, 10) + '\0' + kHeader.substr(11) + body)},
        {"empty file", ""},
        {"not enciphered", kHeader + body + std::string(14, ' ')},
        {"not whole blocks", ReferenceEncipher(kHeader + body) + "abc"},
        {"one stray byte", "x"},
        {"enciphered zeros", ReferenceEncipher(std::string(64, '\0'))},
        {"first block damaged",
         [&body] {
             std::string bytes = ReferenceEncipher(kHeader + body);
             // Under ECB the later blocks still decipher correctly, so only the header check can
             // refuse this file.
             bytes[0] ^= 1;  // changes the whole first block
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        WriteBytes("QX Vaultine2.dat", c.fileBytes);
        SettingsRecord record;
        EXPECT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Rejected) << c.what;
        // The body would set EncFileOutputType to 1, unlike the default 3, so any key applied from
        // a rejected file would show here.
        EXPECT_EQ(record, DefaultSettings()) << c.what;
    }
}

TEST_F(SettingsFileTest, AnOversizedFileIsRefusedBeforeItIsRead)
{
    // Sparse: 4 GiB on paper, one real block at the end whose content has no zero.
    const std::string last = ReferenceEncipher(std::string(16, 'x'));
    const int fd = open(Path("QX Vaultine2.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at offset 2^32 - 16 puts the 16 real bytes at the end, making a file of exactly 4
    // GiB in whole blocks that takes almost no disk space.
    ASSERT_EQ(pwrite(fd, last.data(), last.size(), (off_t{1} << 32) - 16), 16);
    close(fd);
    SettingsRecord record;
    EXPECT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Rejected);
    EXPECT_EQ(record, DefaultSettings());
}

TEST_F(SettingsFileTest, ARecordTooLargeToLoadIsNotSaved)
{
    SettingsRecord record = DefaultSettings();
    // The comment alone is as long as the maximum, so with the header and the other lines the
    // content exceeds it; save refuses with kErrorNotEnoughMemory and creates no file.
    record.Comment = std::string(kMaxSettingsContentLength, 'c');
    const SaveResult result = SaveSettingsFile(SettingsPath(), record);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.error, platform::kErrorNotEnoughMemory);
    EXPECT_FALSE(fs::exists(Path("QX Vaultine2.dat")));
}

TEST_F(SettingsFileTest, AMissingFileGivesTheDefaultsAndSetsTheFlag)
{
    StartupSettings startup = LoadStartupSettings(SettingsPath());
    EXPECT_EQ(startup.load.outcome, LoadOutcome::Missing);
    EXPECT_TRUE(startup.settingsFileMissing);
    EXPECT_EQ(startup.record, DefaultSettings());

    // The first save creates it; from then on it loads.
    startup.record.KeySize = 32;
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), startup.record).saved);
    // The file that save creates can be read and written by its owner alone.
    EXPECT_EQ(fs::status(Path("QX Vaultine2.dat")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const StartupSettings next = LoadStartupSettings(SettingsPath());
    EXPECT_EQ(next.load.outcome, LoadOutcome::Loaded);
    EXPECT_FALSE(next.settingsFileMissing);
    EXPECT_EQ(next.record.KeySize, 32);
}

// An installed copy cannot write its own folder, the default output type 3:
// new settings put containers beside their sources; a file is read as it is.
TEST_F(SettingsFileTest, WithoutAFileAnInstalledCopyEncryptsBesideTheSource)
{
    // With true as the second argument, the defaults for a missing file keep
    // OUTPUT_PROGRAM_FOLDER; with false the output type alone becomes OUTPUT_SOURCE_FOLDER.
    EXPECT_EQ(LoadStartupSettings(SettingsPath(), true).record.EncFileOutputType, OUTPUT_PROGRAM_FOLDER);
    StartupSettings installed = LoadStartupSettings(SettingsPath(), false);
    EXPECT_EQ(installed.record.EncFileOutputType, OUTPUT_SOURCE_FOLDER);
    // Puts back only the output type, so the comparison proves no other field changed.
    installed.record.EncFileOutputType = DefaultSettings().EncFileOutputType;
    EXPECT_EQ(installed.record, DefaultSettings());  // nothing else differs

    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), DefaultSettings()).saved);
    // Once a file exists, its stored output type is used even with false.
    EXPECT_EQ(LoadStartupSettings(SettingsPath(), false).record.EncFileOutputType, OUTPUT_PROGRAM_FOLDER);
}

// Portable or installed, as the program folder shows it. Runs as root in CI,
// where access() would call every folder writable.
TEST_F(SettingsFileTest, PortableCopiesAreTheBuildFolderAndThoseWithTheirSettingsBeside)
{
    // build/bin is a writable folder with no share folder beside it; local/bin has
    // local/share/qxvaultine2 beside it.
    fs::create_directories(Path("build/bin"));
    fs::create_directories(Path("local/bin"));  // as ~/.local after cmake --install
    fs::create_directories(Path("local/share/qxvaultine2/translations"));
    fs::create_directories(Path("kept/bin"));  // an installed copy that has written beside itself before
    fs::create_directories(Path("kept/share/qxvaultine2"));
    // An empty file is enough; only its presence beside the program is being tested.
    WriteBytes("kept/bin/QX Vaultine2.dat", "");
    fs::create_directories(Path("usr/bin"));  // mode 555, as root or anyone
    // Mode 555 makes the folder not writable by its owner, whoever runs the test.
    fs::permissions(Path("usr/bin"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const struct {
        const char* folder;
        bool portable;
    } cases[] = {
        {"build/bin", true}, {"local/bin", false}, {"kept/bin", true}, {"usr/bin", false}, {"absent", false},
    };
    for (const auto& c : cases) {
        // The folder named absent is never created, so a missing folder also counts as not
        // portable.
        EXPECT_EQ(PortableCopy(Wide(c.folder)), c.portable) << c.folder;
    }

    // Someone else's folder that only its owner may write, and one that anyone may.
    fs::create_directories(Path("theirs"));
    fs::create_directories(Path("shared"));
    fs::permissions(Path("shared"), fs::perms::all);
    if (geteuid() == 0) {
        // Only root can hand the folder to the unprivileged id; the folder then belongs to another
        // user even though root could still write it.
        ASSERT_EQ(chown(Path("theirs").c_str(), qxv::testing::kUnprivilegedId, qxv::testing::kUnprivilegedId), 0);
        EXPECT_FALSE(PortableCopy(Wide("theirs")));
    }
    const std::u16string shared = Wide("shared"), build = Wide("build/bin");
    // Runs as the unprivileged user: the folder anyone may write counts as portable, while the
    // build/bin that was portable for the test's own user is not.
    EXPECT_TRUE(qxv::testing::RunUnprivileged([&] { return PortableCopy(shared) && !PortableCopy(build); }));
}

TEST_F(SettingsFileTest, FileErrorsCarryTheSystemErrorAndChangeNothing)
{
    // A folder where the file should be: neither load nor save can open it.
    fs::create_directory(Path("QX Vaultine2.dat"));
    SettingsRecord record;
    // A folder at the file's path cannot be opened as a file, so load reports FileError with
    // kErrorAccessDenied and leaves the record as it was.
    EXPECT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::FileError);
    EXPECT_EQ(LoadOverDefaults(record).error, platform::kErrorAccessDenied);
    EXPECT_EQ(record, DefaultSettings());
    const SaveResult saved = SaveSettingsFile(SettingsPath(), DistinctRecord());
    EXPECT_FALSE(saved.saved);
    EXPECT_EQ(saved.error, platform::kErrorAccessDenied);
    // Removed so the next step can create the real file.
    fs::remove(Path("QX Vaultine2.dat"));

    // Another writer holds the file.
    ASSERT_TRUE(SaveSettingsFile(SettingsPath(), DistinctRecord()).saved);
    {
        // Holds the file open for writing while denying other writers, until the end of the block.
        platform::FileHandle writer = platform::OpenFile(
            SettingsPath(), {.access = platform::FileAccess::Write, .share = platform::FileShare::DenyWrite});
        ASSERT_TRUE(writer);
        EXPECT_EQ(LoadOverDefaults(record).error, platform::kErrorSharingViolation);
        EXPECT_EQ(SaveSettingsFile(SettingsPath(), DefaultSettings()).error, platform::kErrorSharingViolation);
    }
    // With the handle closed, load works again and still finds DistinctRecord, so the save that
    // failed changed nothing.
    EXPECT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(record, DistinctRecord());

    // A read-only file is read but not written, and keeps its content.
    fs::permissions(Path("QX Vaultine2.dat"), fs::perms::owner_read);
    // A read-only file refuses the save with kErrorAccessDenied, yet still loads with its old
    // content.
    EXPECT_EQ(SaveSettingsFile(SettingsPath(), DefaultSettings()).error, platform::kErrorAccessDenied);
    EXPECT_EQ(LoadOverDefaults(record).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(record, DistinctRecord());
}

TEST_F(SettingsFileTest, SaveCreatesAMissingConfigFolder)
{
    // When the program folder is not writable, the path goes under the given config folder in a
    // qxvaultine2 subfolder, which does not exist yet.
    const std::u16string path = SettingsFilePath(Wide("program"), false, Wide("config"));
    EXPECT_EQ(path, Wide("config/qxvaultine2/QX Vaultine2.dat"));
    // Save creates the missing folders before writing.
    ASSERT_TRUE(SaveSettingsFile(path, DistinctRecord()).saved);
    SettingsRecord record;
    EXPECT_EQ(LoadSettingsFile(path, record).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(record, DistinctRecord());
}

TEST(SettingsFilePath, BesideTheProgramUnlessItsFolderIsNotWritable)
{
    const struct {
        std::u16string folder;
        bool writable;
        std::u16string expected;
    } cases[] = {
        {u"/opt/qx", true, u"/opt/qx/QX Vaultine2.dat"},
        {u"/opt/qx/", true, u"/opt/qx/QX Vaultine2.dat"},
        {u"/", true, u"/QX Vaultine2.dat"},
        {u"/opt/qx", false, u"/home/u/.config/qxvaultine2/QX Vaultine2.dat"},
    };
    for (const auto& c : cases) {
        // A writable folder gets the file name joined with a single slash, even when the folder
        // already ends in one or is the root; otherwise the file goes under the config folder in
        // qxvaultine2.
        EXPECT_EQ(SettingsFilePath(c.folder, c.writable, u"/home/u/.config"), c.expected);
    }
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // Keeps the earlier value, if any, in old_ before changing it; a null value unsets the
    // variable.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // Puts back the earlier value, or unsets the variable when there was none before.
    ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Not copied, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(SettingsFileTest, SettingsFilePathAsksTheSystem)
{
    // The one-argument form checks the folder itself; the test's own folder is writable, so the
    // file goes beside it.
    EXPECT_EQ(SettingsFilePath(Wide("")), Wide("QX Vaultine2.dat"));  // our own folder is writable

    // A folder that cannot be written (here: one that is not there).
    const std::u16string missing = Wide("absent");
    // A fixed HOME makes the fallback path predictable.
    ScopedEnvironment home("HOME", "/home/someone");
    {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", "/etc/xdg-test");
        // An absolute XDG_CONFIG_HOME is used as the config folder.
        EXPECT_EQ(SettingsFilePath(missing), u"/etc/xdg-test/qxvaultine2/QX Vaultine2.dat");
    }
    // Unset, empty or relative values are ignored, and the path falls back to HOME/.config.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(SettingsFilePath(missing), u"/home/someone/.config/qxvaultine2/QX Vaultine2.dat");
    }
}

}  // namespace
}  // namespace qxv::settings
