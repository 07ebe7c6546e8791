// Whole legacy jobs through the service: encrypt, decrypt, compare; names
// without a 932 form; refused key records; detection against the current
// library; notifications and cancelling; sources that change size; links.
#include <algorithm>

#include "engine_v2/library.h"
#include "tests/engine_v1/legacy_fixture.h"

namespace QVTRLibV1::test {
namespace {

using qxv::jobservice::JobServiceW;

// The decrypt options shared by the later tests, with the password "pw" that their encrypt jobs
// use.
const std::string kDecryptOptions = "-p\"pw\" -ao1 -edo0";

// Japanese names, an empty file and folder, a read-only file, sizes around the
// block and the work buffer, distinct exact times.
fs::path MakeTree(const fs::path& parent)
{
    const fs::path tree = parent / "木";
    fs::create_directories(tree / "日本語フォルダ" / "空のフォルダ");
    fs::create_directories(tree / "sizes");
    WriteBytes(tree / "日本語フォルダ" / "ファイル①.txt", Pattern(17, 1));
    WriteBytes(tree / "日本語フォルダ" / "空.dat", {});
    WriteBytes(tree / "読み取り専用.txt", Pattern(15, 3));
    WriteBytes(tree / ".hidden", Pattern(3, 4));
    uint32_t seed = 10;
    // The sizes sit on either side of one 16-byte block and of the 16384-byte piece, plus one size
    // that spans several pieces.
    for (size_t size : {1u, 15u, 16u, 17u, 16383u, 16384u, 16385u, 40000u})
        WriteBytes(tree / "sizes" / ("s" + std::to_string(size)), Pattern(size, seed++));
    // Write permission is removed, which ExpectSameFiles checks comes back after restoring.
    fs::permissions(tree / "読み取り専用.txt", fs::perms::owner_read | fs::perms::group_read);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) files.push_back(entry.path());
    int64_t i = 0;
    for (const fs::path& file : files) {
        ++i;
        // Files end up a day less a second apart, with nanoseconds in whole hundreds. For example,
        // the first file gets 1'400'086'399 s and 123'456'700 ns.
        SetModifiedTime(file, {1'400'000'000 + i * 86'399, (i * 123'456'789 % 1'000'000'000) / 100 * 100});
    }
    return tree;
}

// Compares the trees by listing, then compares the write bit and modified time of each source file
// that was restored.
void ExpectSameFiles(const fs::path& source, const fs::path& restored)
{
    ASSERT_TRUE(fs::is_directory(restored)) << restored;
    EXPECT_EQ(Listing(restored), Listing(source));
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;  // folders carry no times in this format
        const fs::path copy = restored / fs::relative(entry.path(), source);
        if (!fs::exists(copy)) continue;  // reported by the listing
        // Only the owner's write bit is compared, so the read-only file must come back read-only
        // and the others writable.
        EXPECT_EQ(Mode(copy) & S_IWUSR, Mode(entry.path()) & S_IWUSR) << copy;
        const timespec want = ModifiedTime(entry.path()), got = ModifiedTime(copy);
        EXPECT_EQ(got.tv_sec, want.tv_sec) << copy;
        // Times are compared in 100 ns units, the precision the stored times keep.
        EXPECT_EQ(got.tv_nsec / 100, want.tv_nsec / 100) << copy;
    }
}

TEST(LegacyRoundTrip, JapaneseNamesAndPasswordThroughTheProcessLibrary)
{
    TempFolder root;
    const fs::path tree = MakeTree(root / "src");
    // Runs through the process-wide service that Library exposes. Here Execute answers 0 when a
    // job succeeds and -1 when it fails.
    JobService& service = Library::TheJobService();
    const std::string password = Cp932("秘密のパスワード");
    const std::string comment = Cp932("社外秘");
    const fs::path container = root / "箱.lock";
    ASSERT_EQ(service.Execute(0, EncryptJob("-p\"" + password + "\" -c\"" + comment + "\"", container, {tree})), 0)
        << Utf8(service.LastErrorText());

    // A wrong password creates nothing; the right one restores everything.
    EXPECT_EQ(service.Execute(0, DecryptJob("-p\"pw\" -ao1 -edo0", container, root / "wrong")), -1);
    EXPECT_EQ(service.LastResult(), kUnknown);
    EXPECT_TRUE(fs::is_empty(root / "wrong"));
    ASSERT_EQ(service.Execute(0, DecryptJob("-p\"" + password + "\" -ao1 -edo0", container, root / "out")), 0)
        << Utf8(service.LastErrorText());
    ExpectSameFiles(tree, root / "out" / "木");

    // The inspection calls read the same container.
    ContainerHandle handle = service.OpenContainer(Cp932(container));
    ASSERT_TRUE(handle);
    EXPECT_EQ(Library::CheckKeyRecord(service, *handle), 1);
    char text[64] = {};
    // With no buffer, GetComment reports the size needed: the comment's 932 length plus one for
    // the terminator. With the 64-byte buffer it returns the same count and fills the buffer.
    EXPECT_EQ(Library::GetComment(service, *handle, nullptr, 0), static_cast<int32_t>(comment.size() + 1));
    EXPECT_EQ(Library::GetComment(service, *handle, text, sizeof text), static_cast<int32_t>(comment.size() + 1));
    EXPECT_EQ(std::string(text), comment);
    EXPECT_EQ(Library::VerifyPassword(service, *handle, password), 1);
    EXPECT_EQ(service.LastResult(), kOk);
    // A password differing only in its last character gives 0 and kWrongPassword.
    EXPECT_EQ(Library::VerifyPassword(service, *handle, Cp932("秘密のパスワーF")), 0);
    EXPECT_EQ(service.LastResult(), kWrongPassword);
    EXPECT_EQ(service.CloseContainer(std::move(handle)), 0);
}

TEST(LegacyRoundTrip, NamesWithoutA932FormFailBeforeAnythingIsWritten)
{
    const struct {
        const char* name;
        std::string relative;  // raw bytes on disk, below the stored folder
        bool folder;
    } cases[] = {
        {"Korean file name", "한국어.txt", false},
        {"emoji file name", "smile 😀.txt", false},
        {"Korean folder name", "폴더", true},
        {"name that is not UTF-8", "raw\xFF\xFE", false},
    };
    // Each case gets its own folder and service, so a failure cannot leave files behind for the
    // next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        fs::create_directories(root / "src" / "sub");
        WriteBytes(root / "src" / "a.txt", Pattern(10, 1));
        // The odd item sits in sub, below the stored folder, so it is met only while walking the
        // tree.
        const fs::path odd = root / "src" / "sub" / fs::path(c.relative);
        if (c.folder) fs::create_directories(odd);
        else WriteBytes(odd, Pattern(5, 2));
        const fs::path out = root / "target";
        fs::create_directories(out);
        // A file already stands at the target path, and its three bytes must survive the failing
        // job.
        WriteBytes(out / "old.lock", {1, 2, 3});
        Service service;
        ScriptedWindow window;
        window.Attach(service);
        EXPECT_EQ(service.Run(EncryptJob("-p\"pw\"", out / "old.lock", {root / "src"})), kNo932Form);
        // The item is named, its lost characters shown as '?'.
        EXPECT_EQ(service.ErrorText().rfind((root / "src" / "sub").string() + "/", 0), 0u) << service.ErrorText();
        // No encrypt-start notification means the failure came before any writing began.
        EXPECT_TRUE(window.OfCode(qxv::container::kNotifyEncryptStart).empty());
        EXPECT_EQ(Names(out), std::vector<std::string>{"old.lock"});
        EXPECT_EQ(ReadBytes(out / "old.lock"), (Bytes{1, 2, 3}));
    }
}

// Key record fields, counted from the record's start.
constexpr size_t kKeyLengthField = 6, kBlockLengthField = 10, kCipherField = 14, kModeField = 18;

TEST(LegacyRoundTrip, UnsupportedKeyRecordsAreRefusedLikeAWrongPassword)
{
    TempFolder root;
    WriteBytes(root / "f", Pattern(100, 1));
    Service service;
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", root / "good.lock", {root / "f"})), kOk);
    const Bytes good = ReadBytes(root / "good.lock");
    // The offset of the key record, from which the field constants count.
    const uint64_t key = RawRecords(good).at(1).offset;
    const struct {
        const char* name;
        size_t field;
        uint32_t value;
        const char* password;
        int32_t checkKeyRecord;
    } cases[] = {
        {"wrong password", kCipherField, 2, "wrong", 1},
        {"cipher 4", kCipherField, 4, "pw", 0},
        {"32-byte key", kKeyLengthField, 32, "pw", 0},
        {"8-byte blocks", kBlockLengthField, 8, "pw", 0},
        {"ECB mode", kModeField, 1, "pw", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        PutLittleEndian(bytes, key + c.field, c.value, 4);
        WriteBytes(root / "c.lock", bytes);
        // Every case ends as kUnknown and creates nothing, so a job's result cannot tell an
        // unsupported key record from a wrong password.
        EXPECT_EQ(
            service.Run(DecryptJob(std::string("-p\"") + c.password + "\" -ao1 -edo0", root / "c.lock", root / "out")),
            kUnknown);
        EXPECT_TRUE(fs::is_empty(root / "out"));

        ContainerHandle handle = service.Raw().OpenContainer(Cp932(root / "c.lock"));
        ASSERT_TRUE(handle);
        // CheckKeyRecord answers 1 with kOk only for the genuine parameters. Any changed field
        // gives 0 with kOtherVersion.
        EXPECT_EQ(Library::CheckKeyRecord(service.Raw(), *handle), c.checkKeyRecord);
        EXPECT_EQ(service.Raw().LastResult(), c.checkKeyRecord ? kOk : kOtherVersion);
        // VerifyPassword gives 0 with kWrongPassword in every case, including "pw" when the
        // parameters are not the genuine ones.
        EXPECT_EQ(Library::VerifyPassword(service.Raw(), *handle, c.password), 0);
        EXPECT_EQ(service.Raw().LastResult(), kWrongPassword);
        service.Raw().CloseContainer(std::move(handle));
    }
}

TEST(LegacyRoundTrip, EachLibraryKnowsItsOwnVersion)
{
    TempFolder root;
    WriteBytes(root / "f", Pattern(100, 1));
    Service legacy;
    ASSERT_EQ(legacy.Run(EncryptJob("-p\"pw\"", root / "legacy.lock", {root / "f"})), kOk);
    // The current library takes UTF-16 job strings and paths, where the legacy one takes 932
    // bytes.
    QVTRLibV2::JobService currentLibrary(QVTRLibV2::kIdentity, std::make_unique<QVTRLibV2::Engine>());
    ASSERT_EQ(currentLibrary.Execute(0, u"a -p\"pw\" \"" + (root / "current.lock").u16string() + u"\" \"" +
                                            (root / "f").u16string() + u"\""),
              0);
    // A legacy container claiming a version neither library writes.
    Bytes future(ReadBytes(root / "legacy.lock"));
    // Bytes 16 to 19 hold the version, and 3 is written by neither library.
    PutLittleEndian(future, 16, 3, 4);
    WriteBytes(root / "v3.lock", future);

    // Each library answers 1 with kOk only for its own containers. The other library's container
    // and version 3 give 0 with kOtherVersion, and a plain file gives code 1 of kResultLibrary in
    // both.
    const struct {
        const char* name;
        fs::path path;
        int32_t legacyAnswer;
        ResultPair legacyResult;
        int32_t currentAnswer;
        ResultPair currentResult;
    } cases[] = {
        {"legacy container", root / "legacy.lock", 1, kOk, 0, kOtherVersion},
        {"current container", root / "current.lock", 0, kOtherVersion, 1, kOk},
        {"version 3", root / "v3.lock", 0, kOtherVersion, 0, kOtherVersion},
        {"plain file", root / "f", 0, {qxv::jobservice::kResultLibrary, 1}, 0, {qxv::jobservice::kResultLibrary, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(legacy.Raw().CheckContainer(Cp932(c.path)), c.legacyAnswer);
        EXPECT_EQ(legacy.Raw().LastResult(), c.legacyResult);
        EXPECT_EQ(currentLibrary.CheckContainer(c.path.u16string()), c.currentAnswer);
        EXPECT_EQ(currentLibrary.LastResult(), c.currentResult);
    }
}

TEST(LegacyRoundTrip, NotificationsCarryNarrowTextsAndTheOutputFolder)
{
    TempFolder root;
    fs::create_directories(root / "src" / "フォルダ");
    WriteBytes(root / "src" / "フォルダ" / "中.txt", Pattern(40, 1));
    WriteBytes(root / "src" / "外.txt", Pattern(7, 2));
    Service service(FixedKey());
    ScriptedWindow window;
    window.Attach(service);
    const fs::path container = root / "c.lock";
    // Two inputs, a folder and a file, go into one job.
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {root / "src" / "フォルダ", root / "src" / "外.txt"})),
              kOk);
    const auto& sent = window.Received();
    ASSERT_GE(sent.size(), 3u);
    // Encryption opens with the start code and closes with the end code, whose success is 1 and
    // whose text is the container path in 932.
    EXPECT_EQ(sent.front().code, qxv::container::kNotifyEncryptStart);
    EXPECT_EQ(sent.back().code, qxv::container::kNotifyEncryptEnd);
    EXPECT_EQ(sent.back().success, 1);
    EXPECT_EQ(sent.back().text, Cp932(container));

    window.Clear();
    const fs::path out = root / "出力";
    // -edo1 restores into a folder named after the container, here out / "c".
    ASSERT_EQ(service.Run(DecryptJob("-p\"pw\" -ao1 -edo1", container, out)), kOk);
    std::vector<std::pair<int32_t, std::string>> codes;
    for (const auto& note : window.Received())
        if (note.code != qxv::container::kNotifyEntryBytes) codes.emplace_back(note.code, note.text);
    const std::vector<std::pair<int32_t, std::string>> want = {
        {11, ""},
        {13, Cp932("フォルダ")},
        {15, Cp932("フォルダ")},
        {13, Cp932("中.txt")},
        {15, Cp932("中.txt")},
        {13, Cp932("外.txt")},
        {15, Cp932("外.txt")},
        {12, Cp932(out)},  // the output folder, not the container
    };
    EXPECT_EQ(codes, want);
    // When decrypting, the start's total is 47, the unpadded 40 + 7 content bytes, not the
    // container size that encryption reports.
    EXPECT_EQ(window.Received().front().total, 47u);
    // The notification just before code 12 carries the finished count.
    EXPECT_EQ(window.Received()[window.Received().size() - 2].done, 47u);
    EXPECT_TRUE(fs::exists(out / "c" / "フォルダ" / "中.txt"));  // -edo1: a folder named after the container
}

TEST(LegacyRoundTrip, FolderAndOverwriteRulesApply)
{
    TempFolder root;
    fs::create_directories(root / "photos");
    WriteBytes(root / "photos" / "a", Pattern(5, 1));
    WriteBytes(root / "photos" / "b", Pattern(6, 2));
    Service service;
    const fs::path container = root / "photos.lock";
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {root / "photos"})), kOk);

    // One top-level folder: -edo2 puts it straight into the output folder.
    ASSERT_EQ(service.Run(DecryptJob("-p\"pw\" -ao1 -edo2", container, root / "o2")), kOk);
    EXPECT_EQ(Names(root / "o2"), std::vector<std::string>{"photos"});

    // Existing files and "no to all": the first question keeps both, the second is never asked.
    WriteBytes(root / "o2" / "photos" / "a", {9});
    WriteBytes(root / "o2" / "photos" / "b", {8});
    ScriptedWindow window;
    window.Attach(service);
    // Every overwrite question is answered with kOverwriteNoToAll.
    window.replies[qxv::container::kNotifyOverwrite] = qxv::container::kOverwriteNoToAll;
    ASSERT_EQ(service.Run(DecryptJob("-p\"pw\" -ao0 -edo2", container, root / "o2")), kOk);
    // The first answer covers the second file too, so only one question is sent.
    EXPECT_EQ(window.OfCode(qxv::container::kNotifyOverwrite).size(), 1u);
    EXPECT_EQ(ReadBytes(root / "o2" / "photos" / "a"), Bytes{9});
    EXPECT_EQ(ReadBytes(root / "o2" / "photos" / "b"), Bytes{8});
    // The last entry-end count reaches 11, the 5 + 6 bytes of both files, even though neither was
    // written.
    EXPECT_EQ(window.OfCode(qxv::container::kNotifyEntryEnd).back().done, 11u);  // kept files still count

    // A question no window answers cancels.
    service.Raw().ClearNotifyWindow();
    EXPECT_EQ(service.Run(DecryptJob("-p\"pw\" -ao0 -edo2", container, root / "o2")), kCancelled);
}

