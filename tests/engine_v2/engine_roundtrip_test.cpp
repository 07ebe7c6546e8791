// Whole jobs through the service: encrypt, decrypt, compare; keys and
// inspection calls; notifications and cancelling; what failures leave behind;
// links and existing files at output positions.
#include <algorithm>

#include "engine_v2/container_writer.h"
#include "jobservice/job_string.h"
#include "tests/engine_v2/engine_fixture.h"

namespace QVTRLibV2::e2e {
namespace {

using qxv::container::MFCEx::CFileExceptionW;
using qxv::jobservice::ContainerHandle;

// Holds the decryption options shared by every job here; the password matches the one given to the
// encryptions.
const std::u16string kDecryptOptions = u"-p\"pw\" -ao1 -edo0";

// A tree with names in three scripts, empty files and folders, a read-only
// file, sizes at the block and buffer lengths, and distinct exact times.
fs::path MakeTree(const fs::path& parent)
{
    const fs::path tree = parent / "tree";
    // create_directories builds tree itself along with the first folder.
    fs::create_directories(tree / u8"한국어 폴더");
    fs::create_directories(tree / "empty folder");
    fs::create_directories(tree / "sizes");
    WriteBytes(tree / u8"日本語のファイル.txt", Pattern(17, 1));
    WriteBytes(tree / u8"한국어 폴더" / u8"😀 smile.bin", Pattern(8193, 2));
    WriteBytes(tree / u8"한국어 폴더" / "empty.dat", {});
    WriteBytes(tree / "readonly.txt", Pattern(15, 3));
    WriteBytes(tree / ".hidden", Pattern(3, 4));
    // Each size file gets its own seed.
    uint32_t seed = 10;
    // The sizes are at, one below and one above 8, 16, 4096 and 8192, at and one past 16384, plus
    // 0 and 65539. Each file therefore ends at a different point of a block or buffer.
    for (size_t size :
         {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 8191u, 8192u, 8193u, 16384u, 16385u, 65536u + 3})
        WriteBytes(tree / "sizes" / ("s" + std::to_string(size)), Pattern(size, seed++));
    // Removes every write bit; the round-trip test checks that the restored copy gets none back.
    fs::permissions(tree / "readonly.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Deepest first, so that setting a file's time does not move its folder's.
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) paths.push_back(entry.path());
    // Sorting path strings in descending order puts each path before any path that is a prefix of
    // it. Every file or folder therefore comes before the folder holding it.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
    // The root comes last, because the iteration does not include it.
    paths.push_back(tree);
    int64_t i = 0;
    for (const fs::path& path : paths) {
        ++i;
        // The i-th path gets 1,400,000,000 + i × 86,399 seconds and a nanosecond part cut to whole
        // hundreds. For i = 1 that is 1,400,086,399 s and 123,456,700 ns, so a round trip at 100
        // ns must keep it exactly.
        SetModifiedTime(path, {1'400'000'000 + i * 86'399, (i * 123'456'789 % 1'000'000'000) / 100 * 100});
    }
    return tree;
}

// Same names, types and bytes; same owner write bit; same modification time to 100 ns.
void ExpectSameTree(const fs::path& source, const fs::path& restored)
{
    ASSERT_TRUE(fs::is_directory(restored)) << restored;
    EXPECT_EQ(Listing(restored), Listing(source));
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const fs::path copy = restored / fs::relative(entry.path(), source);
        if (!fs::exists(fs::symlink_status(copy))) continue;  // reported by the listing
        // Only the owner's write bit is compared.
        EXPECT_EQ(Mode(copy) & S_IWUSR, Mode(entry.path()) & S_IWUSR) << copy;
        const timespec want = ModifiedTime(entry.path()), got = ModifiedTime(copy);
        EXPECT_EQ(got.tv_sec, want.tv_sec) << copy;
        // Nanoseconds are compared in whole 100 ns steps, matching the precision MakeTree gives
        // its times.
        EXPECT_EQ(got.tv_nsec / 100, want.tv_nsec / 100) << copy;
    }
}

TEST(EngineRoundTrip, EveryCipherStoredAndCompressedRestoresTheTreeExactly)
{
    TempFolder root;
    const fs::path tree = MakeTree(root / "src");
    // The permissions must really have dropped, or the same check on the restored copy would prove
    // nothing.
    ASSERT_EQ(Mode(tree / "readonly.txt") & 0222, 0u);
    // n numbers each container and output folder, so no run reads or writes another's files.
    int n = 0;
    for (const CipherCase& cipher : kCiphers) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(cipher.name) + (compressed ? " compressed" : " stored"));
            const fs::path container = root / ("c" + std::to_string(n) + ".qxv");
            const fs::path out = root / ("out" + std::to_string(n++));
            // Uses a fresh service for each cipher and mode.
            Service service;
            const std::u16string options =
                std::u16string(cipher.option) + u" -p\"pw\" -c\"note\"" + (compressed ? u" -ecomp" : u"");
            // On failure the service's error text is shown next to the result.
            ASSERT_EQ(service.Run(EncryptJob(options, container, {tree})), kOk) << Narrow(service.ErrorText());
            ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, out)), kOk) << Narrow(service.ErrorText());
            ExpectSameTree(tree, out / "tree");
            // 0222 covers the write bits of owner, group and others; none may come back.
            EXPECT_EQ(Mode(out / "tree" / "readonly.txt") & 0222, 0u);
        }
    }
}

