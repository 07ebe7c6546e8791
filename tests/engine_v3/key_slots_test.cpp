/*
 * Tests the engine's key slots. It builds headers with one slot per kind of key and unlocks them
 * with the matching keys. It also covers reading key files, password bytes per header version, the
 * text forms of age keys and recovery keys, and how headers edited byte by byte are turned away.
 * The KeySlots fixture gives each test its own temporary folder for key files. HostileSlots writes
 * one valid header with a user-key slot and a recipient slot, plus a container image, then
 * rebuilds that image with altered slot lists and a recomputed checksum. Most tests pass wraps to
 * MakeHeader, round-trip the bytes through DecodeHeader, and check UnlockWith or
 * OpenContainerImage.
 */
#include "engine_v3/key_slots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/bech32.h"
#include "crypto/sodium.h"

namespace qxv::engine_v3 {
namespace {

using crypto::SecretBytes;
namespace x25519 = crypto::x25519;

// Uses the lowest cost the writer accepts, so every password key derivation in these tests stays
// as cheap as allowed.
constexpr KdfCost kCheapCost = kWriterMinimumCost;

// Returns a fresh random key of kKeyLength bytes, used here as both data keys and user keys.
SecretBytes RandomKey()
{
    SecretBytes key(kKeyLength);
    crypto::sodium::RandomBytes(std::span(key.data(), key.size()));
    return key;
}

// Returns a new random salt; each test makes its own, so no two headers share a salt by accident.
std::array<uint8_t, kSaltLength> RandomSalt()
{
    std::array<uint8_t, kSaltLength> salt{};
    crypto::sodium::RandomBytes(salt);
    return salt;
}

// Views the text's bytes as uint8_t without copying; the span borrows from text, so the string
// must outlive it.
std::span<const uint8_t> Bytes8(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Returns the Problem carried by the FormatError that action throws. If nothing is thrown, the
// test is marked failed and kNotThisFormat is returned so the function still has a result.
// Exceptions of any other type propagate.
Problem ProblemOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatError& error) {
        return error.problem;
    }
    ADD_FAILURE() << "no FormatError";
    return Problem::kNotThisFormat;
}

// A folder of files for one test, removed after it.
class KeySlots : public testing::Test {
protected:
    void SetUp() override
    {
        // The name joins the process id and the test name, so tests running in parallel or one
        // after another never share a folder.
        folder_ =
            std::filesystem::temp_directory_path() / ("qxv-key-slots-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    // remove_all deletes the folder and every key file the test wrote in it.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes contents in binary mode so the bytes are stored unchanged, then returns the path. The
    // stream is a temporary, so it is flushed and closed at the end of the statement, before any
    // caller reads the file.
    std::string WriteFile(const std::string& name, const std::string& contents)
    {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    std::filesystem::path folder_;
};

// The keys a user can hold, and a header with one slot for each.
struct Ring {
    std::string password = "correct horse";
    // Empty until the test writes a key file; the same holds for otherKeyFile.
    std::string keyFile;
    std::string otherKeyFile;
    // Default member initializers give every Ring a fresh identity, recovery key and user key.
    x25519::KeyPair identity = x25519::GenerateKeyPair();
    SecretBytes recovery = NewRecoveryKey();
    SecretBytes userKey = RandomKey();
};

// For every nonempty set of the six kinds, builds a header and then tries each kind's keys on
// their own.
TEST_F(KeySlots, EachKindAndEachCombinationOpensWithItsKeysAlone)
{
    Ring ring;
    ring.keyFile = WriteFile("key", std::string(100, 'k'));
    ring.otherKeyFile = WriteFile("other", std::string(100, 'o'));
    // One salt for all headers, because passwordKey is derived once with it and must match in
    // every header.
    const auto salt = RandomSalt();
    const SecretBytes dataKey = RandomKey();
    // Argon2id once: every header below has this salt and cost.
    const SecretBytes passwordKey = PasswordWrapKey(Bytes8(ring.password), salt, kCheapCost);

    // Each slot the command line can make; a password with a key file makes the two-factor slot.
    const auto slot = [&](WrapKind kind) -> NewWrap {
        switch (kind) {
        // Clone hands each wrap its own SecretBytes, since passwordKey is reused across all 63
        // headers.
        case WrapKind::kPassword: return {kind, passwordKey.Clone()};
        case WrapKind::kKey: return {kind, KeyWrapKey(ring.userKey.View(), salt)};
        case WrapKind::kKeyFile: return {kind, KeyFileWrapKey(ring.keyFile, salt)};
        case WrapKind::kPasswordAndKeyFile:
            return {kind,
                    PasswordAndKeyFileWrapKey(passwordKey.View(), KeyFileWrapKey(ring.keyFile, salt).View(), salt)};
        // RecipientWrap returns the whole NewWrap, with its kind, rather than a bare key.
        case WrapKind::kRecipient: return RecipientWrap(ring.identity.publicKey, salt);
        case WrapKind::kRecoveryKey: return {kind, RecoveryWrapKey(ring.recovery.View(), salt)};
        }
        // Reached only for a value outside the listed enumerators; it gives the lambda a result on
        // every path.
        throw std::logic_error("kind");
    };
    // What a user presents for each kind.
    const auto keysFor = [&](WrapKind kind) {
        ContainerKeys keys;
        // Stands in for derivation: it checks that the typed bytes are the ring's password and
        // returns the cached key, so no header triggers a fresh Argon2id run.
        keys.passwordWrapKey = [&](std::span<const uint8_t> typed, const Header&) {
            EXPECT_TRUE(std::ranges::equal(typed, Bytes8(ring.password)));
            return passwordKey.Clone();
        };
        // The two-factor kind supplies both a password and a key file, which is why it can also
        // open a plain password slot or key file slot.
        if (kind == WrapKind::kPassword || kind == WrapKind::kPasswordAndKeyFile) keys.passwordUtf8 = ring.password;
        if (kind == WrapKind::kKeyFile || kind == WrapKind::kPasswordAndKeyFile) keys.keyFiles = {ring.keyFile};
        if (kind == WrapKind::kKey) keys.userKeys.push_back(ring.userKey.Clone());
        if (kind == WrapKind::kRecipient) keys.identities.push_back(ring.identity.secretKey.Clone());
        if (kind == WrapKind::kRecoveryKey) keys.recoveryKeys.push_back(ring.recovery.Clone());
        return keys;
    };
    const WrapKind kinds[] = {WrapKind::kPassword,           WrapKind::kKey,       WrapKind::kKeyFile,
                              WrapKind::kPasswordAndKeyFile, WrapKind::kRecipient, WrapKind::kRecoveryKey};
    // Every set of kinds (63 of them): each member opens, no other kind does.
    for (unsigned mask = 1; mask < (1u << std::size(kinds)); ++mask) {
        std::vector<NewWrap> wraps;
        for (size_t k = 0; k < std::size(kinds); ++k)
            if (mask & (1u << k)) wraps.push_back(slot(kinds[k]));
        // Unlocking works on the decoded bytes rather than the writer's Header, so the encoding is
        // exercised on every pass.
        const Header header = DecodeHeader(MakeHeader(kCheapCost, salt, "", wraps, dataKey.View()).bytes);
        // KindsIn lists one entry per slot, so its size matches the number of wraps.
        EXPECT_EQ(KindsIn(header).size(), wraps.size());
        for (size_t k = 0; k < std::size(kinds); ++k) {
            const bool present = mask & (1u << k);
            // The two-factor slot's password alone opens the password slot, and its key file the key file slot.
            const bool alsoOpens = kinds[k] == WrapKind::kPasswordAndKeyFile && (mask & 0b101) != 0;
            const auto opened = UnlockWith(header, keysFor(kinds[k]));
            EXPECT_EQ(opened.has_value(), present || alsoOpens) << "kinds " << mask << ", trying " << k;
            if (opened) {
                // Whichever slot opens, the data key it yields is the one the header was made
                // with.
                EXPECT_TRUE(opened->dataKey == dataKey.View());
            }
        }
    }
}

// The header holds only the two-factor slot, so every case must open that slot or nothing.
TEST_F(KeySlots, BothFactorsAreNeeded)
{
    Ring ring;
    ring.keyFile = WriteFile("key", std::string(64, 'k'));
    ring.otherKeyFile = WriteFile("other", std::string(64, 'o'));
    const auto salt = RandomSalt();
    const SecretBytes dataKey = RandomKey();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kPasswordAndKeyFile,
                     PasswordAndKeyFileWrapKey(PasswordWrapKey(Bytes8(ring.password), salt, kCheapCost).View(),
                                               KeyFileWrapKey(ring.keyFile, salt).View(), salt)});
    const Header header = DecodeHeader(MakeHeader(kCheapCost, salt, "", wraps, dataKey.View()).bytes);
    struct Case {
        const char* what;
        std::optional<std::string> password;
        std::vector<std::string> keyFiles;
        bool opens;
    };
    // The wrong password differs only in its last character, and the second case lists the right
    // key file after a wrong one.
    const Case cases[] = {
        {"both", ring.password, {ring.keyFile}, true},
        {"the right one among several key files", ring.password, {ring.otherKeyFile, ring.keyFile}, true},
        {"password alone", ring.password, {}, false},
        {"key file alone", std::nullopt, {ring.keyFile}, false},
        {"another key file", ring.password, {ring.otherKeyFile}, false},
        {"another password", std::string("correct horsf"), {ring.keyFile}, false},
    };
    for (const Case& c : cases) {
        ContainerKeys keys;
        keys.passwordUtf8 = c.password;
        keys.keyFiles = c.keyFiles;
        // A case opens only when the right password and the right key file are both present.
        EXPECT_EQ(UnlockWith(header, keys).has_value(), c.opens) << c.what;
    }
}

// Each unusable key file is refused with a reason and with the path that was given.
TEST_F(KeySlots, KeyFilesThatCannotServeAreRefusedByName)
{
    const auto salt = RandomSalt();
    struct Case {
        const char* what;
        std::string path;
        KeyFileError::Reason reason;
    };
    const Case cases[] = {
        {"missing", (folder_ / "absent").string(), KeyFileError::Reason::kMissing},
        {"empty", WriteFile("empty", ""), KeyFileError::Reason::kTooShort},
        {"31 bytes", WriteFile("short", std::string(31, 's')), KeyFileError::Reason::kTooShort},
        {"a folder", folder_.string(), KeyFileError::Reason::kNotAFile},
    };
    for (const Case& c : cases) {
        // Both the check made when writing and the derivation used when opening must throw the
        // same reason and echo the same path.
        for (const bool making : {true, false}) {
            try {
                if (making) CheckKeyFile(c.path);
                else KeyFileWrapKey(c.path, salt);
                // Reached only if neither call threw.
                ADD_FAILURE() << c.what;
            } catch (const KeyFileError& error) {
                EXPECT_EQ(error.reason, c.reason) << c.what;
                EXPECT_EQ(error.path, c.path);
            }
        }
    }
    // 31 bytes is refused and 32 is accepted, so 32 is the shortest usable key file.
    const std::string exact = WriteFile("exact", std::string(32, 'x'));
    EXPECT_NO_THROW(CheckKeyFile(exact));
    // The whole file counts, read in blocks: a change past the first block is another key.
    const std::string large = WriteFile("large", std::string(200'000, 'a'));
    const std::string changed = WriteFile("changed", std::string(199'999, 'a') + "b");
    // The two files differ only in their last byte, and the keys still differ.
    EXPECT_FALSE(KeyFileWrapKey(large, salt) == KeyFileWrapKey(changed, salt));
    std::string whole(200'000, 'a');
    SecretBytes direct(kKeyLength);
    // The expected key is the generic hash of the whole 200,000-byte content, with the salt as the
    // third argument, written to kKeyLength bytes.
    crypto::sodium::GenericHash(std::span(direct.data(), direct.size()), Bytes8(whole), salt);
    EXPECT_TRUE(KeyFileWrapKey(large, salt) == direct);
}

// Under kFirstVersion only the exact bytes that were typed open the slot; under kSlotVersion the
// composed and decomposed forms both open it.
TEST(KeySlotPasswords, ComposedAndDecomposedFormsOpenTheSlotVersionOnly)
{
    const std::string composed = "\xE3\x81\x8C";                // が
    const std::string decomposed = "\xE3\x81\x8B\xE3\x82\x99";  // か + combining voiced mark
    const auto salt = RandomSalt();
    const SecretBytes dataKey = RandomKey();
    for (const uint8_t version : {kFirstVersion, kSlotVersion}) {
        // The slot key is made from the bytes this version derives from the composed form.
        const auto typed = PasswordBytesFor(version, composed);
        ASSERT_TRUE(typed);
        std::vector<NewWrap> wraps;
        wraps.push_back({WrapKind::kPassword, PasswordWrapKey(Bytes8(typed->view()), salt, kCheapCost)});
        const Header header = DecodeHeader(MakeHeader(kCheapCost, salt, "", wraps, dataKey.View(), version).bytes);
        for (const std::string& form : {composed, decomposed}) {
            ContainerKeys keys;
            keys.passwordUtf8 = form;
            // Only the old version refuses the decomposed form.
            const bool expected = version == kSlotVersion || form == composed;
            EXPECT_EQ(UnlockWith(header, keys).has_value(), expected) << int(version) << " " << form.size();
        }
    }
    // PasswordBytesFor returns nothing for a string it cannot turn into bytes.
    EXPECT_FALSE(PasswordBytesFor(kSlotVersion, "\xFF"));
}

TEST(KeySlotKeys, AgeEncodingRoundTripsAndRefusesWhatIsNotAKey)
{
    const x25519::KeyPair pair = x25519::GenerateKeyPair();
    const std::string recipient = EncodeRecipient(pair.publicKey);
    EXPECT_TRUE(recipient.starts_with("age1"));
    // A recipient encodes to a 62-character string that begins with "age1".
    EXPECT_EQ(recipient.size(), 62u);
    EXPECT_EQ(ParseRecipient(recipient), pair.publicKey);
    const std::string identity = EncodeIdentity(pair.secretKey.View());
    EXPECT_TRUE(identity.starts_with("AGE-SECRET-KEY-1"));
    ASSERT_TRUE(ParseIdentity(identity));
    EXPECT_TRUE(*ParseIdentity(identity) == pair.secretKey);

    std::string flipped = recipient;
    // Toggling between 'q' and 'p' always changes a data character, so the checksum no longer
    // matches.
    flipped[10] = flipped[10] == 'q' ? 'p' : 'q';
    std::string upper = recipient;
    // The whole recipient in upper case is listed among the strings that must be refused.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string notRecipients[] = {
        "",
        "age1",
        flipped,
        upper,
        identity,
        recipient.substr(0, 61),
        crypto::bech32::Encode("age", std::vector<uint8_t>(51, 0)),  // 31 bytes
        crypto::bech32::Encode("agf", *crypto::bech32::ConvertBits(pair.publicKey, 8, 5, true)),
    };
    for (const std::string& text : notRecipients) EXPECT_FALSE(ParseRecipient(text)) << text;
    EXPECT_FALSE(ParseIdentity(recipient));

    // Comment lines, a blank line and a CRLF line end are all accepted; the file yields exactly
    // one identity.
    const auto file = ParseIdentityFile("# created: today\n# public key: " + recipient + "\n\n" + identity + "\r\n");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 1u);
    // A file with no key at all is refused.
    EXPECT_FALSE(ParseIdentityFile("# nothing\n"));
    // A single line that is neither a comment nor a key makes the whole file fail.
    EXPECT_FALSE(ParseIdentityFile(identity + "\nnot a key\n"));
}

TEST(KeySlotKeys, RecoveryKeyTextRoundTripsAndNamesTheGroupOfATypo)
{
    for (int round = 0; round < 20; ++round) {
        const SecretBytes key = NewRecoveryKey();
        const auto text = RecoveryKeyText(key.View());
        // Each group is six digits plus a dash, and the last group has no dash, hence
        // kRecoveryGroups * 7 - 1 characters.
        ASSERT_EQ(text.size(), kRecoveryGroups * 7 - 1);
        const RecoveryKeyParse parsed = ParseRecoveryKey(text.view());
        ASSERT_TRUE(parsed.key);
        EXPECT_TRUE(*parsed.key == key);
        // Spaces and line ends instead of dashes serve as well.
        std::string spaced(text.view());
        for (char& c : spaced)
            if (c == '-') c = ' ';
        // Index 48 (6 * 7 + 6) is the separator after the seventh group, since that group spans
        // indices 42 to 47.
        spaced[6 * 7 + 6] = '\n';
        EXPECT_TRUE(ParseRecoveryKey(spaced).key);
        // Every digit mistyped as any other is caught in its own group.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.view()[i] == '-') continue;
            for (char digit = '0'; digit <= '9'; ++digit) {
                if (digit == text.view()[i]) continue;
                std::string typo(text.view());
                typo[i] = digit;
                const RecoveryKeyParse bad = ParseRecoveryKey(typo);
                EXPECT_FALSE(bad.key);
                EXPECT_EQ(bad.badGroup, i / 7 + 1);
            }
        }
    }
    // badGroup is 0 when the fault is not in one particular group.
    EXPECT_EQ(ParseRecoveryKey("123456").badGroup, 0u);  // too few groups
    EXPECT_FALSE(ParseRecoveryKey("").key);
}

// Slots as a hostile writer would make them; the checksum is always fixed up.
class HostileSlots : public testing::Test {
protected:
    // The user-key slot comes first and the recipient slot second. The image holds one three-byte
    // file, so ReadAll has a body to decrypt.
    void SetUp() override
    {
        std::vector<NewWrap> wraps;
        wraps.push_back({WrapKind::kKey, KeyWrapKey(userKey.View(), salt)});
        wraps.push_back(RecipientWrap(identity.publicKey, salt));
        header = MakeHeader(kCheapCost, salt, "", wraps, dataKey.View());
        ContainerItem file;
        file.entry.name = "f";
        file.content = {1, 2, 3};
        image = WriteContainerImage(header, dataKey.View(), {file});
    }

    // The image with its header replaced by these slots.
    Bytes WithSlots(const std::vector<Bytes>& slots) const
    {
        // Copies the fixed part unchanged, then a single count byte, so at most 255 slots fit.
        Bytes made(header.bytes.begin(), header.bytes.begin() + static_cast<ptrdiff_t>(kHeaderFixedLength));
        made.push_back(static_cast<uint8_t>(slots.size()));
        for (const Bytes& slot : slots) made.insert(made.end(), slot.begin(), slot.end());
        made.resize(made.size() + kChecksumLength);
        const uint32_t length = static_cast<uint32_t>(made.size());
        // Writes the total header length, checksum included, as four little-endian bytes starting
        // at offset 9.
        for (size_t i = 0; i < 4; ++i) made[9 + i] = static_cast<uint8_t>(length >> (8 * i));
        std::array<uint8_t, kChecksumLength> digest{};
        // The checksum covers everything before it, so the rebuilt header passes that check and
        // only the slot contents are wrong.
        crypto::sodium::GenericHash(digest, std::span(made).first(made.size() - kChecksumLength));
        std::copy(digest.begin(), digest.end(), made.end() - kChecksumLength);
        // Appends the original body, which was written with the original header, so a header that
        // still unwraps shows its change when the body is read.
        made.insert(made.end(), image.begin() + static_cast<ptrdiff_t>(header.Length()), image.end());
        return made;
    }
    // Slot i as stored.
    Bytes Slot(size_t i) const
    {
        // Each stored slot is kSlotFrameLength bytes of frame, then a body whose length is bytes 1
        // and 2 of the frame, little-endian. For example, 0x2C then 0 gives a 44-byte body.
        size_t offset = kHeaderFixedLength + 1;
        for (size_t k = 0; k < i; ++k)
            offset += kSlotFrameLength + header.bytes[offset + 1] + 256u * header.bytes[offset + 2];
        const size_t length = kSlotFrameLength + header.bytes[offset + 1] + 256u * header.bytes[offset + 2];
        return Bytes(header.bytes.begin() + static_cast<ptrdiff_t>(offset),
                     header.bytes.begin() + static_cast<ptrdiff_t>(offset + length));
    }
    // Opening and then reading the first file both must succeed; tampering that still unwraps the
    // key only shows at the read.
    void ReadAll(const Bytes& bytes, const ContainerKeys& keys) const
    {
        const OpenedContainer opened = OpenContainerImage(bytes, keys);
        ReadStoredFile(bytes, opened, 0);
    }
    ContainerKeys UserKey() const
    {
        ContainerKeys keys;
        keys.userKeys.push_back(userKey.Clone());
        return keys;
    }
    ContainerKeys Identity() const
    {
        ContainerKeys keys;
        keys.identities.push_back(identity.secretKey.Clone());
        return keys;
    }

    std::array<uint8_t, kSaltLength> salt = RandomSalt();
    SecretBytes dataKey = RandomKey();
    SecretBytes userKey = RandomKey();
    x25519::KeyPair identity = x25519::GenerateKeyPair();
    Header header;
    Bytes image;
};

TEST_F(HostileSlots, LyingLengthsUnknownKindsAndMovedSlotsGetTheirOwnError)
{
    // Both keys open the untouched image and the image rebuilt from its own slots, so WithSlots
    // alone causes no error.
    ASSERT_NO_THROW(ReadAll(image, UserKey()));
    ASSERT_NO_THROW(ReadAll(WithSlots({Slot(0), Slot(1)}), Identity()));
    // Changes the declared body length by `by` and pads with zeros or trims to match. The frame
    // stays consistent, but the body's size is wrong for its kind.
    const auto lengthened = [&](Bytes slot, int by) {
        const int length = slot[1] + 256 * slot[2] + by;
        slot[1] = static_cast<uint8_t>(length);
        slot[2] = static_cast<uint8_t>(length >> 8);
        if (by > 0) slot.insert(slot.end(), static_cast<size_t>(by), 0);
        else slot.resize(slot.size() - static_cast<size_t>(-by));
        return slot;
    };
    // A slot of a kind this code does not know, with a 5-byte body.
    Bytes unknown = {0x7E, 5, 0, 1, 2, 3, 4, 5};
    Bytes recipientEdited = Slot(1);
    // Flips one bit in body byte 40.
    recipientEdited[kSlotFrameLength + 40] ^= 1;  // inside the ephemeral key
    // A recipient slot for the same identity, made for another container (another salt).
    std::vector<NewWrap> foreignWraps;
    foreignWraps.push_back(RecipientWrap(identity.publicKey, RandomSalt()));
    // Only the recipient wrap uses a new salt; the foreign slot's bytes lie between the count byte
    // and the checksum.
    const Header foreign = MakeHeader(kCheapCost, salt, "", foreignWraps, RandomKey().View());
    const Bytes foreignSlot(foreign.bytes.begin() + static_cast<ptrdiff_t>(kHeaderFixedLength + 1),
                            foreign.bytes.end() - static_cast<ptrdiff_t>(kChecksumLength));
    Bytes oversized = {0x7E, 0x01, 0x04};  // 1025 bytes
    oversized.resize(3 + 1025);

    struct Case {
        const char* what;
        Bytes bytes;
        bool byIdentity;
        std::optional<Problem> expected;  // nullopt: opens
    };
    // Broken frames give kDamaged. An unknown kind is passed over, so the user key still unwraps,
    // but the body fails authentication because the header bytes changed. A header with no usable
    // slot, or an edited recipient slot, gives kNoKeyOpens.
    const Case cases[] = {
        {"a known kind a byte longer", WithSlots({lengthened(Slot(0), 1), Slot(1)}), false, Problem::kDamaged},
        {"a known kind a byte shorter", WithSlots({lengthened(Slot(0), -1), Slot(1)}), false, Problem::kDamaged},
        {"a recipient a byte shorter", WithSlots({Slot(0), lengthened(Slot(1), -1)}), false, Problem::kDamaged},
        {"a length past the header", WithSlots({lengthened(Slot(1), 0), Bytes{2, 0xFF, 0}}), false, Problem::kDamaged},
        {"a body beyond any kind", WithSlots({Slot(0), oversized}), false, Problem::kDamaged},
        {"kind zero", WithSlots({Slot(0), Bytes{0, 0, 0}}), false, Problem::kDamaged},
        {"a newer kind is passed over", WithSlots({unknown, Slot(0), Slot(1)}), false, Problem::kAuthenticationFailed},
        {"only newer kinds", WithSlots({unknown}), false, Problem::kNoKeyOpens},
        {"slots reordered", WithSlots({Slot(1), Slot(0)}), false, Problem::kAuthenticationFailed},
        {"slot dropped", WithSlots({Slot(0)}), false, Problem::kAuthenticationFailed},
        {"the recipient's public part edited", WithSlots({Slot(0), recipientEdited}), true, Problem::kNoKeyOpens},
        {"a recipient slot from another container", WithSlots({Slot(0), foreignSlot}), true, Problem::kNoKeyOpens},
        {"the header as written", WithSlots({Slot(0), Slot(1)}), true, std::nullopt},
    };
    for (const Case& c : cases) {
        const ContainerKeys keys = c.byIdentity ? Identity() : UserKey();
        // No expected problem means the image must open and its file must read.
        if (!c.expected) {
            EXPECT_NO_THROW(ReadAll(c.bytes, keys)) << c.what;
            continue;
        }
        EXPECT_EQ(ProblemOf([&] { ReadAll(c.bytes, keys); }), *c.expected) << c.what;
    }
}

TEST_F(HostileSlots, SmallOrderEphemeralKeysAreRefusedNotUsed)
{
    const x25519::PublicKey smallOrder[] = {
        {},   // zero
        {1},  // one
        {0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // p - 1
    };
    for (const x25519::PublicKey& point : smallOrder) {
        Bytes slot = Slot(1);
        // Overwrites 32 bytes starting at body offset 32, the bytes the earlier edit called the
        // ephemeral key.
        std::copy(point.begin(), point.end(), slot.begin() + static_cast<ptrdiff_t>(kSlotFrameLength + 32));
        const Bytes bytes = WithSlots({Slot(0), slot});
        // The identity's slot throws RefusedEphemeralKey instead of deriving a key from the point.
        EXPECT_THROW(OpenContainerImage(bytes, Identity()), RefusedEphemeralKey);
        // Another way in still opens it, and then the edit shows.
        EXPECT_EQ(ProblemOf([&] { ReadAll(bytes, UserKey()); }), Problem::kAuthenticationFailed);
    }
}

}  // namespace
}  // namespace qxv::engine_v3
