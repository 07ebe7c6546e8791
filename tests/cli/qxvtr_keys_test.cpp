// The ways into a third-format container beyond a password, as a user meets
// them on the command line: key files, public keys and identities, a
// recovery key, and what is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/container_files.h"
#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace qxv::testing {
namespace {

namespace fs = std::filesystem;

// Third format at a small key-derivation cost (64 for memory, one pass), so each derivation in
// these tests stays quick. Encrypt puts these before a test's own options.
const std::vector<std::string> kCheap = {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"};

// Maps each path under root, relative to root, to the file's bytes, or to the single byte '/' for
// a folder. Comparing two maps then compares names, kinds and contents together.
std::map<std::string, Bytes> Tree(const fs::path& root)
{
    std::map<std::string, Bytes> tree;
    for (const auto& item : fs::recursive_directory_iterator(root))
        tree[fs::relative(item.path(), root).string()] = item.is_directory() ? Bytes{'/'} : ReadBytes(item.path());
    return tree;
}

// Deterministic bytes where byte i is seed + 7 * i, cut to 8 bits: seed 1 gives 1, 8, 15 and so
// on. Seeds 3 and 4 make the key and the other key, which differ in every byte.
Bytes Filled(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Each test gets a fresh temporary root. It holds src (a.txt and sub/b.bin), two 64-byte key files
// and a password file. qxvtr runs with that root as its working folder, so every path in the
// arguments is relative to it.
class QxvtrKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "src" / "sub");
        WriteBytes(root_ / "src" / "a.txt", Filled(5000, 1));
        WriteBytes(root_ / "src" / "sub" / "b.bin", Filled(70000, 2));
        WriteBytes(root_ / "key", Filled(64, 3));
        WriteBytes(root_ / "other key", Filled(64, 4));
        WriteBytes(root_ / "pw", {'p', 'w', '\n'});
        // The password file is readable by its owner only, as each secret file these tests write
        // is.
        chmod((root_ / "pw").c_str(), 0600);
    }

    QxvtrOutcome Run(std::vector<std::string> args)
    {
        QxvtrCall call;
        call.args = std::move(args);
        call.folder = root_.Path();
        return RunQxvtr(QXVTR_PATH, call);
    }
    QxvtrOutcome Encrypt(const std::string& container, std::vector<std::string> options)
    {
        // Arguments go in this order: encrypt -q -o container, then kCheap, then the test's
        // options, then src. A test's options therefore follow the cheap ones.
        std::vector<std::string> args{"encrypt", "-q", "-o", container};
        args.insert(args.end(), kCheap.begin(), kCheap.end());
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("src");
        return Run(args);
    }
    // Restores into a fresh folder; true when the tree came back exactly.
    bool Opens(const std::string& container, std::vector<std::string> options, QxvtrOutcome* outcome = nullptr)
    {
        // Each restore uses a new numbered folder (out1, out2 and so on). Files left by an earlier
        // restore then cannot make this one look complete.
        const std::string out = "out" + std::to_string(++restores_);
        fs::create_directories(root_ / out);
        std::vector<std::string> args{"decrypt", "-q", "-o", out};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(container);
        const QxvtrOutcome result = Run(args);
        // The outcome is handed back even on failure, so a test can check the status and the
        // message.
        if (outcome != nullptr) *outcome = result;
        // A nonzero status fails before out/src is walked.
        return result.status == 0 && Tree(root_ / out / "src") == Tree(root_ / "src");
    }
    // A new identity; its public key.
    std::string Keygen(const std::string& file)
    {
        const QxvtrOutcome made = Run({"keygen", "-o", file});
        EXPECT_EQ(made.status, 0) << made.err;
        // The public key is the 62 characters from the first "age1" in keygen's output. If none is
        // printed the result is empty, and the commands that use it then go wrong.
        const size_t at = made.out.find("age1");
        return at == std::string::npos ? std::string() : made.out.substr(at, 62);
    }

    TempFolder root_{"cli-keys"};
    int restores_ = 0;
};