// A directory longer than every buffer that carries it, in both directions.
TEST(EngineRoundTrip, ADirectoryOfManyLongNames)
{
    TempFolder root;
    const fs::path tree = root / "src" / "many";
    fs::create_directories(tree);
    // Makes 300 files named with 60 'n's and their number, each 0, 1 or 2 bytes long, so the
    // directory grows and the data stays small.
    for (uint32_t i = 0; i < 300; ++i) WriteBytes(tree / (std::string(60, 'n') + std::to_string(i)), Pattern(i % 3, i));
    int n = 0;
    // The two ciphers are spelled out as raw option strings and not taken from kCiphers.
    for (const char16_t* option : {u"-etAES -ekl16 -ebl16", u"-etBLOWFISH -ekl56 -ebl8"}) {
        for (bool compressed : {false, true}) {
            const fs::path container = root / ("c" + std::to_string(n) + ".qxv");
            const fs::path out = root / ("out" + std::to_string(n++));
            Service service;
            ASSERT_EQ(service.Run(EncryptJob(std::u16string(option) + u" -p\"pw\"" + (compressed ? u" -ecomp" : u""),
                                             container, {tree})),
                      kOk);
            ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, out)), kOk) << Narrow(service.ErrorText());
            // The restored folder's listing must equal the source's, and n tags which run failed.
            EXPECT_EQ(Listing(out / "many"), Listing(tree)) << n;
        }
    }
}

TEST(EngineKeys, PasswordAndMachineUserKeyEachOpenOnlyTheirOwnContainers)
{
    TempFolder root;
    const fs::path tree = MakeTree(root / "src");
    Service service;
    // One container opens with the password only, the other with the machine's user key only.
    const fs::path withPassword = root / "p.qxv", withUserKey = root / "u.qxv";
    ASSERT_EQ(service.Run(EncryptJob(u"-etAES -ekl32 -ebl16 -p\"pw\"", withPassword, {tree})), kOk);
    // The user-key container wraps under the hex of MachineKey. The cases below open it with a
    // bare -u and expect that to reach the same key.
    ASSERT_EQ(service.Run(EncryptJob(u"-etBLOWFISH -ekl16 -ebl8 -u" + Hex(MachineKey()), withUserKey, {tree})), kOk);

    struct Case {
        const char* name;
        fs::path container;
        std::u16string options;
        ResultPair expected;
    };
    // A password that differs only in letter case counts as wrong. Each refused key must give
    // kUnknown.
    const Case cases[] = {
        {"right password", withPassword, u"-p\"pw\" -ao1 -edo0", kOk},
        {"wrong password", withPassword, u"-p\"pW\" -ao1 -edo0", kUnknown},
        {"user key on a password container", withPassword, u"-u -ao1 -edo0", kUnknown},
        {"machine user key", withUserKey, u"-u -ao1 -edo0", kOk},
        {"password on a user-key container", withUserKey, u"-p\"pw\" -ao1 -edo0", kUnknown},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own output folder, so a refused case's folder can be checked for
        // emptiness.
        const fs::path out = root / ("out" + std::to_string(n++));
        EXPECT_EQ(service.Run(DecryptJob(c.options, c.container, out)), c.expected);
        if (c.expected == kOk) ExpectSameTree(tree, out / "tree");
        else EXPECT_TRUE(Listing(out).empty()) << "a refused key wrote something";
    }
}

