// qxvtr as a backup script uses it: encrypt, list, test, info and decrypt on
// both formats, passwords from every source, and the exit statuses a script
// reads. Everything runs the built binary.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/job_builders.h"
#include "crypto/sodium.h"
#include "engine_v3/container_format.h"
#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// Each test drives the built binary through RunQxvtr, then checks its exit status, its stdout and
// stderr, and the files it left in a fresh TempFolder. SetUp fills that folder with a small src
// tree and a password file named pw, and Run starts every child with that folder as its working
// directory, so relative names such as c.lock and out resolve inside it. Noise, Tree, Flip and
// DataAreaOffset build inputs, compare restored trees and damage containers at chosen offsets.
// WriteModernContainer and ModernItem seal modern containers straight from engine_v3 entries under
// kModernKey, and OnTerminal runs the binary on a pseudo-terminal for the prompt tests. Across the
// tests, status 1 is a file problem or data left out, 2 a usage error, 3 a key that opens nothing,
// 4 a non-container or damage, and 5 a cancel.
const std::string kPassword = "correct horse";
// Holds an escape character, so list and progress output must show it escaped as \x1B and never
// pass the raw byte to the terminal.
const std::string kControlName = "ctl\x1b[31m.txt";

// Every child runs the binary whose path QXVTR_PATH supplies at build time; the tests never call
// into the program's code in this process, except to build containers.
QxvtrOutcome Qxvtr(QxvtrCall call) { return RunQxvtr(QXVTR_PATH, call); }

// Bytes that do not compress, so a compressed stream is as long as its file.
Bytes Noise(size_t length, uint32_t seed)
{
    // The same length and seed always give the same bytes, so a test can regenerate a file's
    // expected content, as OverwriteReplacesOnlyARegularFile does with Noise(10, 4).
    Bytes bytes(length);
    for (uint8_t& b : bytes) {
        // Steps a linear congruential generator; seed is unsigned, so the multiplication wraps
        // modulo 2^32 and never overflows into undefined behaviour.
        seed = seed * 1103515245u + 12345u;
        // Each byte takes bits 16 to 23 of the new seed, because the low bits of such a generator
        // repeat with short periods and would compress.
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// Keys are paths relative to root, so trees restored under different folders compare equal when
// their layout and contents match.
std::map<std::string, Bytes> Tree(const fs::path& root)
{
    std::map<std::string, Bytes> tree;
    for (const auto& item : fs::recursive_directory_iterator(root))
        tree[fs::relative(item.path(), root).string()] = item.is_directory() ? Bytes{'/'} : ReadBytes(item.path());
    return tree;
}

// Flips only the lowest bit of one byte and rewrites the whole file; at() throws std::out_of_range
// when offset is past the end, so a bad offset fails loudly.
void Flip(const fs::path& file, uint64_t offset)
{
    Bytes bytes = ReadBytes(file);
    bytes.at(offset) ^= 0x01;
    WriteBytes(file, bytes);
}

// Where the directory begins: after the header and the top-level records.
uint64_t DataAreaOffset(const Bytes& container)
{
    // The first record starts at byte 20 of the container, and each record begins with a
    // little-endian 32-bit length followed by a 16-bit type.
    uint64_t at = 20;
    for (;;) {
        // Assembled byte by byte, so the result does not depend on the host's byte order.
        const uint32_t length = uint32_t{container.at(at)} | uint32_t{container.at(at + 1)} << 8 |
                                uint32_t{container.at(at + 2)} << 16 | uint32_t{container.at(at + 3)} << 24;
        const uint16_t type = static_cast<uint16_t>(container.at(at + 4) | container.at(at + 5) << 8);
        // The stored length is added as it stands, so it counts the whole record, prefix included;
        // after adding it, at points at the next record.
        at += length;
        // A record of type 0xFFFF ends the list, and the offset just past it is returned; a
        // container without one runs at() off the end and throws.
        if (type == 0xFFFF) return at;
    }
}

// A modern container sealed under kModernKey alone, written straight from its
// entries: it may hold what no source tree here can give, such as a name
// longer than this file system holds.
const std::string kModernKey = "00112233445566778899AABBCCDDEEFF";

void WriteModernContainer(const fs::path& file, std::vector<engine_v3::ContainerItem> items,
                          uint8_t version = engine_v3::kFormatVersion)
{
    using namespace engine_v3;
    // The salt is value-initialised and the data key comes from RandomBytes, so two containers
    // written from the same items still differ in their sealed bytes.
    const std::array<uint8_t, kSaltLength> salt{};
    crypto::SecretBytes dataKey(kKeyLength);
    crypto::sodium::RandomBytes(std::span(dataKey.data(), dataKey.size()));
    // The sixteen bytes that kModernKey spells in hex; the binary parses that hex string, so both
    // must stay in step or no --user-key run opens these containers.
    const Bytes key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::vector<NewWrap> wraps;
    // A single key wrap and no password wrap, so only --user-key opens the result; the comment
    // passed to MakeHeader below is empty.
    wraps.push_back({WrapKind::kKey, KeyWrapKey(key, salt)});
    const Header header = MakeHeader(kWriterMinimumCost, salt, "", wraps, dataKey.View(), version);
    // The items are moved into the image writer, so a caller's vector is left in a moved-from
    // state, which DecryptNamesWhatLostItsSpecialBitsInOneLine accepts by never reusing c.items.
    WriteBytes(file, WriteContainerImage(header, dataKey.View(), std::move(items)));
}

// A missing content makes a folder; parent is the 1-based position of the parent entry in the item
// list, and 0 puts the entry at the top, as the pipe test's path walk also assumes.
engine_v3::ContainerItem ModernItem(std::string name, uint32_t mode, std::optional<Bytes> content, uint32_t parent = 0)
{
    engine_v3::ContainerItem item;
    item.entry.folder = !content;
    item.entry.name = std::move(name);
    item.entry.parent = parent;
    item.entry.mode = mode;
    // Every entry gets the same fixed modification time, so restored times play no part in these
    // tests.
    item.entry.lastWrite = {1'700'000'000, 0};
    item.content = content.value_or(Bytes{});
    return item;
}

class QxvtrScripting : public ::testing::Test {
protected:
    // Runs before each test in its own TempFolder, so every test starts from this tree: 6 entries
    // holding 5000 + 0 + 40000 + 7 = 45007 bytes, the figures info is checked against.
    void SetUp() override
    {
        fs::create_directories(root_ / "src" / "sub");
        WriteBytes(root_ / "src" / "a.txt", Noise(5000, 1));
        WriteBytes(root_ / "src" / "empty.txt", {});
        WriteBytes(root_ / "src" / "sub" / "b.bin", Noise(40000, 2));
        // The escape-bearing name exercises escaping in list, progress and info output.
        WriteBytes(root_ / "src" / kControlName, Noise(7, 3));
        WritePasswordFile(root_ / "pw", kPassword);
    }

    // Passes only arguments; environment, descriptor 3 and standard input stay at whatever
    // QxvtrCall defaults to.
    QxvtrOutcome Run(std::vector<std::string> args)
    {
        QxvtrCall call;
        call.args = std::move(args);
        call.folder = root_.Path();
        return Qxvtr(call);
    }

    // Encrypts src into name with the password file and the extra options.
    void Encrypt(const std::string& name, std::vector<std::string> options, const std::string& input = "src")
    {
        // Options come after the fixed ones and the input last, so a case's options can override
        // nothing fixed but can add any flag.
        std::vector<std::string> args{"encrypt", "-o", name, "--password-file", "pw"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(input);
        const QxvtrOutcome outcome = Run(args);
        // A fatal assertion inside a helper returns only from the helper; the calling test goes on
        // after a failed Encrypt, with the failure already recorded.
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }

    TempFolder root_{"cli"};
};

// Each format and cipher choice runs the whole cycle of encrypt, list, test, info, decrypt and the
// overwrite and folder rules, so a format that breaks any subcommand fails here by name.
TEST_F(QxvtrScripting, EverySubcommandOnEveryFormat)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* format;
        const char* cipher;
        bool compressed;
    };
    // The expected info lines name the format and either the cipher or, for the modern format, its
    // key derivation settings, which replace the cipher line as the checked value.
    const Case cases[] = {
        {"default", {}, "format: current (version 2)", "cipher: AES-256 CBC", false},
        {"camellia compressed",
         {"--cipher", "camellia128", "--compress", "--threads", "1"},
         "format: current (version 2)",
         "cipher: Camellia-128 CBC",
         true},
        {"blowfish",
         {"--cipher=blowfish448", "--threads=8"},
         "format: current (version 2)",
         "cipher: Blowfish-448 CBC",
         false},
        {"legacy", {"--legacy"}, "format: legacy (version 1)", "cipher: AES-128 CBC", false},
        {"legacy by its id", {"--format", "1"}, "format: legacy (version 1)", "cipher: AES-128 CBC", false},
        {"current by its name",
         {"--format=current", "--cipher", "aes128"},
         "format: current (version 2)",
         "cipher: AES-128 CBC",
         false},
        {"modern by its name, compressed",
         {"--format", "modern", "--kdf-memory", "64", "--kdf-passes=1", "--compress"},
         "format: modern (version 3)",
         "key derivation: Argon2id, 64 MiB, 1 pass",
         true},
        {"modern by its id",
         {"--format=3", "--kdf-memory=65", "--kdf-passes", "2"},
         "format: modern (version 3)",
         "key derivation: Argon2id, 65 MiB, 2 passes",
         false},
    };
    const auto source = Tree(root_ / "src");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop reuses one container name and one output folder, so both are cleared first;
        // otherwise the second case's encrypt would refuse the existing c.lock.
        fs::remove_all(root_ / "out");
        fs::remove(root_ / "c.lock");
        std::vector<std::string> options = c.options;
        // Every case gets the comment "weekly", which the info check below expects back.
        options.insert(options.end(), {"--comment", "weekly"});
        Encrypt("c.lock", options);

        const QxvtrOutcome list = Run({"list", "--password-file", "pw", "c.lock"});
        EXPECT_EQ(list.status, 0) << list.err;
        // Folders end in a slash and names are indented by two spaces; the last one shows the
        // escape byte rewritten as the text \x1B.
        for (const char* path : {"  src/\n", "  src/a.txt\n", "  src/empty.txt\n", "  src/sub/\n", "  src/sub/b.bin\n",
                                 "  src/ctl\\x1B[31m.txt\n"})
            EXPECT_NE(list.out.find(path), std::string::npos) << path << " in\n" << list.out;
        EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << "a control character reached the terminal";
        // b.bin's size, 40000, followed by the column gap, shows that sizes are listed.
        EXPECT_NE(list.out.find("40000  "), std::string::npos);

        const QxvtrOutcome test = Run({"test", "--password-file", "pw", "c.lock"});
        EXPECT_EQ(test.status, 0) << test.err;
        EXPECT_EQ(test.out, "c.lock: ok\n");

        const QxvtrOutcome info = Run({"info", "--password-file", "pw", "c.lock"});
        EXPECT_EQ(info.status, 0) << info.err;
        // Six entries and 45007 bytes come from SetUp's tree, whatever the format or compression.
        for (const std::string& line :
             {std::string(c.format), std::string(c.cipher), std::string("compressed: ") + (c.compressed ? "yes" : "no"),
              std::string("password key: yes"), std::string("comment: weekly"), std::string("entries: 6"),
              std::string("total size: 45007 bytes")})
            EXPECT_NE(info.out.find(line + "\n"), std::string::npos) << line << " in\n" << info.out;
        // Without the password info reads the records alone; the modern format
        // records compression only in its encrypted index.
        const QxvtrOutcome bare = Run({"info", "c.lock"});
        EXPECT_EQ(bare.status, 0);
        EXPECT_EQ(bare.out.find("entries:"), std::string::npos);
        const bool modern = std::string_view(c.format).find("modern") != std::string_view::npos;
        const std::string bareCompression = modern ? "compressed: unknown until unlocked\n"
                                                   : std::string("compressed: ") + (c.compressed ? "yes\n" : "no\n");
        EXPECT_NE(bare.out.find(bareCompression), std::string::npos) << bareCompression << " in\n" << bare.out;
        // A wrong password: first what needs none, then the error.
        WritePasswordFile(root_ / "wrong", "not it");
        const QxvtrOutcome wrong = Run({"info", "--password-file", "wrong", "c.lock"});
        // A wrong password makes info exit 3 after printing the same records a keyless run prints,
        // so a script still gets the unencrypted part.
        EXPECT_EQ(wrong.status, 3);
        EXPECT_EQ(wrong.out, bare.out);
        EXPECT_NE(wrong.err.find("wrong password: c.lock"), std::string::npos) << wrong.err;

        // -o makes the folder it names.
        const QxvtrOutcome decrypt = Run({"decrypt", "--password-file", "pw", "-o", "out", "c.lock"});
        EXPECT_EQ(decrypt.status, 0) << decrypt.err;
        // The restored tree must match src byte for byte, the empty file and the escaped name
        // included.
        EXPECT_EQ(Tree(root_ / "out" / "src"), source);
        // Again over the restored files: kept, replaced, or a question nobody can answer.
        WriteBytes(root_ / "out" / "src" / "a.txt", {'x'});
        // With --overwrite none, the changed a.txt stays as the test left it, and the run still
        // exits 0.
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "out", "--overwrite", "none", "c.lock"}).status, 0);
        EXPECT_EQ(ReadBytes(root_ / "out" / "src" / "a.txt"), Bytes{'x'});
        // With no overwrite option and no terminal to ask, the run exits 5, as a cancel.
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "out", "c.lock"}).status, 5);
        // newer: a file newer than its entry stays, an older one is replaced.
        WriteBytes(root_ / "out" / "src" / "a.txt", {'x'});
        // A time a day ahead makes the file newer than its entry's stored time, so newer keeps it.
        SetModifiedTime(root_ / "out" / "src" / "a.txt", {std::time(nullptr) + 86400, 0});
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "out", "--overwrite", "newer", "c.lock"}).status, 0);
        EXPECT_EQ(ReadBytes(root_ / "out" / "src" / "a.txt"), Bytes{'x'});
        // Set before any stored entry time, so newer replaces it and the tree again matches src.
        SetModifiedTime(root_ / "out" / "src" / "a.txt", {946684800, 0});  // 2000-01-01
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "out", "--overwrite", "newer", "c.lock"}).status, 0);
        EXPECT_EQ(Tree(root_ / "out" / "src"), source);
        // The folder rule: the container holds one folder, so only "always" adds one named after it.
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "always", "--folder", "always", "c.lock"}).status, 0);
        // The extra folder is named after the container without its extension: c.lock gives c.
        EXPECT_EQ(Tree(root_ / "always" / "c" / "src"), source);
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "never", "--folder=never", "c.lock"}).status, 0);
        EXPECT_EQ(Tree(root_ / "never" / "src"), source);
        // Cleared so the next case's decrypts into the same folder names start empty.
        fs::remove_all(root_ / "always");
        fs::remove_all(root_ / "never");
    }
}