// A source that grew is stored at the length the size pass saw.
TEST(LegacyRoundTrip, ASourceThatGrewIsStoredAtTheLengthTheSizePassSaw)
{
    TempFolder root;
    WriteBytes(root / "grows", Pattern(100, 2));
    const fs::path container = root / "out" / "c.lock";
    fs::create_directories(root / "out");
    Service service;
    ScriptedWindow window;
    window.Attach(service);
    // Runs on the window's thread when encryption starts, after the sizes have been read, and
    // rewrites the source at 5000 bytes.
    window.onNotify = [&](int32_t code) {
        if (code == qxv::container::kNotifyEncryptStart) WriteBytes(root / "grows", Pattern(5000, 3));
    };
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {root / "grows"})), kOk);
    // Decryption then runs with no window attached.
    service.Raw().ClearNotifyWindow();
    ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, root / "back")), kOk);
    // The stored length is the 100 bytes first seen, but the contents are the first 100 bytes of
    // the rewritten file.
    EXPECT_EQ(ReadBytes(root / "back" / "grows"), Slice(Pattern(5000, 3), 0, 100));
}

TEST(LegacyRoundTrip, LinksAreFollowedWhenStoringAndNeverWhenRestoring)
{
    TempFolder root;
    fs::create_directories(root / "src");
    fs::create_directories(root / "elsewhere" / "dir");
    WriteBytes(root / "elsewhere" / "file", Pattern(30, 1));
    WriteBytes(root / "elsewhere" / "dir" / "inner", Pattern(40, 2));
    // A file link and a folder link point outside src, and the next line adds a link back to src
    // itself.
    fs::create_symlink(root / "elsewhere" / "file", root / "src" / "to-file");
    fs::create_directory_symlink(root / "elsewhere" / "dir", root / "src" / "to-dir");
    fs::create_directory_symlink(root / "src", root / "src" / "loop");  // back up the same path: skipped
    Service service;
    const fs::path container = root / "c.lock";
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {root / "src"})), kOk) << service.ErrorText();
    ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, root / "plain")), kOk);
    // Both links are stored as the contents of their targets.
    EXPECT_EQ(ReadBytes(root / "plain" / "src" / "to-file"), Pattern(30, 1));
    EXPECT_EQ(ReadBytes(root / "plain" / "src" / "to-dir" / "inner"), Pattern(40, 2));
    // symlink_status does not follow links, so nothing at all, not even a link, may exist at loop.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "plain" / "src" / "loop")));

    // Links standing where output goes: a file link is replaced, a folder link refused.
    const auto outside = Listing(root / "elsewhere");
    fs::create_directories(root / "trap" / "src");
    // A link now stands where to-file will be restored.
    fs::create_symlink(root / "elsewhere" / "file", root / "trap" / "src" / "to-file");
    ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, root / "trap")), kOk);
    // The link is replaced by a real file, while its target keeps its old bytes.
    EXPECT_FALSE(fs::is_symlink(root / "trap" / "src" / "to-file"));
    EXPECT_EQ(ReadBytes(root / "trap" / "src" / "to-file"), Pattern(30, 1));
    EXPECT_EQ(Listing(root / "elsewhere"), outside);
    fs::remove_all(root / "trap");
    fs::create_directories(root / "trap");
    // This time the output folder src is itself a link to the outside folder.
    fs::create_directory_symlink(root / "elsewhere", root / "trap" / "src");
    // The restore ends with system error 5, names the link's path, and leaves the target folder as
    // it was.
    EXPECT_EQ(service.Run(DecryptJob(kDecryptOptions, container, root / "trap")), SystemError(5));
    EXPECT_EQ(Utf8(service.Raw().LastErrorText()), (root / "trap" / "src").string());
    EXPECT_EQ(Listing(root / "elsewhere"), outside);
}

}  // namespace
}  // namespace QVTRLibV1::test