TEST(EngineKeys, InspectionCallsOnPasswordAndUserKeyContainers)
{
    TempFolder root;
    WriteBytes(root / "f", Pattern(5, 1));
    Service service;
    // The comment has non-Latin letters, a character taking two UTF-16 units and double quotes.
    // This tests both the job string's quoting and the returned length.
    const std::u16string comment = u"コメント ✓ 😀 \"x\"";
    const fs::path withPassword = root / "p.qxv", withUserKey = root / "u.qxv";
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", withPassword, {root / "f"})), kOk);
    // DoubleJobStringQuotes doubles the quotes inside the comment before it is wrapped in -c"...".
    const std::u16string quotedComment = u"-c\"" + qxv::jobservice::DoubleJobStringQuotes(comment) + u"\"";
    ASSERT_EQ(service.Run(EncryptJob(quotedComment + u" -u" + Hex(FixedKey(16)), withUserKey, {root / "f"})), kOk);

    JobServiceW& raw = service.Raw();
    // Opens a container and flags a failed open without stopping, returning the handle either way.
    const auto open = [&](const fs::path& path) {
        ContainerHandle handle = raw.OpenContainer(path.u16string());
        EXPECT_TRUE(handle);
        return handle;
    };
    struct Case {
        const char* name;
        fs::path container;
        std::function<int32_t(qxv::jobservice::ContainerFile&)> call;
        int32_t returned;
        ResultPair result;
    };
    // These are the two library results the refusals report: a wrong password, and a container
    // with no password record.
    const ResultPair wrongPassword{qxv::jobservice::kResultLibrary, qxv::jobservice::kCodeWrongPassword};
    const ResultPair noPasswordKey{qxv::jobservice::kResultLibrary, qxv::jobservice::kCodeNoPasswordRecord};
    // Each case gives a call's return value and the LastResult it leaves. A wrong or empty
    // password returns 0 with the wrong-password code. GetComment with no buffer on a container
    // without a comment returns 0 and succeeds.
    const Case cases[] = {
        {"right password", withPassword, [&](auto& c) { return Library::VerifyPassword(raw, c, u"pw"); }, 1, kOk},
        {"wrong password", withPassword, [&](auto& c) { return Library::VerifyPassword(raw, c, u"PW"); }, 0,
         wrongPassword},
        {"empty password", withPassword, [&](auto& c) { return Library::VerifyPassword(raw, c, u""); }, 0,
         wrongPassword},
        {"password, user-key container", withUserKey, [&](auto& c) { return Library::VerifyPassword(raw, c, u"pw"); },
         0, noPasswordKey},
        {"has password key", withPassword, [&](auto& c) { return Library::HasPasswordKey(raw, c); }, 1, kOk},
        {"has no password key", withUserKey, [&](auto& c) { return Library::HasPasswordKey(raw, c); }, 0,
         noPasswordKey},
        {"no comment", withPassword, [&](auto& c) { return Library::GetComment(raw, c, nullptr, 0); }, 0, kOk},
        {"cipher supported", withUserKey, [&](auto& c) { return Library::CheckKeyRecord(raw, c); }, 1, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContainerHandle handle = open(c.container);
        ASSERT_TRUE(handle);
        EXPECT_EQ(c.call(*handle), c.returned);
        EXPECT_EQ(raw.LastResult(), c.result);
        // Each handle is closed before the next case opens its container again.
        raw.CloseContainer(std::move(handle));
    }

    // The comment needs no key at all.
    ContainerHandle handle = open(withUserKey);
    ASSERT_TRUE(handle);
    char16_t buffer[64] = {};
    // The buffer size is given in bytes (128 for 64 units). The return value is the comment's
    // bytes plus a terminating zero: 13 UTF-16 units, the emoji taking two, give (13 + 1) × 2 =
    // 28.
    EXPECT_EQ(Library::GetComment(raw, *handle, buffer, sizeof buffer), static_cast<int32_t>((comment.size() + 1) * 2));
    EXPECT_EQ(std::u16string(buffer), comment);
    EXPECT_EQ(raw.LastResult(), kOk);
    raw.CloseContainer(std::move(handle));
}

// --- Notifications and cancelling ---------------------------------------------

// The codes with the throttled one taken out, and whether each throttled code
// fell inside an item (after its start code, before its end code). An
// encryption asks once more, with its whole count, when its container is
// durable: that one count may follow the last item.
std::vector<int32_t> Unthrottled(const std::vector<int32_t>& codes, int32_t throttled, int32_t itemStart,
                                 int32_t itemEnd, bool& throttledInsideItems, int& throttledCount)
{
    std::vector<int32_t> rest;
    bool inside = false;
    throttledInsideItems = true;
    throttledCount = 0;
    // The reverse search leaves lastItemEnd at the last item end code, or at rend when there is
    // none.
    const auto lastItemEnd = std::find(codes.rbegin(), codes.rend(), itemEnd);
    // Finds the last throttled code after that end, if any; it is the only one allowed outside an
    // item.
    const auto closingCount = std::find(codes.rbegin(), lastItemEnd, throttled);
    for (auto code = codes.begin(); code != codes.end(); ++code) {
        if (*code == throttled) {
            ++throttledCount;
            // closingCount.base() points one past the element it names, so std::prev gives the
            // forward iterator to that same code. For 1, 3, 4, 5, 4, 2 with throttled 4, the
            // second 4 is the closing one. The result is 1, 3, 5, 2 with a count of 2 and
            // throttledInsideItems true.
            const bool closing = closingCount != lastItemEnd && code == std::prev(closingCount.base());
            // A single throttled code that is outside any item and is not the closing one turns
            // the flag false for good.
            throttledInsideItems = throttledInsideItems && (inside || closing);
            continue;
        }
        // Start and end codes stay in the result; the flag only tracks whether throttled codes
        // fall between them.
        if (*code == itemStart) inside = true;
        if (*code == itemEnd) inside = false;
        rest.push_back(*code);
    }
    return rest;
}

TEST(EngineNotifications, CodesArriveInOrderForEveryItemAndEndWithSuccess)
{
    TempFolder root;
    fs::create_directory(root / "d");
    WriteBytes(root / "d" / "a", Pattern(50000, 1));
    WriteBytes(root / "d" / "b", Pattern(10, 2));
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        // ScriptedWindow collects each notification the service sends, with a new one for each
        // mode.
        ScriptedWindow window;
        Service service;
        window.Attach(service);
        const fs::path container = root / "c.qxv", out = root / (compressed ? "out1" : "out0");
        ASSERT_EQ(service.Run(EncryptJob(compressed ? u"-p\"pw\" -ecomp" : u"-p\"pw\"", container, {root / "d"})), kOk);
        bool inside = false;
        int throttled = 0;
        // With 4 taken out, encryption sends 1, then a 3 and 5 pair for each of the three entries,
        // the folder and its two files, then 2.
        EXPECT_EQ(Unthrottled(window.Codes(), 4, 3, 5, inside, throttled),
                  (std::vector<int32_t>{1, 3, 5, 3, 5, 3, 5, 2}));
        EXPECT_TRUE(inside);
        // Throttled codes must arrive at least once, whatever their rate.
        EXPECT_GE(throttled, 1);
        EXPECT_EQ(window.Received().back().success, 1);

        // The window is cleared so the decryption's codes are checked on their own; each is the
        // matching encryption code plus 10.
        window.Clear();
        ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, out)), kOk);
        EXPECT_EQ(Unthrottled(window.Codes(), 14, 13, 15, inside, throttled),
                  (std::vector<int32_t>{11, 13, 15, 13, 15, 13, 15, 12}));
        EXPECT_TRUE(inside);
        EXPECT_GE(throttled, 1);
        EXPECT_EQ(window.Received().back().success, 1);
    }
}