// Containers the program's own flows write (their job strings, either library)
// read like the command's own.
TEST_F(QxvtrScripting, ReadsContainersOfTheProgramsFlows)
{
    // Builds job strings through the program's own builder and runs them with the run command, so
    // a container written the way the program's dialogs write one is read back by test, list and
    // decrypt.
    const auto source = Tree(root_ / "src");
    const std::string current(app::BuildEncryptJob<std::string>((root_ / "gui.lock").string(),
                                                                {(root_ / "src").string()}, kPassword, "",
                                                                {2, 32, 16, true})
                                  .view());
    // The job string is passed as one argument; run executes it with the library the command line
    // selects.
    ASSERT_EQ(Run({"run", current}).status, 0);
    // The narrow builder's text is ASCII here, so it is UTF-8 too.
    const std::string legacy(
        app::BuildEncryptJob<std::string>((root_ / "old.lock").string(), {(root_ / "src").string()}, kPassword, "")
            .view());
    // --legacy makes run use the legacy library for this job string.
    ASSERT_EQ(Run({"run", "--legacy", legacy}).status, 0);
    // Both containers hold src under kPassword, which is also what pw holds, so the same password
    // file opens each.
    for (const char* container : {"gui.lock", "old.lock"}) {
        SCOPED_TRACE(container);
        fs::remove_all(root_ / "out");
        EXPECT_EQ(Run({"test", "--password-file", "pw", container}).status, 0);
        EXPECT_EQ(Run({"list", "--password-file", "pw", container}).status, 0);
        EXPECT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "out", container}).status, 0);
        EXPECT_EQ(Tree(root_ / "out" / "src"), source);
    }
}