TEST_F(QxvtrKeys, EachWayInOpensWhatItSealedAndNoOtherKeyDoes)
{
    const std::string alice = Keygen("alice");
    const std::string bob = Keygen("bob");
    Keygen("carol");
    // keygen leaves the identity file readable and writable by its owner only.
    EXPECT_EQ(fs::status(root_ / "alice").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(root_ / "recipients", Bytes(bob.begin(), bob.end()));

    // Four ways in at once. info is expected to number them in this order, with bob's recipient,
    // read from the -R file, third.
    const QxvtrOutcome made =
        Encrypt("c.lock", {"--key-file", "key", "-r", alice, "-R", "recipients", "--recovery-key"});
    ASSERT_EQ(made.status, 0) << made.err;
    const size_t line = made.out.find('\n');
    ASSERT_NE(line, std::string::npos) << made.out;
    // The recovery key is the 16 * 7 - 1 = 111 characters that begin the output's second line.
    const std::string recovery = made.out.substr(line + 1, 16 * 7 - 1);
    WriteBytes(root_ / "recovery", Bytes(recovery.begin(), recovery.end()));
    chmod((root_ / "recovery").c_str(), 0600);

    const QxvtrOutcome info = Run({"info", "c.lock"});
    for (const std::string& slot :
         std::vector<std::string>{"key slot 1: key file\n", "key slot 2: recipient " + alice + "\n",
                                  "key slot 3: recipient " + bob + "\n", "key slot 4: recovery key\n"})
        EXPECT_NE(info.out.find(slot), std::string::npos) << slot << info.out;
    // info names the recovery key slot without printing the key itself; this is checked by the
    // key's first six characters.
    EXPECT_EQ(info.out.find(recovery.substr(0, 6)), std::string::npos);

    struct Case {
        std::vector<std::string> keys;
        bool opens;
    };
    std::string typo = recovery;
    // One character of the key's first group is changed: a '1' becomes '2' and anything else
    // becomes '1'. typo therefore always differs from recovery.
    typo[3] = typo[3] == '1' ? '2' : '1';
    WriteBytes(root_ / "typo", Bytes(typo.begin(), typo.end()));
    chmod((root_ / "typo").c_str(), 0600);
    // The password file opens nothing here, because no password slot was sealed.
    const Case cases[] = {
        {{"--key-file", "key"}, true},        {{"-i", "alice"}, true},
        {{"--identity", "bob"}, true},        {{"--recovery-key-file", "recovery"}, true},
        {{"--key-file", "other key"}, false}, {{"-i", "carol"}, false},
        {{"--password-file", "pw"}, false},
    };
    for (const Case& c : cases) {
        QxvtrOutcome outcome;
        // keys[1] names the key file or identity in a failure message.
        EXPECT_EQ(Opens("c.lock", c.keys, &outcome), c.opens) << c.keys[1] << outcome.err;
        if (!c.opens) {
            // Each refusal is status 3 and lists the kinds of key this container takes.
            EXPECT_EQ(outcome.status, 3) << c.keys[1];
            EXPECT_NE(outcome.err.find("it opens with a key file (--key-file), an identity (-i) or a recovery key"),
                      std::string::npos)
                << outcome.err;
        }
    }
    // list, test and info take the same keys.
    const QxvtrOutcome listed = Run({"list", "-i", "alice", "c.lock"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("b.bin"), std::string::npos) << listed.out;
    EXPECT_EQ(Run({"test", "-q", "--key-file", "key", "c.lock"}).status, 0);
    EXPECT_EQ(Run({"test", "-q", "--recovery-key-file", "recovery", "c.lock"}).status, 0);
    // An identity that fits also lets info report the container's entry count.
    EXPECT_NE(Run({"info", "-i", "bob", "c.lock"}).out.find("entries: 4\n"), std::string::npos);
    EXPECT_EQ(Run({"test", "-q", "--key-file", "other key", "c.lock"}).status, 3);
    EXPECT_EQ(Run({"list", "-i", "carol", "c.lock"}).status, 3);

    QxvtrOutcome outcome;
    // A mistyped recovery key is a usage error (status 2) that names the group. It is not the
    // status 3 of a key that simply does not fit.
    EXPECT_FALSE(Opens("c.lock", {"--recovery-key-file", "typo"}, &outcome));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("typo in group 1"), std::string::npos) << outcome.err;
}

TEST_F(QxvtrKeys, APasswordWithAKeyFileNeedsBoth)
{
    // One slot sealed with a password and a key file together.
    ASSERT_EQ(Encrypt("both.lock", {"--password-file", "pw", "--key-file", "key"}).status, 0);
    EXPECT_NE(Run({"info", "both.lock"}).out.find("key slot 1: password and key file\n"), std::string::npos);
    EXPECT_TRUE(Opens("both.lock", {"--password-file", "pw", "--key-file", "key"}));
    QxvtrOutcome outcome;
    // Either half alone, or the password with another key file, is refused.
    EXPECT_FALSE(Opens("both.lock", {"--password-file", "pw"}, &outcome));
    EXPECT_NE(outcome.err.find("it opens with a password with a key file"), std::string::npos) << outcome.err;
    EXPECT_FALSE(Opens("both.lock", {"--key-file", "key"}));
    EXPECT_FALSE(Opens("both.lock", {"--password-file", "pw", "--key-file", "other key"}));
}

// A refusal says what would open the container, in every command that reads it, never which key failed.
TEST_F(QxvtrKeys, EveryReadingCommandSaysWhatKindsOpenAContainerNoKeyGivenOpens)
{
    // The container ends with a password slot and a key-file slot, so the refusal must name both
    // kinds.
    ASSERT_EQ(Encrypt("c.lock", {"--password-file", "pw"}).status, 0);
    ASSERT_EQ(Run({"keys", "c.lock", "--password-file", "pw", "--add-key-file", "key"}).status, 0);
    WriteBytes(root_ / "wrong", {'n', 'o', '\n'});
    chmod((root_ / "wrong").c_str(), 0600);
    fs::create_directories(root_ / "out");
    const std::vector<std::vector<std::string>> commands = {
        {"decrypt", "-q", "-o", "out", "--password-file", "wrong", "c.lock"},
        {"list", "--password-file", "wrong", "c.lock"},
        {"test", "-q", "--password-file", "wrong", "c.lock"},
        {"test", "-q", "--key-file", "other key", "c.lock"},
    };
    for (const auto& command : commands) {
        const QxvtrOutcome outcome = Run(command);
        EXPECT_EQ(outcome.status, 3) << command[0];
        EXPECT_NE(outcome.err.find("it opens with a password or a key file (--key-file)"), std::string::npos)
            << command[0] << ": " << outcome.err;
        // The message never claims the password was wrong.
        EXPECT_EQ(outcome.err.find("wrong password"), std::string::npos) << outcome.err;
    }
}

TEST_F(QxvtrKeys, BadKeysAreRefusedBeforeAnythingIsWritten)
{
    const std::string alice = Keygen("alice");
    // A 31-byte key file and an empty one, both expected to be refused as key files.
    WriteBytes(root_ / "short", Filled(31, 5));
    WriteBytes(root_ / "empty", {});
    WriteBytes(root_ / "not an identity", {'h', 'i', '\n'});
    chmod((root_ / "not an identity").c_str(), 0600);
    std::string flipped = alice;
    // One character of alice's public key is changed, so it is no longer her key and must be
    // refused.
    flipped[20] = flipped[20] == 'q' ? 'p' : 'q';
    // Missing, empty, 31-byte and folder key files. A changed, bare or repeated recipient. A
    // missing recipients file. A recipient with format 2, which follows kCheap's --format 3 on the
    // command line.
    const std::vector<std::string> refused[] = {
        {"--key-file", "missing"},  {"--key-file", "empty"}, {"--key-file", "short"},
        {"--key-file", "src"},      {"-r", flipped},         {"-r", "age1"},
        {"-r", alice, "-r", alice}, {"-R", "missing"},       {"--format", "2", "-r", alice},
    };
    for (const auto& options : refused) {
        const QxvtrOutcome outcome = Encrypt("bad.lock", options);
        // Each refusal is status 2 and leaves no bad.lock behind.
        EXPECT_EQ(outcome.status, 2) << options[1] << outcome.err;
        EXPECT_FALSE(fs::exists(root_ / "bad.lock")) << options[1];
    }
    ASSERT_EQ(Encrypt("c.lock", {"-r", alice}).status, 0);
    QxvtrOutcome outcome;
    // A file that holds no identity, or a short key file, is a usage error when decrypting too.
    EXPECT_FALSE(Opens("c.lock", {"-i", "not an identity"}, &outcome));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_FALSE(Opens("c.lock", {"--key-file", "short"}, &outcome));
    EXPECT_EQ(outcome.status, 2);
    // An identity others can read is used, with a warning.
    chmod((root_ / "alice").c_str(), 0644);
    EXPECT_TRUE(Opens("c.lock", {"-i", "alice"}, &outcome));
    EXPECT_NE(outcome.err.find("warning: others can read"), std::string::npos) << outcome.err;
    // So is one another user owns, as a password file is: that user holds the key too.
    chmod((root_ / "alice").c_str(), 0600);
    // chown to uid 65534 usually needs privilege. When it fails, the warning check is skipped.
    if (::chown((root_ / "alice").c_str(), 65534, 65534) == 0) {
        EXPECT_TRUE(Opens("c.lock", {"-i", "alice"}, &outcome));
        EXPECT_NE(outcome.err.find("warning: the identity file alice belongs to another user (uid 65534)"),
                  std::string::npos)
            << outcome.err;
    }
    // keygen never writes over a file.
    const Bytes before = ReadBytes(root_ / "alice");
    // keygen fails on an existing file and leaves its bytes as they were.
    EXPECT_NE(Run({"keygen", "-o", "alice"}).status, 0);
    EXPECT_EQ(ReadBytes(root_ / "alice"), before);
}

// The bytes of the streams, as stored: from the end of the header on, as
// long as the data (the index after them is sealed anew each time).
Bytes StoredData(const Bytes& container, size_t length)
{
    // The header length is the 24-bit little-endian number in bytes 9 to 11. For example, bytes
    // 0x10, 0x02, 0x00 give 0x210 = 528, and the data is read from byte 528 on. at() throws if the
    // container is shorter than 12 bytes.
    const size_t header = size_t{container.at(9)} | size_t{container.at(10)} << 8 | size_t{container.at(11)} << 16;
    return Bytes(container.begin() + static_cast<ptrdiff_t>(header),
                 container.begin() + static_cast<ptrdiff_t>(header + length));
}

TEST_F(QxvtrKeys, KeysComeAndGoWithoutTouchingTheData)
{
    WriteBytes(root_ / "new pw", {'n', 'e', 'w', '\n'});
    chmod((root_ / "new pw").c_str(), 0600);
    const std::string alice = Keygen("alice");
    ASSERT_EQ(Encrypt("c.lock", {"--password-file", "pw"}).status, 0);
    // 5000 + 70000 + 48 = 75048 bytes.
    const size_t dataLength = 5000 + 70000 + 3 * 16;  // both files stored, with their chunks' tags
    const Bytes data = StoredData(ReadBytes(root_ / "c.lock"), dataLength);

    struct Case {
        std::vector<std::string> add;
        std::string slot;
        std::vector<std::string> opens;  // with the recovery key written to "recovery" first
    };
    const Case cases[] = {
        {{"--add-key-file", "key"}, "key file", {"--key-file", "key"}},
        {{"--add-recipient", alice}, "recipient " + alice, {"-i", "alice"}},
        {{"--add-recovery-key"}, "recovery key", {"--recovery-key-file", "recovery"}},
        {{"--add-password", "--new-password-file", "new pw"}, "password", {"--password-file", "new pw"}},
    };
    // Each case adds a slot and removes it before the next one. Every added key therefore lands in
    // slot 2, beside the password in slot 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        std::vector<std::string> add{"keys", "c.lock", "--password-file", "pw"};
        add.insert(add.end(), c.add.begin(), c.add.end());
        const QxvtrOutcome added = Run(add);
        ASSERT_EQ(added.status, 0) << added.err;
        if (c.slot == "recovery key") {
            // A recovery key added later is printed as at encryption: 111 characters starting the
            // second line of output.
            const std::string key = added.out.substr(added.out.find('\n') + 1, 16 * 7 - 1);
            WriteBytes(root_ / "recovery", Bytes(key.begin(), key.end()));
            chmod((root_ / "recovery").c_str(), 0600);
        }
        EXPECT_NE(Run({"info", "c.lock"}).out.find("key slot 2: " + c.slot + "\n"), std::string::npos);
        // Adding a slot leaves the stored data bytes as they were.
        EXPECT_EQ(StoredData(ReadBytes(root_ / "c.lock"), dataLength), data);
        EXPECT_TRUE(Opens("c.lock", c.opens));
        // The password keeps opening the container alongside the new slot.
        EXPECT_TRUE(Opens("c.lock", {"--password-file", "pw"}));

        const QxvtrOutcome removed = Run({"keys", "c.lock", "--password-file", "pw", "--remove", "2"});
        ASSERT_EQ(removed.status, 0) << removed.err;
        EXPECT_EQ(Run({"info", "c.lock"}).out.find("key slot 2:"), std::string::npos);
        // Removing the slot leaves the data bytes untouched as well.
        EXPECT_EQ(StoredData(ReadBytes(root_ / "c.lock"), dataLength), data);
        EXPECT_FALSE(Opens("c.lock", c.opens));
        EXPECT_TRUE(Opens("c.lock", {"--password-file", "pw"}));
    }

    // A new password in the old one's place; the last way in is never removed.
    ASSERT_EQ(
        Run({"keys", "c.lock", "--password-file", "pw", "--change-password", "--new-password-file", "new pw"}).status,
        0);
    // Changing the password replaces slot 1, so the old password stops opening the container.
    EXPECT_FALSE(Opens("c.lock", {"--password-file", "pw"}));
    EXPECT_TRUE(Opens("c.lock", {"--password-file", "new pw"}));
    const Bytes before = ReadBytes(root_ / "c.lock");
    const QxvtrOutcome last = Run({"keys", "c.lock", "--password-file", "new pw", "--remove", "1"});
    // Removing the only remaining slot is refused with status 2.
    EXPECT_EQ(last.status, 2);
    EXPECT_NE(last.err.find("last way into"), std::string::npos) << last.err;
    // The old password is now a key that does not fit: status 3.
    EXPECT_EQ(Run({"keys", "c.lock", "--password-file", "pw", "--add-key-file", "key"}).status, 3);
    // Neither refused command changed a byte of the file.
    EXPECT_EQ(ReadBytes(root_ / "c.lock"), before);
    EXPECT_EQ(StoredData(before, dataLength), data);
}