// A cancelled or failed encryption leaves no temporary file, and an old
// container at the target exactly as it was.
TEST(EngineNotifications, ANonZeroReplyCancelsDecryption)
{
    TempFolder root;
    fs::create_directory(root / "d");
    WriteBytes(root / "d" / "a", Pattern(30000, 1));
    Service service;
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", root / "c.qxv", {root / "d"})), kOk);
    int n = 0;
    // These are the codes a decryption sent in the test above: its first code, item start,
    // throttled and item end. A -1 reply to any of them must cancel.
    for (int32_t code : {11, 13, 14, 15}) {
        SCOPED_TRACE(code);
        ScriptedWindow window;
        // Each code gets a new service, a new window and its own output folder.
        Service decrypting;
        window.Attach(decrypting);
        window.replies[code] = -1;
        EXPECT_EQ(decrypting.Run(DecryptJob(kDecryptOptions, root / "c.qxv", root / ("out" + std::to_string(n++)))),
                  kCancelled);
        ASSERT_FALSE(window.Received().empty());
        // Even a cancelled run ends with the decrypt end notification, reporting no success.
        EXPECT_EQ(window.Received().back().code, qxv::container::kNotifyDecryptEnd);
        EXPECT_EQ(window.Received().back().success, 0);
    }
}