TEST_F(QxvtrScripting, ExitStatusesNameTheFileAndTheCause)
{
    // Three containers made up front give the later cases something to open: current, legacy and
    // modern.
    Encrypt("c.lock", {});
    Encrypt("old.lock", {"--legacy"});
    Encrypt("m.lock", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"});
    // Written without the fixture's helper; the trailing line feed is not part of the password, so
    // the file holds a wrong password.
    std::ofstream(root_ / "wrong") << "not it\n";
    // A file holding only two double quotes, which the binary refuses as a usage error.
    std::ofstream(root_ / "quotes") << "\"\"\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // a part of stderr
    };
    // The cases run in order and share the folder: the second creates src.lock, so the third and
    // fourth meet an existing file, and the last two decrypt into out twice so that the second run
    // finds files to ask about.
    const std::vector<Case> cases = {
        {{"encrypt", "--password-file", "pw", "-o", "n.lock", "missing"}, 1, "file not found: "},
        {{"encrypt", "--password-file", "pw", "src"}, 0, ""},  // src.lock beside src
        {{"encrypt", "--password-file", "pw", "src/"}, 1, "already exists: src.lock"},
        {{"encrypt", "--password-file", "pw", "src/."}, 1, "/src.lock (--overwrite replaces it)"},
        {{"encrypt", "--password-file", "pw", "/"}, 2, "give -o"},
        {{"decrypt", "--password-file", "pw", "-o", "a/b", "c.lock"}, 1, "folder not found: a/b"},
        {{"decrypt", "--password-file", "pw", "missing.lock"}, 1, "file not found: missing.lock"},
        {{"encrypt", "--bogus", "src"}, 2, "unknown option --bogus"},
        {{"encrypt", "--password", "x", "src"}, 2, "not taken from the command line"},
        {{"encrypt", "--password-file", "quotes", "-o", "q.lock", "src"}, 2, "only of double quotes"},
        {{"encrypt", "--legacy", "--cipher", "aes256", "src"}, 2, "AES-128 only"},
        {{"encrypt", "--format", "legacy", "--compress", "src"}, 2, "the legacy format cannot be compressed"},
        {{"encrypt", "--format", "1", "--machine-key", "src"}, 2, "the legacy format has no user keys"},
        {{"encrypt", "--format", "9", "src"}, 2, "unknown format 9"},
        {{"encrypt", "--legacy", "--format", "current", "src"}, 2, "name different formats"},
        {{"encrypt", "--password-file", "pw", "--legacy", "--format", "1", "-o", "l1.lock", "src"}, 0, ""},
        {{"encrypt", "--format", "3", "--kdf-memory", "63", "src"},
         2,
         "--kdf-memory takes a whole number from 64 to 1024"},
        {{"encrypt", "--format", "3", "--kdf-memory", "1025", "src"}, 2, "from 64 to 1024, not 1025"},
        {{"encrypt", "--format", "3", "--kdf-passes", "0", "src"}, 2, "--kdf-passes takes a whole number from 1 to 16"},
        {{"encrypt", "--format", "3", "--kdf-passes", "2x", "src"}, 2, "from 1 to 16, not 2x"},
        {{"encrypt", "--kdf-passes", "2", "src"}, 2, "are for the modern format (--format 3)"},
        {{"encrypt", "--format", "modern", "--cipher", "aes128", "src"}, 2, "has its own cipher"},
        {{"decrypt", "--password-file", "wrong", "m.lock"}, 3, "wrong password: m.lock"},
        {{"test", "--password-file", "wrong", "m.lock"}, 3, "wrong password: m.lock"},
        {{"decrypt", "--folder", "sometimes", "c.lock"}, 2, "unknown value for --folder"},
        {{"encrypt", "--threads", "0", "src"}, 2, "--threads takes a number from 1 to 64"},
        {{"decrypt", "--threads=2x", "c.lock"}, 2, "--threads takes a number from 1 to 64"},
        {{"list", "--password-file", "pw"}, 2, "exactly one container"},
        {{"frob"}, 2, "unknown command frob"},
        {{"decrypt", "--password-file", "wrong", "c.lock"}, 3, "wrong password: c.lock"},
        {{"test", "--password-file", "wrong", "old.lock"}, 3, "wrong password: old.lock"},
        {{"list", "--password-file", "wrong", "c.lock"}, 3, "wrong password: c.lock"},
        {{"test", "--machine-key", "c.lock"}, 3, "no key of this user and machine opens c.lock"},
        {{"decrypt", "-v", "--password-file", "wrong", "c.lock"}, 3, "wrong password: c.lock (1,6)"},
        {{"test", "--password-file", "pw", "pw"}, 4, "not a container: pw"},
        {{"decrypt", "--password-file", "pw", "src"}, 4, "not a container: src"},
        {{"info", "pw"}, 4, "not a container: pw"},
        {{"decrypt", "--password-file", "pw", "-o", "out", "c.lock"}, 0, ""},
        {{"decrypt", "--password-file", "pw", "-o", "out", "c.lock"}, 5, "cancelled"},  // nobody to ask
    };
    for (const Case& c : cases) {
        const QxvtrOutcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, c.status) << ::testing::PrintToString(c.args) << outcome.err;
        // A case with an empty message matches any stderr, because find of an empty string returns
        // 0; those cases check the status alone.
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << ::testing::PrintToString(c.args) << outcome.err;
    }
    // The binary puts the default output beside its input folder, named after the folder with
    // .lock added.
    EXPECT_TRUE(fs::exists(root_ / "src.lock"));
}

// A decryption that restores nothing takes away the -o folder it made, and
// leaves one that was there.
TEST_F(QxvtrScripting, AFailedDecryptTakesAwayTheFolderItMade)
{
    // A wrong password fails after the -o folder would have been made, so whether it is removed
    // depends only on whether the run created it.
    Encrypt("c.lock", {});
    std::ofstream(root_ / "wrong") << "not it\n";
    fs::create_directories(root_ / "there");
    // "made" does not exist before its run; "there" was created above, so only "made" must be gone
    // afterwards.
    for (const std::string folder : {"made", "there"}) {
        const QxvtrOutcome outcome = Run({"decrypt", "--password-file", "wrong", "-o", folder, "c.lock"});
        EXPECT_EQ(outcome.status, 3) << outcome.err;
    }
    EXPECT_FALSE(fs::exists(root_ / "made"));
    EXPECT_TRUE(fs::is_directory(root_ / "there"));
}

// The password sources tried: a file, descriptor 3, the QXVTR_PASSWORD environment variable, and a
// file given together with that variable. The binary reads the password only up to the first line
// end.
TEST_F(QxvtrScripting, PasswordFromFileDescriptorAndEnvironment)
{
    Encrypt("c.lock", {});
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> environment;
        std::optional<std::string> descriptor3;
        int status;
    };
    // A password file named on the command line wins over the environment: with both, the right
    // one in the file gives status 0.
    const std::vector<Case> cases = {
        {"file", {"--password-file", "pw"}, {}, std::nullopt, 0},
        {"descriptor", {"--password-fd", "3"}, {}, kPassword + "\nnext line", 0},
        {"descriptor, no line feed", {"--password-fd", "3"}, {}, kPassword, 0},
        {"environment", {}, {"QXVTR_PASSWORD=" + kPassword}, std::nullopt, 0},
        {"file first", {"--password-file", "pw"}, {"QXVTR_PASSWORD=wrong"}, std::nullopt, 0},
        {"wrong in the environment", {}, {"QXVTR_PASSWORD=wrong"}, std::nullopt, 3},
        {"no source and no terminal", {}, {}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxvtrCall call;
        call.args = {"test"};
        call.args.insert(call.args.end(), c.options.begin(), c.options.end());
        call.args.push_back("c.lock");
        call.folder = root_.Path();
        call.environment = c.environment;
        call.descriptor3 = c.descriptor3;
        const QxvtrOutcome outcome = Qxvtr(call);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
    }
}

// A password longer than its format takes is refused with the limit, never
// cut: the Windows formats stop where the Windows program's dialog does, the
// modern one takes a passphrase of 1,024 characters and more.
TEST_F(QxvtrScripting, APasswordLongerThanItsFormatTakesIsRefusedNotCut)
{
    // Legacy refuses 64 characters and current refuses 68; both take 63. The modern case is
    // checked at 1024 only.
    struct Case {
        const char* format;
        size_t length;
        int status;
    };
    const Case cases[] = {
        {"legacy", 63, 0}, {"legacy", 64, 2}, {"current", 63, 0}, {"current", 68, 2}, {"modern", 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.length));
        // A run of the same character, so the first 63 characters are a real prefix of the
        // password.
        const std::string password(c.length, 'p');
        WritePasswordFile(root_ / "long", password);
        std::vector<std::string> args{"encrypt", "-q",        "--format",        c.format,
                                      "-o",      "long.lock", "--password-file", "long"};
        // Lowest memory and one pass keep Argon2id fast in the test.
        if (std::string(c.format) == "modern") args.insert(args.end(), {"--kdf-memory", "64", "--kdf-passes", "1"});
        args.push_back("src");
        const QxvtrOutcome outcome = Run(args);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        if (c.status == 0) {
            EXPECT_EQ(Run({"test", "--password-file", "long", "long.lock"}).status, 0);
            // Opens only if the container was sealed under the cut password: for 63 characters it
            // is the whole password, so 0; for 1024 it is a prefix, so 3.
            WritePasswordFile(root_ / "long", password.substr(0, 63));  // what a cut would have sealed
            EXPECT_EQ(Run({"test", "--password-file", "long", "long.lock"}).status, c.length > 63 ? 3 : 0);
        } else {
            // The refusal names both the limit and the given length; the limit text says 63 for
            // both Windows formats, since the cases refuse only those.
            EXPECT_NE(outcome.err.find("at most 63 characters; this one has " + std::to_string(c.length)),
                      std::string::npos)
                << outcome.err;
            // A refused password must leave no container behind, not even a partial one.
            EXPECT_FALSE(fs::exists(root_ / "long.lock"));
        }
        fs::remove(root_ / "long.lock");
    }
}