// The other tool that writes keys this way reads ours, and we read its.
TEST_F(QxvtrKeys, AgeAndQxvtrUseEachOthersKeys)
{
    // Skipped unless both age and age-keygen can be found by the shell.
    if (std::system("command -v age >/dev/null && command -v age-keygen >/dev/null") != 0)
        GTEST_SKIP() << "age is not installed";
    const auto shell = [&](const std::string& command) {
        // Runs a shell command from the test root, so age sees the same relative paths as qxvtr.
        return std::system(("cd '" + root_.Path().string() + "' && " + command).c_str());
    };
    ASSERT_EQ(shell("age-keygen -o theirs 2>/dev/null"), 0);
    const std::string file(reinterpret_cast<const char*>(ReadBytes(root_ / "theirs").data()),
                           ReadBytes(root_ / "theirs").size());
    // age-keygen's identity file carries its public key. The 62 characters from its first "age1"
    // are taken as that key, as Keygen does with qxvtr's output.
    const size_t at = file.find("age1");
    ASSERT_NE(at, std::string::npos) << file;
    // qxvtr seals to age's recipient and then opens the container with age's identity file.
    ASSERT_EQ(Encrypt("to-theirs.lock", {"-r", file.substr(at, 62)}).status, 0);
    EXPECT_TRUE(Opens("to-theirs.lock", {"-i", "theirs"}));

    const std::string ours = Keygen("ours");
    // In the other direction, age seals a.txt to qxvtr's recipient and decrypts it with qxvtr's
    // identity file. The result must match the original byte for byte.
    ASSERT_EQ(shell("age -r " + ours + " -o a.age src/a.txt"), 0);
    ASSERT_EQ(shell("age -d -i ours -o a.back a.age"), 0);
    EXPECT_EQ(ReadBytes(root_ / "a.back"), ReadBytes(root_ / "src" / "a.txt"));
}

}  // namespace
}  // namespace qxv::testing