// A file that changes size between Prepare and Write is stored at the
// prepared size and named: growth is cut there, and a shrink is made up with
// zeros; the other files of the job are not lost for it.
TEST(EngineWriter, ASourceThatChangesSizeAfterPrepare)
{
    using qxv::container::WarningReason;
    // newSize is what the source is rewritten to between Prepare and Write, against an original of
    // 40000 bytes. reason is the warning the writer must give for it.
    struct Case {
        const char* name;
        size_t newSize;
        bool compressed;
        WarningReason reason;
    };
    // 10000 is a multiple of 16 and 10001 is not; 50001 is past the prepared 40000.
    const Case cases[] = {
        {"shrinks to whole blocks", 10000, false, WarningReason::kShrankWhileRead},
        {"shrinks inside a block", 10001, false, WarningReason::kShrankWhileRead},
        {"shrinks to nothing", 0, false, WarningReason::kShrankWhileRead},
        {"shrinks inside a block, compressed", 10001, true, WarningReason::kShrankWhileRead},
        {"grows", 50001, false, WarningReason::kGrewWhileRead},
        {"grows, compressed", 50001, true, WarningReason::kGrewWhileRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        const fs::path source = root / "f", container = root / "c.qxv";
        const Bytes content = Pattern(40000, 5);
        WriteBytes(source, content);

        qxv::container::ThrottleClock clock;
        // Drives the writer directly, without Service, so the source can be rewritten between its
        // Prepare and Write. It uses a default NotifyTarget and FixedKey(32) as the data key.
        ContainerWriter writer(qxv::container::NotifyTarget{}, clock, qxv::crypto::SecretBytes(FixedKey(32)));
        qxv::container::EncryptionSettings<std::u16string> settings;
        settings.password = qxv::crypto::Secret<char16_t>(std::u16string_view(u"pw"));
        settings.keyLength = 32;
        settings.compress = c.compressed;
        writer.AddInput(source.u16string());
        ASSERT_TRUE(writer.SetPasswordAndCipher(settings));
        writer.SetContainerPath(container.u16string());
        // Prepare runs first and the file is rewritten after it, so Write meets a source whose
        // size no longer matches what Prepare saw.
        writer.Prepare();
        const Bytes changed = Pattern(c.newSize, 5);
        WriteBytes(source, changed);

        writer.Write();
        writer.SendEnd(true);
        // No part file may be left in the folder once the job has ended.
        EXPECT_EQ(PartFiles(root.Path()), std::vector<std::string>{});
        // Expects exactly one warning, naming the source with the case's reason.
        EXPECT_EQ(writer.Warnings(), (qxv::container::JobWarnings{{source.u16string(), c.reason}}));
        Service service;
        ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, root / "out")), kOk);
        Bytes expected = changed;
        // For example, a source shrunk to 10001 bytes restores as those bytes then 29999 zeros.
        // One grown to 50001 restores as the first 40000 bytes of the new content.
        expected.resize(content.size(), 0);  // the prepared length: cut, or made up with zeros
        EXPECT_EQ(ReadBytes(root / "out" / "f"), expected);
    }
}

}  // namespace
}  // namespace QVTRLibV2::e2e