// A password source is read up to 64 KiB: /dev/zero, or a descriptor that
// never sends a line end, would otherwise take memory without end. A source
// that is no file is named for what it is, and a file others can read is
// used with a warning, as ssh does for keys.
TEST_F(QxvtrScripting, PasswordInputIsBoundedAndSaysWhatItReads)
{
    // The cases read the password through test so that a refused read ends before any decryption.
    Encrypt("c.lock", {});
    fs::create_directory(root_ / "folder");
    // 65536 bytes and then a line end: the limit is reached exactly at the line end, so this is
    // taken as a password, a wrong one, status 3.
    std::ofstream(root_ / "long") << std::string(64 * 1024, 'x') << '\n';
    // Owner read only, so this case draws no permissions warning.
    fs::permissions(root_ / "long", fs::perms::owner_read);
    std::ofstream(root_ / "shared") << kPassword << '\n';
    // Mode 0444 lets group and others read the file, which must draw the warning, while the run
    // still succeeds with status 0.
    fs::permissions(root_ / "shared", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::optional<std::string> descriptor3;
        int status;
        std::string message;  // in stderr
    };
    const std::vector<Case> cases = {
        {"endless file",
         {"--password-file", "/dev/zero"},
         std::nullopt,
         2,
         "the password from the password file /dev/zero (a character device) runs past 64 KiB"},
        {"endless descriptor",
         {"--password-fd", "3"},
         std::string(64 * 1024 + 1, 'x'),
         2,
         "the password from descriptor 3 (a FIFO) runs past 64 KiB"},
        {"64 KiB is a password", {"--password-file", "long"}, std::nullopt, 3, "wrong password"},
        {"a folder", {"--password-file", "folder"}, std::nullopt, 2, "the password file folder is a folder"},
        {"a device",
         {"--password-file", "/dev/null"},
         std::nullopt,
         2,
         "the password is empty (from the password file /dev/null (a character device))"},
        {"others can read it",
         {"--password-file", "shared"},
         std::nullopt,
         0,
         "warning: others can read or change the password file shared (mode 0444)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxvtrCall call;
        call.args = {"test", "-q"};
        call.args.insert(call.args.end(), c.options.begin(), c.options.end());
        call.args.push_back("c.lock");
        call.folder = root_.Path();
        call.descriptor3 = c.descriptor3;
        const QxvtrOutcome outcome = Qxvtr(call);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    // Root may read another user's file: whoever owns it holds the password too.
    if (::chown((root_ / "pw").c_str(), 65534, 65534) == 0) {
        const QxvtrOutcome outcome = Run({"test", "-q", "--password-file", "pw", "c.lock"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.err.find("warning: the password file pw belongs to another user (uid 65534)"),
                  std::string::npos)
            << outcome.err;
    }
    // The fixture's own pw draws no warning about others, so its mode does not let others read it.
    EXPECT_EQ(Run({"test", "-q", "--password-file", "pw", "c.lock"}).err.find("warning: others"), std::string::npos);
}

// A FIFO nobody writes to keeps the password read waiting: the first SIGINT
// or SIGTERM ends the wait as a cancel, as it ends a prompt.
TEST_F(QxvtrScripting, TheFirstSignalCancelsAWaitForThePassword)
{
    // The FIFO is opened as the password file; with no writer, open or read blocks.
    Encrypt("c.lock", {});
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QxvtrCall call;
        call.args = {"test", "-q", "--password-file", "fifo", "c.lock"};
        call.folder = root_.Path();
        // Set to the empty string so that a descriptor-3 value exists; the hook below runs with
        // the child's pid before that value is sent.
        call.descriptor3 = "";
        call.beforeDescriptor3 = [&](pid_t pid) {
            // Waiting: the FIFO is among its descriptors (or, blocked in its open, never will be).
            const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
            // Polls /proc every 20 ms for up to 10 seconds until the child holds a descriptor on
            // the FIFO.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool waiting = false;
            while (!waiting && std::chrono::steady_clock::now() < deadline) {
                // Errors are swallowed because the child's /proc entries can vanish or be
                // unreadable between steps; a failed iteration just yields nothing.
                std::error_code ignored;
                for (const auto& entry : fs::directory_iterator(descriptors, ignored))
                    waiting = waiting || fs::read_symlink(entry.path(), ignored) == root_ / "fifo";
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(waiting);
            ::kill(pid, signal);
        };
        const QxvtrOutcome outcome = Qxvtr(call);
        // The signal arriving during the wait turns into a cancel, status 5, rather than a death
        // by signal.
        EXPECT_EQ(outcome.status, 5) << outcome.err;
        EXPECT_NE(outcome.err.find("qxvtr: cancelled"), std::string::npos) << outcome.err;
    }
}

// --overwrite replaces a container, nothing else: as root, a link at -o would
// have turned into a regular file (/dev/stdout once did), and a device, FIFO
// or socket would have been replaced the same way.
TEST_F(QxvtrScripting, OverwriteReplacesOnlyARegularFile)
{
    // The link points at victim; if --overwrite followed it, victim's ten bytes would change.
    WriteBytes(root_ / "victim", Noise(10, 4));
    fs::create_symlink("victim", root_ / "link.lock");
    fs::create_directory(root_ / "folder.lock");
    ASSERT_EQ(::mkfifo((root_ / "fifo.lock").c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocketFile(root_ / "socket.lock"));
    // Making a device node usually needs root, so the device case is added only when mknod worked.
    const bool device = ::mknod((root_ / "null.lock").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Case {
        const char* target;
        std::string message;
    };
    std::vector<Case> cases = {
        {"link.lock", "will not replace link.lock: it is a symbolic link (to victim); give the file itself with -o"},
        {"folder.lock", "will not replace folder.lock: it is a folder, not a file"},
        {"fifo.lock", "will not replace fifo.lock: it is a FIFO, not a file"},
        {"socket.lock", "will not replace socket.lock: it is a socket, not a file"},
    };
    if (device) cases.push_back({"null.lock", "will not replace null.lock: it is a character device, not a file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // lstat does not follow links, so before and after describe the special file itself.
        struct stat before {};
        ASSERT_EQ(::lstat((root_ / c.target).c_str(), &before), 0);
        const QxvtrOutcome outcome =
            Run({"encrypt", "-q", "--overwrite", "--password-file", "pw", "-o", c.target, "src"});
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        struct stat after {};
        ASSERT_EQ(::lstat((root_ / c.target).c_str(), &after), 0);
        // The same inode and mode show that the file was neither replaced nor changed in type.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // Victim's content is unchanged, so no case wrote through the link.
    EXPECT_EQ(ReadBytes(root_ / "victim"), Noise(10, 4));
    // A regular file is replaced; without --overwrite nothing is, a dangling link included.
    Encrypt("old.lock", {});
    // Overwriting old.lock with noise makes it no container; --overwrite must still replace a
    // regular file without reading it.
    WriteBytes(root_ / "old.lock", Noise(10, 5));
    Encrypt("old.lock", {"--overwrite"});
    EXPECT_EQ(Run({"test", "-q", "--password-file", "pw", "old.lock"}).status, 0);
    fs::create_symlink("nowhere", root_ / "dangling.lock");
    // Without --overwrite, even a link to nothing counts as an existing output: status 1, already
    // exists.
    const QxvtrOutcome kept = Run({"encrypt", "-q", "--password-file", "pw", "-o", "dangling.lock", "src"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("already exists: dangling.lock"), std::string::npos) << kept.err;
}

TEST_F(QxvtrScripting, ProcessListNeverShowsThePassword)
{
    Encrypt("c.lock", {});
    std::vector<std::string> seen;
    // An empty command line is a process that has just ended.
    const auto look = [&](pid_t pid) {
        for (const char* part : {"/cmdline", "/environ"}) {
            std::ifstream in("/proc/" + std::to_string(pid) + part, std::ios::binary);
            std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!text.empty()) seen.push_back(text);
        }
    };
    const auto waitingForThePassword = [&](pid_t pid) {
        // Until it has started qxvtr the child still shows the test's own command line.
        for (int i = 0; i < 200 && (seen.empty() || seen.front().find("qxvtr") == std::string::npos); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen.clear();
            look(pid);
        }
    };
    QxvtrCall call;
    call.args = {"decrypt", "--progress=lines", "--password-fd", "3", "-o", "out", "c.lock"};
    call.folder = root_.Path();
    // The password goes through descriptor 3 with a line end, so it is in neither the arguments
    // nor the environment.
    call.descriptor3 = kPassword + "\n";
    call.beforeDescriptor3 = waitingForThePassword;
    // Each progress line adds snapshots taken while the job runs; they may miss if the child has
    // ended.
    call.onProgress = [&](pid_t pid, const std::string&) { look(pid); };  // while the job runs, if in time
    const QxvtrOutcome outcome = Qxvtr(call);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // seen.front() is the last snapshot's command line, which must be the decrypt call, showing
    // the check watched the right process.
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.front().find("decrypt"), std::string::npos);
    // "horse" is part of kPassword, so no snapshot may hold any part of it.
    for (const std::string& text : seen) EXPECT_EQ(text.find("horse"), std::string::npos) << text;
}

// A child on a pseudo-terminal of its own; the test keeps the terminal's
// other end open, so its settings can still be read after the child ends.
class OnTerminal {
public:
    // openpty makes master_ the test's end and terminal_ the child's; if it fails, pid_ stays -1
    // and the methods below find nothing to read.
    OnTerminal(const fs::path& folder, const std::vector<std::string>& args)
    {
        if (openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // A new session with the pseudo-terminal as its controlling terminal, so the prompt
            // reads from it and Ctrl-C typed at master_ becomes SIGINT.
            setsid();
            ioctl(terminal_, TIOCSCTTY, 0);
            // Standard input, output and error all go to the pseudo-terminal, so the binary sees a
            // terminal on each.
            dup2(terminal_, 0);
            dup2(terminal_, 1);
            dup2(terminal_, 2);
            if (chdir(folder.c_str()) != 0) _exit(126);
            // Removed so the binary cannot find a password in its environment and must prompt.
            unsetenv("QXVTR_PASSWORD");
            std::vector<char*> argv{const_cast<char*>(QXVTR_PATH)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(QXVTR_PATH, argv.data());
            // Reached only when execv failed; 126 and 127 mark a failed chdir and a failed exec,
            // so Wait tells them apart from the binary's own statuses.
            _exit(127);
        }
    }
    ~OnTerminal()
    {
        // A child never reaped by Wait is killed and reaped here, so no test leaves a process
        // behind.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(terminal_);
    }

    // Reads until text has come (or five seconds passed).
    bool WaitFor(const std::string& text)
    {
        // Output accumulates in seen_ across calls, so text that came before this call also
        // counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each round waits up to 50 ms for output, so a missing text gives up shortly after
            // the five seconds.
            Drain(50);
        }
        return true;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // Writing to master_ is what the child reads as typed input; a short write fails the test.
    void Type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
    bool Echoes() const
    {
        termios settings{};
        // Reads the settings through the child's end, which the test keeps open, so after the
        // child exits it still shows what the child left behind.
        tcgetattr(terminal_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }
    // The exit status, or -1 when the child has not ended within ten seconds
    // (it is killed when this goes, not left running).
    int Wait()
    {
        int raw = 0;
        pid_t ended = 0;
        // Up to 200 rounds that each drain output for up to 50 ms, about ten seconds in all;
        // draining keeps the terminal from filling and blocking the child.
        for (int i = 0; i < 200 && (ended = waitpid(pid_, &raw, WNOHANG)) == 0; ++i) Drain(50);
        // Reads whatever is left after the child ends, until 50 ms pass with nothing new.
        while (Drain(50)) {}
        if (ended != pid_) return -1;
        ended_ = true;
        // A child ended by a signal is reported as 128 plus the signal number, as shells do, so it
        // cannot be mistaken for one of the binary's statuses.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    const std::string& Seen() const { return seen_; }

private:
    // False when nothing came in time.
    bool Drain(int milliseconds)
    {
        pollfd entry{master_, POLLIN, 0};
        // A timeout or error returns false; Wait uses that to stop its final drain.
        if (poll(&entry, 1, milliseconds) <= 0) return false;
        char chunk[256];
        // At most 256 bytes per call; longer output comes through repeated calls.
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got <= 0) return false;
        seen_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    // Both descriptors are closed in the destructor, and terminal_ stays open in the parent until
    // then so that Echoes works after the child exits.
    int master_ = -1, terminal_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string seen_;
};

// Checks, on a real pseudo-terminal, that prompts turn echo off and that every exit, whether
// success, mismatch, Ctrl-C or SIGTERM, turns it back on.
TEST_F(QxvtrScripting, PromptsWithoutEchoAndRestoresTheTerminalOnEveryExit)
{
    {
        // No password source is given, so encrypt must prompt, and asks twice for a new password.
        OnTerminal encrypt(root_.Path(), {"encrypt", "-q", "-o", "c.lock", "src"});
        ASSERT_TRUE(encrypt.WaitFor("password: "));
        EXPECT_FALSE(encrypt.Echoes());
        encrypt.Type(kPassword + "\n");
        ASSERT_TRUE(encrypt.WaitFor("password again: "));
        encrypt.Type(kPassword + "\n");
        EXPECT_EQ(encrypt.Wait(), 0) << encrypt.Seen();
        EXPECT_TRUE(encrypt.Echoes());
        // Neither prompt echoed, so the typed password never appears in the terminal's output.
        EXPECT_EQ(encrypt.Seen().find("horse"), std::string::npos) << "the password was echoed";
    }
    // The prompted password and pw's password are the same, so the container sealed at the prompt
    // opens with pw.
    EXPECT_EQ(Run({"test", "--password-file", "pw", "c.lock"}).status, 0);
    {
        OnTerminal differ(root_.Path(), {"encrypt", "-o", "d.lock", "src"});
        ASSERT_TRUE(differ.WaitFor("password: "));
        differ.Type("one\n");
        ASSERT_TRUE(differ.WaitFor("password again: "));
        differ.Type("two\n");
        // Two different answers are a usage error, status 2, and no container is written.
        EXPECT_EQ(differ.Wait(), 2);
        EXPECT_TRUE(differ.Echoes());
        EXPECT_FALSE(fs::exists(root_ / "d.lock"));
    }
    // Ctrl-C (and SIGTERM) at a prompt: cancelled, echo back on.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"decrypt", "-o", "out", "c.lock"}, {"verify", "c.lock"}, {"encrypt", "-o", "e.lock", "src"}}) {
        for (const bool terminate : {false, true}) {
            SCOPED_TRACE(args[0] + (terminate ? " SIGTERM" : " Ctrl-C"));
            OnTerminal child(root_.Path(), args);
            ASSERT_TRUE(child.WaitFor("password: "));
            EXPECT_FALSE(child.Echoes());
            if (terminate) child.Signal(SIGTERM);
            else child.Type("\x03");
            EXPECT_EQ(child.Wait(), 5) << child.Seen();
            EXPECT_TRUE(child.Echoes());
        }
    }
    // No cancelled run may leave its output behind: no e.lock and no restored src.
    EXPECT_FALSE(fs::exists(root_ / "e.lock"));
    EXPECT_FALSE(fs::exists(root_ / "out" / "src"));

    // A terminal gets a progress bar with bytes and time left.
    {
        // With standard error on a terminal and no -q, progress is drawn as a bar redrawn with
        // carriage returns.
        OnTerminal bar(root_.Path(), {"test", "--password-file", "pw", "c.lock"});
        EXPECT_EQ(bar.Wait(), 0);
        EXPECT_NE(bar.Seen().find("\r["), std::string::npos) << bar.Seen();
        EXPECT_NE(bar.Seen().find("] 100% "), std::string::npos) << bar.Seen();
        EXPECT_NE(bar.Seen().find(" left "), std::string::npos) << bar.Seen();
    }

    // The overwrite question on the terminal: an answer outside 1 to 4 cancels.
    ASSERT_EQ(Run({"decrypt", "--password-file", "pw", "-o", "out", "c.lock"}).status, 0);
    OnTerminal overwrite(root_.Path(), {"decrypt", "--password-file", "pw", "-o", "out", "c.lock"});
    ASSERT_TRUE(overwrite.WaitFor("other: cancel > "));
    // "c" is not one of the numbered answers, so the question is cancelled and the run exits 5.
    overwrite.Type("c\n");
    EXPECT_EQ(overwrite.Wait(), 5) << overwrite.Seen();
}

TEST_F(QxvtrScripting, TestFindsFlippedBytesWhereTheFormatCanShowThem)
{
    // One 5000-byte file per container keeps each container's layout simple, so offsets from its
    // end land in that file's data.
    fs::create_directories(root_ / "one");
    WriteBytes(root_ / "one" / "data.bin", Noise(5000, 4));  // not a whole number of blocks
    Encrypt("stored.lock", {"--cipher", "aes128"}, "one");
    Encrypt("packed.lock", {"--compress"}, "one");
    Encrypt("legacy.lock", {"--legacy"}, "one");
    Encrypt("modern.lock", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"}, "one");
    // Evaluated lazily inside each case, after the previous case restored the file.
    const auto lengthOf = [&](const char* name) { return fs::file_size(root_ / name); };
    struct Case {
        const char* name;
        const char* container;
        std::function<uint64_t()> offset;
        int status;
        const char* message;
    };
    // Offsets are taken relative to the directory's start or the file's end; for the modern
    // format, fixed header offsets are used as the existing comments name them.
    const Case cases[] = {
        {"directory", "stored.lock", [&] { return DataAreaOffset(ReadBytes(root_ / "stored.lock")) + 5; }, 4,
         "damaged container (directory): "},
        {"legacy directory", "legacy.lock", [&] { return DataAreaOffset(ReadBytes(root_ / "legacy.lock")) + 5; }, 4,
         "damaged container (directory): "},
        {"compressed data", "packed.lock", [&] { return lengthOf("packed.lock") - 2500; }, 4,
         "damaged container (entry one/data.bin): "},
        {"last block of stored data", "stored.lock", [&] { return lengthOf("stored.lock") - 3; }, 4,
         "damaged container (entry one/data.bin): "},
        {"last block of legacy data", "legacy.lock", [&] { return lengthOf("legacy.lock") - 3; }, 4,
         "damaged container (entry one/data.bin): "},
        // No MAC: a change in the middle of stored data cannot be seen. --help says so.
        {"middle of stored data", "stored.lock", [&] { return lengthOf("stored.lock") - 2500; }, 0, ": ok"},
        // The modern format tells damaged data, a damaged header and a newer version apart.
        {"middle of modern data", "modern.lock", [&] { return lengthOf("modern.lock") - 2500; }, 4,
         "damaged container (1 damaged entry): modern.lock"},
        {"modern header's salt", "modern.lock", [] { return 25; }, 4, "damaged container: modern.lock"},
        {"modern version byte", "modern.lock", [] { return 8; }, 4, "made by a newer version of this program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes genuine = ReadBytes(root_ / c.container);
        // The offset is computed after genuine is read and before the flip; each case damages a
        // single bit.
        Flip(root_ / c.container, c.offset());
        const QxvtrOutcome outcome = Run({"test", "--password-file", "pw", c.container});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // Stderr and stdout are searched together, because an ok result is printed on stdout and
        // damage on stderr.
        EXPECT_NE((outcome.err + outcome.out).find(c.message), std::string::npos) << outcome.err << outcome.out;
        // Writes the undamaged bytes back, so each case starts from the sound container.
        WriteBytes(root_ / c.container, genuine);
    }
    // The help text must admit the undetectable case that the "middle of stored data" case shows.
    EXPECT_NE(Run({"test", "--help"}).out.find("cannot be seen"), std::string::npos);
}

// The modern format has no Windows reader: a backslash, or a name Windows
// cannot make, is kept as it is, without a warning, and comes back.
TEST_F(QxvtrScripting, TheModernFormatKeepsEveryName)
{
    // A backslash and a colon are plain name characters on this system, so the tree is made and
    // compared without any translation.
    WriteBytes(root_ / "src" / "a\\b.txt", Noise(5, 6));
    WriteBytes(root_ / "src" / "sub" / "c:d", Noise(5, 7));
    const QxvtrOutcome made =
        Run({"encrypt", "-q", "--format", "modern", "--user-key", kModernKey, "-o", "names.lock", "src"});
    EXPECT_EQ(made.status, 0) << made.err;
    // An empty stderr means no warning was printed about either name.
    EXPECT_EQ(made.err, "");
    const QxvtrOutcome restored = Run({"decrypt", "-q", "--user-key", kModernKey, "-o", "out", "names.lock"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Tree(root_ / "out" / "src"), Tree(root_ / "src"));
}

// A name this file system cannot hold is left out and said so; the container
// is sound, so it is not called damaged.
TEST_F(QxvtrScripting, ANameTooLongIsLeftOutNotDamage)
{
    // A 300-character name exceeds the per-name limit of common Linux file systems, 255 bytes,
    // which no source tree could hold, so the container is written directly.
    WriteModernContainer(root_ / "long.lock",
                         {ModernItem("kept.txt", 0644, Bytes{'k'}), ModernItem(std::string(300, 'n'), 0644, Bytes{'n'}),
                          ModernItem("also.txt", 0644, Bytes{'a'})});
    const QxvtrOutcome outcome =
        Run({"decrypt", "-q", "--user-key", kModernKey, "--folder", "never", "-o", "out", "long.lock"});
    // Status 1, the one for data left out, not 4, since the container itself is sound.
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find(std::string(300, 'n') + ": name this file system cannot hold, not restored\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("1 entry left out: a name this file system cannot hold; the rest is restored and "
                               "long.lock is sound\n"),
              std::string::npos)
        << outcome.err;
    // No line may call the container damaged.
    EXPECT_EQ(outcome.err.find("damaged"), std::string::npos) << outcome.err;
    EXPECT_EQ(ReadBytes(root_ / "out" / "kept.txt"), Bytes{'k'});
    EXPECT_EQ(ReadBytes(root_ / "out" / "also.txt"), Bytes{'a'});
    // test checks the container rather than the file system, so it passes despite the long name.
    EXPECT_EQ(Run({"test", "--user-key", kModernKey, "long.lock"}).status, 0);
}

// Set-user-ID, set-group-ID and sticky bits are stored but never restored:
// decrypt says so in one line, naming a few, however many files had them.
TEST_F(QxvtrScripting, DecryptNamesWhatLostItsSpecialBitsInOneLine)
{
    // Each case is restored with --folder never into a cleared out; its warning must be exactly
    // one line after the fixed prefix, or nothing.
    struct Case {
        std::vector<engine_v3::ContainerItem> items;
        std::string line;  // empty: no warning
    };
    std::vector<engine_v3::ContainerItem> many;
    // A thousand set-user-ID files test that the warning stays one line however many files had the
    // bits.
    for (int i = 0; i < 1000; ++i) many.push_back(ModernItem("f" + std::to_string(i), 04755, Bytes{'x'}));
    std::vector<Case> cases;
    cases.push_back({{ModernItem("plain", 0750, Bytes{'p'})}, ""});
    // tmp is a folder with the sticky bit; the other three have parent 1 and go inside it. Three
    // of the four have a special bit, and the plain file is not named.
    cases.push_back({{ModernItem("tmp", 01777, std::nullopt), ModernItem("suid", 04755, Bytes{'s'}, 1),
                      ModernItem("sgid", 02750, Bytes{'g'}, 1), ModernItem("plain", 0640, Bytes{'p'}, 1)},
                     "3 entries had them: out/tmp, out/tmp/suid, out/tmp/sgid\n"});
    // The list stops after five names and counts the rest: 1000 minus 5 is 995.
    cases.push_back({std::move(many), "1000 entries had them: out/f0, out/f1, out/f2, out/f3, out/f4 and 995 more\n"});
    for (Case& c : cases) {
        fs::remove_all(root_ / "out");
        WriteModernContainer(root_ / "bits.lock", std::move(c.items));
        const QxvtrOutcome outcome =
            Run({"decrypt", "-q", "--user-key", kModernKey, "--folder", "never", "-o", "out", "bits.lock"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        if (c.line.empty()) {
            // A plain mode must draw no warning at all.
            EXPECT_EQ(outcome.err, "");
            continue;
        }
        EXPECT_EQ(outcome.err,
                  "qxvtr: warning: set-user-ID, set-group-ID and sticky bits are never restored from a "
                  "container; " +
                      c.line);
    }
    // f999 was stored as 04755 and comes back as 0755: the permission bits stay, and only
    // set-user-ID is dropped.
    EXPECT_EQ(fs::status(root_ / "out" / "f999").permissions(), fs::perms(0755));
}

// A damaged file costs only itself: the files around it are restored, and the
// job fails naming it.
TEST_F(QxvtrScripting, DecryptListsTheFilesItCouldNotRestore)
{
    // Three files of equal size, each seeded by its own first letter, so a.bin, b.bin and c.bin
    // differ.
    fs::create_directories(root_ / "three");
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        WriteBytes(root_ / "three" / name, Noise(5000, static_cast<uint32_t>(name[0])));
    Encrypt("three.lock", {"--compress"}, "three");
    // Noise does not shrink: c.bin's stream fills the last 5,024 bytes, b.bin's the ones before.
    Flip(root_ / "three.lock", fs::file_size(root_ / "three.lock") - 5024 - 2500);
    const QxvtrOutcome outcome =
        Run({"decrypt", "-q", "--password-file", "pw", "--folder", "never", "-o", "out", "three.lock"});
    // Status 4 for damage, even though two of three files were restored.
    EXPECT_EQ(outcome.status, 4);
    EXPECT_NE(outcome.err.find("qxvtr: out/three/b.bin: damaged, not restored\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("damaged container (1 entry not restored): three.lock"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(ReadBytes(root_ / "out" / "three" / "a.bin"), ReadBytes(root_ / "three" / "a.bin"));
    EXPECT_EQ(ReadBytes(root_ / "out" / "three" / "c.bin"), ReadBytes(root_ / "three" / "c.bin"));
    // The damaged file is not left behind in part.
    EXPECT_FALSE(fs::exists(root_ / "out" / "three" / "b.bin"));
}

// The modern format seals each file on its own: a flipped byte in one file's
// chunk costs that file alone, in a decryption and in a test, and only what
// opened to its last chunk is named restored.
TEST_F(QxvtrScripting, AModernContainerWithOneDamagedFileRestoresEveryOther)
{
    // Three files whose streams are sealed separately, so damage inside b.bin stays with b.bin.
    fs::create_directories(root_ / "three");
    WriteBytes(root_ / "three" / "a.bin", Noise(5000, 'a'));
    WriteBytes(root_ / "three" / "b.bin", Noise(300000, 'b'));  // the middle of the container is in its chunks
    WriteBytes(root_ / "three" / "c.bin", Noise(5000, 'c'));
    Encrypt("three.lock", {"--format", "modern", "--kdf-memory", "64", "--kdf-passes", "1"}, "three");
    const Bytes genuine = ReadBytes(root_ / "three.lock");
    // The middle of the file falls inside b.bin's 300000 bytes of chunks.
    Flip(root_ / "three.lock", fs::file_size(root_ / "three.lock") / 2);

    const QxvtrOutcome tested = Run({"test", "--password-file", "pw", "three.lock"});
    EXPECT_EQ(tested.status, 4);
    // The whole stderr is compared: the entry's own line, then the summary, and nothing else.
    EXPECT_EQ(tested.err, "qxvtr: three/b.bin: damaged\nqxvtr: damaged container (1 damaged entry): three.lock\n");

    const QxvtrOutcome outcome =
        Run({"decrypt", "-q", "--password-file", "pw", "--folder", "never", "-o", "out", "three.lock"});
    EXPECT_EQ(outcome.status, 4);
    EXPECT_NE(outcome.err.find("qxvtr: out/three/b.bin: damaged, not restored\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("damaged container (1 entry not restored): three.lock"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(ReadBytes(root_ / "out" / "three" / "a.bin"), ReadBytes(root_ / "three" / "a.bin"));
    EXPECT_EQ(ReadBytes(root_ / "out" / "three" / "c.bin"), ReadBytes(root_ / "three" / "c.bin"));
    EXPECT_FALSE(fs::exists(root_ / "out" / "three" / "b.bin"));

    // The trailer is no one file's: damage there still stops the job before any file.
    WriteBytes(root_ / "three.lock", genuine);
    // The last byte belongs to the trailer, which no file owns; that damage stops the job before
    // any file is written.
    Flip(root_ / "three.lock", genuine.size() - 1);
    fs::remove_all(root_ / "out");
    const QxvtrOutcome index =
        Run({"decrypt", "-q", "--password-file", "pw", "--folder", "never", "-o", "out", "three.lock"});
    EXPECT_EQ(index.status, 4) << index.err;
    EXPECT_FALSE(fs::exists(root_ / "out" / "three")) << index.err;
}

// A modern container through a pipe, read once from front to end: the tree
// comes back exactly; cut short or with a damaged end it gives back exactly
// the files whose streams are whole, and says what ended where; what cannot be
// read from a pipe says so and writes nothing. Sealed under a key, not a
// password: no run derives Argon2id.
TEST_F(QxvtrScripting, AModernContainerComesThroughAPipe)
{
    // Chunks to cut through, in a batch longer than the read window holds.
    constexpr size_t kBig = 300000;
    // big.bin is added to src, so the piped container holds a file large enough to cut inside its
    // stream.
    WriteBytes(root_ / "src" / "sub" / "big.bin", Noise(kBig, 9));
    Encrypt("m.lock", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1", "--user-key", kModernKey});
    const Bytes sound = ReadBytes(root_ / "m.lock");
    engine_v3::ContainerKeys keys;
    keys.userKeys.emplace_back(
        Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    // Opens the container in this process with the same key, to learn where each entry's stream
    // ends.
    const engine_v3::OpenedContainer opened = engine_v3::OpenContainerImage(sound, keys);
    // Each file's path and where its stream ends.
    std::map<std::string, uint64_t> fileEnds;
    std::vector<std::string> paths;
    // Walks the layout as the image holds it: the header, then for each entry its record and, for
    // a file, its sealed stream.
    uint64_t at = opened.header.Length();
    for (const engine_v3::IndexEntry& entry : opened.entries) {
        // parent is a 1-based position in entries, so paths[parent - 1] is the parent's path,
        // already built because parents come first.
        paths.push_back((entry.parent == 0 ? "" : paths[entry.parent - 1] + "/") + entry.name);
        at += engine_v3::RecordLength(entry);
        if (entry.folder) continue;
        at += engine_v3::SealedLength(entry.streamLength);
        fileEnds[paths.back()] = at;
    }
    // Everything after the last entry is the index and trailer.
    const uint64_t indexStart = at;
    // The offset where big.bin's sealed data begins: its stream's end minus the sealed length of
    // its 300000 bytes.
    const uint64_t bigData = fileEnds.at("src/sub/big.bin") - engine_v3::SealedLength(kBig);

    const auto piped = [&](const Bytes& bytes, std::vector<std::string> args) {
        fs::remove_all(root_ / "out");
        QxvtrCall call;
        call.args = std::move(args);
        // "-" names standard input as the container; the bytes come through call.input.
        call.args.insert(call.args.end(), {"--user-key", kModernKey, "-"});
        call.folder = root_.Path();
        call.input = std::string(bytes.begin(), bytes.end());
        return Qxvtr(call);
    };
    const std::vector<std::string> decrypt = {"decrypt", "-q", "-o", "out"};
    // Keeps files only, so a folder created for a file that was not restored does not count.
    const auto files = [](const fs::path& folder) {
        std::map<std::string, Bytes> found;
        if (fs::exists(folder))
            for (const auto& [path, bytes] : Tree(folder))
                if (bytes != Bytes{'/'}) found[path] = bytes;
        return found;
    };
    const auto source = Tree(root_ / "src");
    const QxvtrOutcome whole = piped(sound, decrypt);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(Tree(root_ / "out" / "src"), source);
    const QxvtrOutcome tested = piped(sound, {"test"});
    EXPECT_EQ(tested.status, 0) << tested.err;
    const QxvtrOutcome listed = piped(sound, {"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("  src/sub/big.bin\n"), std::string::npos) << listed.out;

    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        uint64_t wholeBefore;  // the files whose streams end at or before it come back
        std::string says;
    };
    // Each edit sets wholeBefore; the files whose streams end at or before it must come back
    // exactly, and no others.
    const Case cases[] = {
        {"cut inside a chunk", [&](Bytes& b) { b.resize(bigData + 65536 + 100); }, bigData,
         "standard input: the container ends at byte " + std::to_string(bigData + 65536 + 100) + ", inside"},
        {"cut where the index starts", [&](Bytes& b) { b.resize(indexStart); }, indexStart,
         "ends at byte " + std::to_string(indexStart) + ", after a whole entry"},
        {"cut inside the trailer", [&](Bytes& b) { b.resize(b.size() - 10); }, indexStart,
         "the entries end at byte " + std::to_string(indexStart) + ", and what follows is not their index"},
        {"a damaged index", [&](Bytes& b) { b[indexStart + 40] ^= 1; }, indexStart,
         "the entries end at byte " + std::to_string(indexStart) + ", and what follows is not their index"},
        {"bytes after the end", [&](Bytes& b) { b.push_back(0); }, indexStart,
         "the entries end at byte " + std::to_string(indexStart) + ", and what follows is not their index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = sound;
        c.edit(bytes);
        const QxvtrOutcome outcome = piped(bytes, decrypt);
        EXPECT_EQ(outcome.status, 4) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("damaged container ("), std::string::npos) << outcome.err;
        std::map<std::string, Bytes> expected;
        for (const auto& [path, end] : fileEnds)
            if (end <= c.wholeBefore) expected[path] = ReadBytes(root_ / path);
        EXPECT_EQ(files(root_ / "out"), expected);
        // Only the cut inside a chunk names big.bin as damaged and not restored.
        if (c.wholeBefore == bigData) {
            EXPECT_NE(outcome.err.find("out/src/sub/big.bin: damaged, not restored"), std::string::npos);
        }
    }
    Bytes cut = sound;
    // Cut 100 bytes into big.bin's data; test must name big.bin as damaged.
    cut.resize(bigData + 100);
    const QxvtrOutcome cutTest = piped(cut, {"test"});
    EXPECT_EQ(cutTest.status, 4);
    EXPECT_NE(cutTest.err.find("src/sub/big.bin: damaged"), std::string::npos) << cutTest.err;

    // A container whose streams carry no records, and one of a Windows format.
    WriteModernContainer(root_ / "v1.lock", {ModernItem("a", 0644, Bytes{1, 2, 3})}, engine_v3::kFirstVersion);
    Encrypt("current.lock", {"--format", "current"});
    for (const auto& [lock, says] : {std::pair<std::string, std::string>{"v1.lock", "can be read only from a file"},
                                     {"current.lock", "holds no modern-format container"}}) {
        SCOPED_TRACE(lock);
        const QxvtrOutcome refused = piped(ReadBytes(root_ / lock), decrypt);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
        // Refused before writing, so out is never made.
        EXPECT_FALSE(fs::exists(root_ / "out"));
    }
    // Both are refused in pipe mode with status 2.
    EXPECT_EQ(piped(sound, {"decrypt", "--folder", "always"}).status, 2);
    EXPECT_EQ(piped(sound, {"decrypt", "--salvage"}).status, 2);
}

TEST_F(QxvtrScripting, SignalMidJobCancelsAndLeavesNothing)
{
    // 48 MiB, large enough for the job to still be running when the signal arrives.
    WriteBytes(root_ / "big.bin", Noise(48 << 20, 5));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        bool sent = false;
        QxvtrCall call;
        call.args = {"encrypt", "--progress=lines", "--password-file", "pw", "-o", "big.lock", "big.bin"};
        call.folder = root_.Path();
        call.onProgress = [&](pid_t pid, const std::string& err) {
            // Signals only once, when the progress line numbered 3 has appeared; sent is set only
            // if kill succeeded.
            if (!sent && err.find("\n3 ") != std::string::npos) sent = kill(pid, signal) == 0;  // its data is next
        };
        const QxvtrOutcome outcome = Qxvtr(call);
        // If no line numbered 3 ever appeared, the run proves nothing, so the test stops there.
        ASSERT_TRUE(sent);
        EXPECT_EQ(outcome.status, 5) << outcome.err;
        EXPECT_NE(outcome.err.find("qxvtr: cancelled"), std::string::npos) << outcome.err;
        std::vector<std::string> left;
        for (const auto& item : fs::directory_iterator(root_.Path())) left.push_back(item.path().filename());
        std::sort(left.begin(), left.end());
        // Only the inputs remain: no big.lock and no partial or temporary file beside it.
        EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "pw", "src"}));
    }
}

TEST_F(QxvtrScripting, UserKeysAndTheMachineKey)
{
    // Sealed under a given key and this machine's key, with no password at all.
    const QxvtrOutcome keyed = Run(
        {"encrypt", "-q", "--user-key", "00112233445566778899AABBCCDDEEFF", "--machine-key", "-o", "k.lock", "src"});
    // No password source is given, and none is needed when keys are.
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    const QxvtrOutcome info = Run({"info", "--machine-key", "k.lock"});
    EXPECT_EQ(info.status, 0) << info.err;
    // Two user-key records, the given key and the machine key; no password record.
    for (const char* line : {"password key: no\n", "user-key records: 2\n", "entries: 6\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;
    EXPECT_EQ(Run({"test", "--machine-key", "k.lock"}).status, 0);
    EXPECT_EQ(Run({"decrypt", "--machine-key", "-o", "out", "k.lock"}).status, 0);
    EXPECT_EQ(Tree(root_ / "out" / "src"), Tree(root_ / "src"));
    const QxvtrOutcome password = Run({"test", "--password-file", "pw", "k.lock"});
    EXPECT_EQ(password.status, 3);
    // The error says the container has no password record, rather than calling the password wrong.
    EXPECT_NE(password.err.find("k.lock has no password key"), std::string::npos) << password.err;
    // Keys the job string could not carry, and a legacy container, which has none.
    EXPECT_EQ(Run({"encrypt", "--user-key", "0011", "src"}).status, 2);
    EXPECT_EQ(Run({"encrypt", "--user-key", "x0112233445566778899AABBCCDDEEFF", "src"}).status, 2);
    EXPECT_EQ(Run({"encrypt", "--legacy", "--machine-key", "src"}).status, 2);
}

// What encrypt seals under a given key alone, every reading command opens
// with that key, in each format that has key wraps; another key opens nothing.
TEST_F(QxvtrScripting, AKeyOnlyContainerOpensWithItsKey)
{
    // other is key's bytes reversed; the two are different keys, so other must open nothing.
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const std::string other = "FFEEDDCCBBAA99887766554433221100";
    // current and modern are the formats with key wraps; legacy has none.
    const std::vector<std::vector<std::string>> formats = {
        {"--format", "current"}, {"--format", "modern", "--kdf-memory", "64", "--kdf-passes", "1"}};
    for (const std::vector<std::string>& format : formats) {
        SCOPED_TRACE(format[1]);
        const std::string lock = format[1] + ".lock";
        std::vector<std::string> encrypt = {"encrypt", "-q", "--user-key", key, "-o", lock};
        encrypt.insert(encrypt.end(), format.begin(), format.end());
        encrypt.push_back("src");
        const QxvtrOutcome made = Run(encrypt);
        ASSERT_EQ(made.status, 0) << made.err;

        const QxvtrOutcome info = Run({"info", "--user-key", key, lock});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("entries: 6\n"), std::string::npos) << info.out;
        const QxvtrOutcome list = Run({"list", "--user-key", key, lock});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("src/sub/b.bin"), std::string::npos) << list.out;
        EXPECT_EQ(Run({"test", "--user-key", key, lock}).status, 0);
        const fs::path out = "out-" + format[1];
        // Two keys, the wrong one first: the binary tries each given key, so the second opens the
        // container.
        const QxvtrOutcome decrypt = Run({"decrypt", "-q", "--user-key", other, "--user-key", key, "-o", out, lock});
        EXPECT_EQ(decrypt.status, 0) << decrypt.err;
        EXPECT_EQ(Tree(root_ / out / "src"), Tree(root_ / "src"));

        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"test"}, {"list"}, {"decrypt", "-o", "nowhere"}}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--user-key", other, lock});
            const QxvtrOutcome refused = Run(args);
            EXPECT_EQ(refused.status, 3) << command[0] << refused.err;
            EXPECT_NE(refused.err.find("no given user key opens " + lock), std::string::npos) << refused.err;
        }
        // A malformed key is a usage error even for reading commands.
        EXPECT_EQ(Run({"test", "--user-key", "0011", lock}).status, 2);
    }
}

// A comment or a number of keys the format cannot hold is the command line's
// fault: named, status 2, nothing written.
TEST_F(QxvtrScripting, WriterLimitsAreUsageErrors)
{
    std::vector<std::string> seventeenKeys;
    for (int i = 0; i < 17; ++i) {
        // Each key is i written as 32 hex digits, so the seventeen keys are all different.
        char hex[33];
        std::snprintf(hex, sizeof hex, "%032x", i);
        seventeenKeys.insert(seventeenKeys.end(), {"--user-key", hex});
    }
    // Drops the last "--user-key" and its value, leaving sixteen keys.
    std::vector<std::string> sixteenKeys(seventeenKeys.begin(), seventeenKeys.end() - 2);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // Comment lengths are counted in UTF-8 bytes: 65535 'c' plus a three-byte character makes
    // 65538.
    const std::vector<Case> cases = {
        {{"--comment", std::string(65537, 'c')}, "takes a comment of at most 65536 bytes (UTF-8), not 65537"},
        {{"--comment", std::string(65535, 'c') + "\xe3\x81\x82"},
         "takes a comment of at most 65536 bytes (UTF-8), not 65538"},
        {seventeenKeys, "seals a container under at most 16 keys (the password and each other key), not 17"},
        // Sixteen user keys and the password.
        {sixteenKeys, "seals a container under at most 16 keys (the password and each other key), not 17"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encrypt", "--format", "3",      "--kdf-memory",    "64", "--kdf-passes",
                                         "1",       "-o",       "l.lock", "--password-file", "pw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("src");
        const QxvtrOutcome outcome = Run(args);
        // Refused before any work: status 2 and no l.lock.
        EXPECT_EQ(outcome.status, 2) << c.message << outcome.err;
        EXPECT_NE(outcome.err.find("the modern format " + c.message), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(root_ / "l.lock"));
    }
    // At the limits it is written.
    std::vector<std::string> args = {"encrypt",      "-q",     "--format",     "3",
                                     "--kdf-memory", "64",     "--kdf-passes", "1",
                                     "-o",           "l.lock", "--comment",    std::string(65536, 'c')};
    args.insert(args.end(), sixteenKeys.begin(), sixteenKeys.end());
    args.push_back("src");
    const QxvtrOutcome atLimits = Run(args);
    EXPECT_EQ(atLimits.status, 0) << atLimits.err;
}

// Every warning names its entry once. The job ends 1 when some file's data is
// not in the container as listed, so a script never takes it for a whole
// copy; 0 when nothing a file holds was lost (a FIFO has no data, a link back
// up leads to what is stored already, a Windows-only name is stored intact).
TEST_F(QxvtrScripting, WarnsOfWhatTheJobLeftOut)
{
    fs::create_directories(root_ / "fifo");
    // \x07 makes the name need escaping in the warning, which must show it as \x07.
    ASSERT_EQ(mkfifo((root_ / "fifo" / "pipe\x07").c_str(), 0600), 0);
    fs::create_directories(root_ / "loop" / "sub");
    // A link to its own grandparent would loop if followed, so the walk leaves it out.
    fs::create_directory_symlink("..", root_ / "loop" / "sub" / "up");
    fs::create_directories(root_ / "win");
    WriteBytes(root_ / "win" / "a:b", Noise(5, 7));
    // Created in root_ itself, so the input is that file alone, next to src.
    WriteBytes(root_ / "a\\b.txt", Noise(5, 6));
    fs::create_directories(root_ / "raw");
    // 0xFF never occurs in UTF-8, so this name is not valid UTF-8.
    WriteBytes(root_ / "raw" / "bad\xff", Noise(5, 8));
    const struct {
        std::vector<std::string> inputs;
        std::string format;
        std::string warning;
        int status;
    } cases[] = {
        {{"fifo", "src"}, "current", "fifo/pipe\\x07: not a regular file, left out\n", 0},
        {{"loop", "src"}, "current", "loop/sub/up: link to a folder above it, not followed\n", 0},
        {{"win", "src"}, "current", "win/a:b: stored, but the Windows program cannot restore it under this name\n", 0},
        // A name a Windows reader would split is left out, even as the only input.
        {{"a\\b.txt", "src"},
         "current",
         "a\\\\b.txt: a backslash in the name (a Windows reader takes it for a separator), left out\n",
         1},
        {{"raw", "src"},
         "modern",
         "raw/bad\\xFF: a name that is not UTF-8, which this format cannot hold, left out\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // --overwrite lets every case reuse c.lock.
        std::vector<std::string> args{"encrypt", "-q",     "--password-file", "pw",    "--overwrite",
                                      "-o",      "c.lock", "--format",        c.format};
        if (c.format == "modern") args.insert(args.end(), {"--kdf-memory", "64", "--kdf-passes", "1"});
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const QxvtrOutcome outcome = Run(args);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        const std::string& named = c.warning;
        EXPECT_NE(outcome.err.find(named), std::string::npos) << outcome.err;
        // find and rfind agree only when the warning occurs once.
        EXPECT_EQ(outcome.err.find(named), outcome.err.rfind(named)) << outcome.err;
        // The summary line appears exactly when the status is nonzero.
        EXPECT_EQ(outcome.err.find("left out or not stored as listed") != std::string::npos, c.status != 0)
            << outcome.err;
        // What was stored is whole.
        EXPECT_EQ(Run({"test", "-q", "--password-file", "pw", "c.lock"}).status, 0);
    }
}

// The new-password dialog's judgement: a weak password is used, with a
// warning on stderr unless -q; a strong one, or none at all, draws none.
TEST_F(QxvtrScripting, AWeakPasswordIsUsedWithAWarningUnlessQuiet)
{
    const std::string weakLine =
        "qxvtr: warning: this password is easy to guess: less than a second for one GPU against one MD5 (an "
        "estimate); a longer, less predictable password is recommended\n";
    const std::string strong = "g8Zq-mT4e-Rw2k-Vy7c";
    struct Case {
        std::vector<std::string> options;
        std::string password;  // empty: the user key alone
        bool warned;
    };
    const Case cases[] = {
        {{}, "password", true},
        {{"--legacy"}, "password", true},
        {{"-q"}, "password", false},
        {{"--quiet", "--legacy"}, "password", false},
        {{}, strong, false},
        {{"--comment", "my " + strong}, strong, true},  // anyone reads the comment
        {{"--user-key", "00112233445566778899AABBCCDDEEFF"}, "", false},
    };
    int made = 0;
    for (const Case& c : cases) {
        const std::string container = "w" + std::to_string(made++) + ".lock";
        QxvtrCall call;
        call.folder = root_.Path();
        call.args = {"encrypt", "-o", container};
        call.args.insert(call.args.end(), c.options.begin(), c.options.end());
        call.args.push_back("src");
        // The password comes through the environment, so no prompt is needed.
        if (!c.password.empty()) call.environment = {"QXVTR_PASSWORD=" + c.password};
        const QxvtrOutcome outcome = Qxvtr(call);
        const std::string trace = ::testing::PrintToString(c.options) + " " + c.password + "\n" + outcome.err;
        EXPECT_EQ(outcome.status, 0) << trace;
        EXPECT_EQ(outcome.err.find("easy to guess") != std::string::npos, c.warned) << trace;
        if (c.password == "password" && c.warned) {
            // rfind at position 0 checks that stderr starts with the warning.
            EXPECT_EQ(outcome.err.rfind(weakLine, 0), 0u) << "before the job's own warnings\n" << outcome.err;
        }
        // Warned or not, the container is always written.
        EXPECT_TRUE(fs::exists(root_ / container)) << trace;
    }
}

TEST_F(QxvtrScripting, ProgressLinesQuietAndVersion)
{
    Encrypt("c.lock", {});
    const QxvtrOutcome lines = Run({"decrypt", "--progress=lines", "--password-file", "pw", "-o", "out", "c.lock"});
    ASSERT_EQ(lines.status, 0);
    // Each line is either a count, a progress figure and a name with no control characters, or the
    // final "end ok" line.
    const std::regex line(R"(\d+ \d+/\d+ [^\x00-\x1f]*|end ok c\.lock)");
    std::istringstream in(lines.err);
    int count = 0;
    for (std::string text; std::getline(in, text); ++count) EXPECT_TRUE(std::regex_match(text, line)) << text;
    // More than six lines: one per entry and the end line.
    EXPECT_GT(count, 6);
    EXPECT_NE(lines.err.find("ctl\\x1B[31m.txt"), std::string::npos);

    const QxvtrOutcome quiet = Run({"test", "-q", "--password-file", "pw", "c.lock"});
    EXPECT_EQ(quiet.err, "");

    const QxvtrOutcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Version output starts with "qxvtr 2."; the two library lines follow.
    EXPECT_EQ(version.out.rfind("qxvtr 2.", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("current library version 200"), std::string::npos);
    EXPECT_NE(version.out.find("legacy library version 100"), std::string::npos);

    const QxvtrOutcome help = Run({"--help"});
    // The main help must list exit statuses, the environment variable and the missing MAC.
    for (const char* part : {"Exit status: 0 success, 1", "5 cancelled", "QXVTR_PASSWORD", "no MAC"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    for (const char* command : {"encrypt", "decrypt", "list", "test", "info"}) {
        const QxvtrOutcome one = Run({command, "--help"});
        EXPECT_EQ(one.status, 0);
        // Each command's own help starts with its usage line and exits 0.
        EXPECT_EQ(one.out.rfind(std::string("usage: qxvtr ") + command, 0), 0u) << one.out;
    }
}

}  // namespace
}  // namespace qxv::testing
