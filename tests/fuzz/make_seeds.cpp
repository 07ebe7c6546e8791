// Writes the seed corpora: real containers made by the engine with a fixed
// data key, their decrypted directories, and their data areas in the form
// the decryption harness takes. Usage: qxv_fuzz_make_seeds <corpus folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container/file_w.h"
#include "engine_v1/container_format.h"
#include "engine_v1/library.h"
#include "engine_v2/container_format.h"
#include "engine_v2/library.h"
#include "engine_v3/key_slots.h"
#include "engine_v3/library.h"
#include "fuzz_container.h"
#include "fuzz_legacy.h"
#include "fuzz_support.h"
#include "fuzz_v3.h"
#include "fuzz_v3_container.h"

namespace {

namespace fs = std::filesystem;
using namespace QVTRLibV2;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::CipherParameters;

// Prints the message on standard error and ends the process with status 1. Nothing after it runs,
// so the scratch folder is left behind when a step fails.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
    std::exit(1);
}

// Writes size bytes to path. The text form repeats the 42-character line and cuts it at size; the
// noisy form takes the top byte of a linear congruential sequence. The sequence is seeded from
// size alone, so a file's bytes are the same on every run. Size 0 still creates an empty file.
void WriteText(const fs::path& path, size_t size, bool noisy)
{
    std::string text;
    uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // i % 42 walks the 42 characters of the line, newline included, and never reaches the
        // literal's terminating zero.
        text += noisy ? static_cast<char>(state >> 24) : "a quick brown fox jumps over the lazy dog\n"[i % 42];
    }
    std::ofstream(path, std::ios::binary) << text;
}

// Spells each byte as two lowercase hex digits, high nibble first, so the bytes 0x3a 0x07 give
// u"3a07". An empty input gives an empty string.
std::u16string Hex(const Bytes& bytes)
{
    std::u16string text;
    for (uint8_t b : bytes) {
        text += u"0123456789abcdef"[b >> 4];
        text += u"0123456789abcdef"[b & 15];
    }
    return text;
}

// Builds the cipher switches of an encryption job. cipherId 2 picks AES, 4 picks BLOWFISH and any
// other id falls to CAMELLIA, followed by the key and block lengths in decimal. For keyLength 256
// and blockLength 128 the result is u"-etAES -ekl256 -ebl128".
std::u16string CipherOption(const CipherParameters& p)
{
    const char16_t* name = p.cipherId == 2 ? u"AES" : p.cipherId == 4 ? u"BLOWFISH" : u"CAMELLIA";
    const auto number = [](uint32_t n) {
        std::u16string text;
        for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
        return text;
    };
    return u"-et" + std::u16string(name) + u" -ekl" + number(p.keyLength) + u" -ebl" + number(p.blockLength);
}

// One encryption job of the main loop: which fuzz cipher to use, whether -ecomp is added, raw
// switches spliced in after the password, and inputs relative to the scratch src folder.
struct Config {
    size_t cipher;  // index into kFuzzCiphers
    bool compressed;
    std::u16string extra;  // comment, user key
    std::vector<fs::path> inputs;
};

// Appends the low 32 bits of value, least significant byte first. Higher bits are dropped, so
// 0x100000005 is written as 05 00 00 00.
void AppendLe32(Bytes& out, uint64_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Legacy containers of the tree, whole (flag 1, 3) and as the harness's
// directory length and plain data area (flag 0, 2).
void WriteLegacySeeds(const fs::path& corpus, const fs::path& work)
{
    namespace v1 = QVTRLibV1;
    namespace legacy = qxv::fuzz::legacy;
    const fs::path folder = corpus / "fuzz_legacy_reader";
    fs::create_directories(folder);
    // Each inner list holds the inputs of one legacy job, relative to the legacy-src folder; seed
    // n is written from inputs[n].
    const std::vector<std::vector<std::string>> inputs = {
        {"d"}, {"d/a.txt", "d/noise.bin"}, {"d/sub"}, {"d/empty.txt"}};
    const Bytes key = legacy::FixedDataKey();
    // The engine gets the same fixed key the seeds are later decrypted with, so the data key of
    // every legacy container written here is known.
    v1::JobService service(v1::kIdentity, std::make_unique<v1::Engine>(qxv::crypto::SecretBytes(key)));
    for (size_t n = 0; n < inputs.size(); ++n) {
        const fs::path container = work / ("legacy" + std::to_string(n) + ".lock");
        std::string job = "a -p\"pw\" -c\"note\" \"" + container.string() + "\"";
        for (const std::string& input : inputs[n]) job += " \"" + (work / "legacy-src" / input).string() + "\"";
        if (service.Execute(0, job) != 0) Fail("legacy encryption failed for seed " + std::to_string(n));
        const Bytes bytes = qxv::fuzz::ReadFile(container);
        // The whole container is written twice, behind flag byte 1 and behind flag byte 3, as
        // files named whole<n>-<flag>.
        for (const uint8_t flag : {uint8_t{1}, uint8_t{3}}) {
            Bytes seed{flag};
            seed.insert(seed.end(), bytes.begin(), bytes.end());
            qxv::fuzz::WriteFile(folder / ("whole" + std::to_string(n) + "-" + std::to_string(flag)), seed.data(),
                                 seed.size());
        }

        CFileW file(container.u16string(), CFileW::modeRead);
        const auto records = v1::ReadTopLevelRecords(file);
        // The last data record's payload, decrypted with the known key, gives where the data area
        // starts and the directory's unpadded length.
        const v1::DataRecordPlain plain = v1::DecryptDataRecord(v1::LastRecord(records, v1::TAG_DATA)->payload, key);
        // area holds every byte from the data area offset to the end of the file. A position
        // inside the container becomes an area index once that offset is subtracted.
        Bytes area(bytes.begin() + static_cast<std::ptrdiff_t>(plain.dataAreaOffset), bytes.end());
        const uint64_t paddedDirectory = v1::PaddedLength(plain.directoryLength);
        qxv::crypto::UCryptor cryptor;
        v1::MakeStreamCryptor(cryptor, key, 0);
        // The directory fills the first paddedDirectory bytes of area and is decrypted in place
        // with the stream cryptor made for id 0.
        cryptor.Decrypt(area.data(), area.data(), paddedDirectory, true);
        v1::DirectoryParser parser(plain.directoryLength);
        Bytes directory;
        const uint64_t newOffset = legacy::DataAreaOffset();
        for (v1::DirectoryEntry entry : parser.Feed(std::span(area).first(paddedDirectory))) {
            // Folders and files at position 0 are re-encoded unchanged. Any other file's padded
            // data is decrypted in place with a cryptor keyed by the entry id. Its position is
            // then rebased onto the harness's area: with a data area offset of 1000 and a position
            // of 1200, the data sits at area index 200, and the new position is 200 plus
            // DataAreaOffset().
            if (!entry.isFolder && entry.dataPosition != 0) {
                const uint64_t at = entry.dataPosition - plain.dataAreaOffset;
                v1::MakeStreamCryptor(cryptor, key, entry.id);
                cryptor.Decrypt(area.data() + at, area.data() + at, v1::PaddedLength(entry.Size()), true);
                entry.dataPosition = at + newOffset;
            }
            entry.AppendEncoded(directory);
        }
        // The re-encoded directory overwrites the decrypted one at the front of area, and the
        // seed's length field repeats plain.directoryLength. Any change in length would therefore
        // misplace every byte behind it.
        if (directory.size() != plain.directoryLength) Fail("re-encoded legacy directory changed length");
        std::copy(directory.begin(), directory.end(), area.begin());
        // Each plain seed is flag 0 or 2, then the directory length as four little-endian bytes,
        // then the area with its directory and file data decrypted.
        for (const uint8_t flag : {uint8_t{0}, uint8_t{2}}) {
            Bytes seed{flag};
            AppendLe32(seed, plain.directoryLength);
            seed.insert(seed.end(), area.begin(), area.end());
            qxv::fuzz::WriteFile(folder / ("plain" + std::to_string(n) + "-" + std::to_string(flag)), seed.data(),
                                 seed.size());
        }
    }
}

// The third format's harnesses: the header and index of real containers in
// the split form the index harness takes, and each change the data harness makes.
void WriteV3Seeds(const fs::path& corpus)
{
    namespace v3 = qxv::fuzz::v3;
    // The harness lays the index out under a first-version header, without records.
    const v3::Header header = v3::SoundHeader(v3::kFirstVersion);
    const qxv::crypto::SecretBytes key = v3::DataKey();
    // There are three trees. The first is a folder holding a Unicode-named file and an empty file.
    // The second is a single file of kChunkLength + 5 bytes. trees[2] stays empty, which gives a
    // container with no entries.
    std::vector<std::vector<v3::ContainerItem>> trees(3);
    trees[0].push_back({v3::IndexEntry{.folder = true, .name = "d", .mode = 0755}, {}});
    trees[0].push_back({v3::IndexEntry{.parent = 1, .name = "ファイル 😀.txt", .mode = 0644}, Bytes(300, 'a')});
    trees[0].push_back({v3::IndexEntry{.parent = 1, .name = "empty", .mode = 0600}, {}});
    trees[1].push_back({v3::IndexEntry{.name = "big", .mode = 0644}, Bytes(v3::kChunkLength + 5, 'b')});
    for (size_t n = 0; n < trees.size(); ++n) {
        // Each tree is written as a real container image and opened again with v3::Keys(). Its
        // index is then re-encoded from the entries the reader returned.
        const Bytes image = v3::WriteContainerImage(header, key.View(), trees[n]);
        const v3::OpenedContainer opened = v3::OpenContainerImage(image, v3::Keys());
        const Bytes index = v3::EncodeIndex(opened.entries);
        uint64_t dataLength = 0;
        // Only files add data: each adds the sealed length of its stream, and folders add nothing.
        for (const auto& entry : opened.entries)
            if (!entry.folder) dataLength += v3::SealedLength(entry.streamLength);
        Bytes input;
        // The index seed is laid out as data length, header length, the header's bytes and then
        // the index bytes, with both lengths written by PutU16.
        v3::PutU16(input, static_cast<size_t>(dataLength));
        v3::PutU16(input, header.Length());
        input.insert(input.end(), header.bytes.begin(), header.bytes.end());
        input.insert(input.end(), index.begin(), index.end());
        qxv::fuzz::WriteFile(corpus / "fuzz_v3_header_index" / ("seed" + std::to_string(n)), input.data(),
                             input.size());
    }
    // A header holding one slot of every kind, the recipient's for the harness's identity.
    {
        std::array<uint8_t, v3::kSaltLength> salt{};
        // Every salt byte is 9, and each wrap below uses the same UserKey.
        salt.fill(9);
        const auto wrapKey = [] { return v3::UserKey(); };
        std::vector<v3::NewWrap> wraps;
        // Five wraps, one per listed kind, plus the recipient wrap added below, make six slots in
        // the header.
        for (const auto kind : {v3::WrapKind::kPassword, v3::WrapKind::kKey, v3::WrapKind::kKeyFile,
                                v3::WrapKind::kPasswordAndKeyFile, v3::WrapKind::kRecoveryKey})
            wraps.push_back({kind, wrapKey()});
        const qxv::crypto::SecretBytes identity = v3::UserKey();
        // The recipient's public key is computed from UserKey, taken as an X25519 private key of
        // kKeyLength bytes.
        const auto recipient = qxv::crypto::x25519::PublicKeyOf(
            std::span<const uint8_t, qxv::crypto::x25519::kKeyLength>(identity.View().data(), identity.size()));
        wraps.push_back(v3::RecipientWrap(recipient, salt));
        const v3::Header all = v3::MakeHeader(v3::kWriterMinimumCost, salt, "", wraps, key.View());
        Bytes input;
        // This seed carries no data, so its data length is 0 and its index is the encoding of an
        // empty entry list.
        v3::PutU16(input, 0);
        v3::PutU16(input, all.Length());
        input.insert(input.end(), all.bytes.begin(), all.bytes.end());
        const Bytes index = v3::EncodeIndex({});
        input.insert(input.end(), index.begin(), index.end());
        qxv::fuzz::WriteFile(corpus / "fuzz_v3_header_index" / "every-kind", input.data(), input.size());
    }
    // Seven data-harness seeds, for operations 0 to 6. Each has the same length field, a second
    // number of 65600 plus the operation (65603 for operation 3), and the fox line without its
    // newline as content.
    for (uint8_t operation = 0; operation < 7; ++operation) {
        Bytes input = {operation};
        // The length is shifted left four bits before AppendLe32, which keeps only its low 32
        // bits.
        AppendLe32(input, (3 * v3::kChunkLength + 77) << 4);
        AppendLe32(input, 65600u + operation);
        for (char c : std::string("a quick brown fox jumps over the lazy dog"))
            input.push_back(static_cast<uint8_t>(c));
        qxv::fuzz::WriteFile(corpus / "fuzz_v3_data" / ("seed" + std::to_string(operation)), input.data(),
                             input.size());
    }
}

// One entry in the form the third-format decryption harness reads.
void PutEntry(Bytes& out, uint8_t kind, uint8_t parent, const std::string& name, uint16_t mode, uint8_t repeats,
              const std::string& content)
{
    // Each entry is laid out as kind, parent and name length (one byte each), the UTF-8 name, mode
    // via PutU16, a repeat byte, the content length via PutU16, the content, and a closing zero
    // byte. The name length is cast to one byte, so a name must be at most 255 bytes long.
    out.insert(out.end(), {kind, parent, static_cast<uint8_t>(name.size())});
    out.insert(out.end(), name.begin(), name.end());
    qxv::fuzz::v3::PutU16(out, mode);
    out.push_back(repeats);
    qxv::fuzz::v3::PutU16(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    out.push_back(0);  // the size as it is
}

// The third format's decryption harness: one tree built by the harness under
// each operation, and whole containers the engine wrote (stored, deflated).
void WriteV3DecryptionSeeds(const fs::path& corpus, const fs::path& work)
{
    namespace v3 = qxv::fuzz::v3;
    const fs::path folder = corpus / "fuzz_v3_decryption";
    const std::string text = "a quick brown fox jumps over the lazy dog\n";
    Bytes entries;
    // Parent numbers count entries from 1, with 0 for the top level. "d" is entry 1 and holds the
    // next four, "sub" is entry 5 and holds "two chunks", and ".hidden" sits at the top.
    PutEntry(entries, v3::kFolderBit, 0, "d", 0755, 0, "");
    PutEntry(entries, 0, 1, "ファイル 😀.txt", 0644, 6, text);
    PutEntry(entries, 0, 1, "empty", 0600, 0, "");
    PutEntry(entries, v3::kDeflateBit, 1, "deflated", 0644, 40, text);
    PutEntry(entries, v3::kFolderBit, 1, "sub", 0700, 0, "");
    // The content is 400 'x' bytes and ten digits, 410 bytes in all, with a repeat byte of 200.
    PutEntry(entries, 0, 5, "two chunks", 0400, 200, std::string(400, 'x') + "0123456789");
    PutEntry(entries, 0, 0, ".hidden", 0644, 0, "h");
    // Parameters are looked up by the operation value itself, so there is one slot for each value
    // from 0 up to the last operation before kWholeContainer.
    const uint32_t parameters[] = {0, 1000, 70000, 0x00050102, 0};
    for (uint8_t operation = v3::kSound; operation < v3::kWholeContainer; ++operation) {
        Bytes input{operation};
        AppendLe32(input, parameters[operation]);
        input.insert(input.end(), entries.begin(), entries.end());
        qxv::fuzz::WriteFile(folder / ("built" + std::to_string(operation)), input.data(), input.size());
        // For the kSound input only, the harness's own builder turns the seed into a container
        // image. It is stored as whole-built, behind kWholeContainer and a zero parameter.
        if (operation == v3::kSound) {
            Bytes whole{v3::kWholeContainer, 0, 0, 0, 0};
            const auto image = v3::ContainerOfInput(input.data(), input.size());
            whole.insert(whole.end(), image->begin(), image->end());
            qxv::fuzz::WriteFile(folder / "whole-built", whole.data(), whole.size());
        }
    }

    std::u16string key;
    // The machine key is spelled in lowercase hex the same way Hex does, for the -u switch.
    for (uint8_t b : v3::MachineKey()) {
        key += u"0123456789abcdef"[b >> 4];
        key += u"0123456789abcdef"[b & 15];
    }
    qxv::engine_v3::JobService writer(qxv::engine_v3::kIdentity, std::make_unique<qxv::engine_v3::Engine>());
    // Two containers are written from the same src/d tree, one stored and one with -ecomp. Both
    // use the same path, so the old file is removed before each job.
    for (const std::u16string compression : {u"", u" -ecomp"}) {
        const fs::path container = work / "v3.lock";
        fs::remove(container);
        const std::u16string job = u"a -u" + key + compression + u" \"" + container.u16string() + u"\" \"" +
                                   (work / "src" / "d").u16string() + u"\"";
        if (writer.Execute(0, job) != 0) Fail("third-format encryption failed");
        Bytes whole{v3::kWholeContainer, 0, 0, 0, 0};
        const Bytes bytes = qxv::fuzz::ReadFile(container);
        whole.insert(whole.end(), bytes.begin(), bytes.end());
        // Each whole seed must open under ExpectedOutputOf, or the run stops before writing it.
        if (!v3::ExpectedOutputOf(bytes).opens) Fail("a written third-format container does not open");
        qxv::fuzz::WriteFile(folder / (compression.empty() ? "whole-stored" : "whole-deflated"), whole.data(),
                             whole.size());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the corpus folder, is accepted.
    if (argc != 2) Fail("usage: qxv_fuzz_make_seeds <corpus folder>");
    const fs::path corpus = argv[1];
    // Every source tree and intermediate container lives in this scratch folder. It is removed at
    // the end only when all seeds were written.
    const fs::path work = qxv::fuzz::ScratchFolder("seeds");
    // All seven corpus folders exist before any seed is written.
    for (const char* name : {"fuzz_container_records", "fuzz_directory", "fuzz_decryption", "fuzz_legacy_reader",
                             "fuzz_v3_header_index", "fuzz_v3_data", "fuzz_v3_decryption"})
        fs::create_directories(corpus / name);

    // A small tree: Unicode names, an empty file, a nested folder, text that deflates and noise that does not.
    const fs::path tree = work / "src" / "d";
    // The tree under src/d holds a.txt with 700 bytes of repeated text, 300 noise bytes, an empty
    // file with a Unicode name, a 2500-byte file in a nested Unicode folder, and an empty folder.
    fs::create_directories(tree / u8"sub ü");
    WriteText(tree / "a.txt", 700, false);
    WriteText(tree / "noise.bin", 300, true);
    WriteText(tree / u8"空.txt", 0, false);
    WriteText(tree / u8"sub ü" / "ファイル 😀.txt", 2500, false);
    fs::create_directories(tree / "empty folder");

    const std::u16string userKey = u" -u" + Hex(qxv::fuzz::FixedDataKey(16));
    const std::u16string comment = u" -c\"note ✓ コメント\"";
    // Eight jobs cover cipher indexes 0 to 5, and the last two reuse 1 and 0. They mix
    // compression, comment and user key, and their inputs range from the whole folder to single
    // files, one of them empty.
    const std::vector<Config> configs = {
        {0, false, comment + userKey, {"d"}},
        {1, true, u"", {"d"}},
        {2, false, u"", {"d"}},
        {3, true, comment, {"d"}},
        {4, false, userKey, {"d/a.txt", "d/noise.bin"}},
        {5, true, u"", {u8"d/sub ü"}},
        {1, false, u"", {u8"d/空.txt"}},
        {0, true, comment, {"d/a.txt"}},
    };

    // The legacy tree: names that have a code page 932 form.
    const fs::path legacyTree = work / "legacy-src" / "d";
    // The legacy tree has plain ASCII file names at the top, and Japanese names one level down and
    // on an empty folder.
    fs::create_directories(legacyTree / "sub");
    WriteText(legacyTree / "a.txt", 16385, false);
    WriteText(legacyTree / "noise.bin", 300, true);
    WriteText(legacyTree / "empty.txt", 0, false);
    WriteText(legacyTree / "sub" / u8"日本語の名前.txt", 2500, false);
    fs::create_directories(legacyTree / u8"空のフォルダ");
    // These writers read the trees made above, so they must run after them. WriteV3DecryptionSeeds
    // uses src/d as well.
    WriteLegacySeeds(corpus, work);
    WriteV3Seeds(corpus);
    WriteV3DecryptionSeeds(corpus, work);

    // This service has no fixed key; it only decrypts the rebuilt containers with the password.
    JobService writer(kIdentity, std::make_unique<Engine>());
    for (size_t n = 0; n < configs.size(); ++n) {
        const Config& config = configs[n];
        // The cipher's key length sets the size of the fixed key, and a fresh service is built for
        // each seed with that key.
        const CipherParameters& parameters = qxv::fuzz::kFuzzCiphers[config.cipher];
        const Bytes key = qxv::fuzz::FixedDataKey(parameters.keyLength);
        JobService service(kIdentity, std::make_unique<Engine>(qxv::crypto::SecretBytes(key)));
        const fs::path container = work / ("seed" + std::to_string(n) + ".qxv");
        // The job is: add, the cipher switches, password "pw", the extra switches, optional
        // -ecomp, the container path, then each quoted input under src.
        std::u16string job = u"a " + CipherOption(parameters) + u" -p\"pw\"" + config.extra +
                             (config.compressed ? u" -ecomp" : u"") + u" \"" + container.u16string() + u"\"";
        for (const fs::path& input : config.inputs) job += u" \"" + (work / "src" / input).u16string() + u"\"";
        if (service.Execute(0, job) != 0) Fail("encryption failed for seed " + std::to_string(n));
        const Bytes bytes = qxv::fuzz::ReadFile(container);
        const std::string name = "seed" + std::to_string(n);
        qxv::fuzz::WriteFile(corpus / "fuzz_container_records" / name, bytes.data(), bytes.size());

        // Decode with the known key, as the reader would.
        CFileW file(container.u16string(), CFileW::modeRead);
        const ContainerRecords records = ClassifyTopLevelRecords(ReadTopLevelRecords(file));
        const auto plain = DecryptDataRecordBlock(records.dataRecordPayload, key, parameters);
        if (!plain) Fail("data record does not decrypt");
        const uint32_t block = parameters.blockLength;
        Bytes area(bytes.begin() + static_cast<std::ptrdiff_t>(plain->dataAreaOffset), bytes.end());
        // The directory is padded to the cipher's block length and decrypted in place under id 0.
        const uint64_t paddedDirectory = PaddedLength(plain->directoryLength, block);
        qxv::fuzz::CryptRange(key, parameters, 0, area.data(), area.data(), paddedDirectory, false);
        const std::vector<DirectoryEntry> entries =
            ParseDirectory(std::span<const uint8_t>(area.data(), paddedDirectory), plain->directoryLength);

        Bytes directorySeed;
        // The split point, directoryLength / 2, is written as four little-endian bytes and then
        // cut to two. A 600-byte directory gives 300, stored as 2c 01, followed by the plain
        // directory without its padding.
        AppendLe32(directorySeed, plain->directoryLength / 2);  // split in the middle
        directorySeed.resize(2);
        directorySeed.insert(directorySeed.end(), area.begin(),
                             area.begin() + static_cast<std::ptrdiff_t>(plain->directoryLength));
        qxv::fuzz::WriteFile(corpus / "fuzz_directory" / name, directorySeed.data(), directorySeed.size());

        // The data area moved to where the harness's records end, its directory re-encoded to match.
        const uint8_t flag = qxv::fuzz::FlagOf(config.cipher, config.compressed);
        const uint64_t newOffset = qxv::fuzz::DataAreaOffset(flag);
        Bytes directory;
        for (DirectoryEntry entry : entries) {
            // Entries with a stored length above zero have their data decrypted in place at their
            // offset within area, keyed by the entry id. Every file's offset is then rebased: an
            // offset of 5000 in a data area starting at 4096 becomes 904 plus newOffset.
            const uint64_t stored = qxv::fuzz::StoredLength(entry, config.compressed, block);
            if (stored > 0) {
                const uint64_t start = entry.dataOffset - plain->dataAreaOffset;
                qxv::fuzz::CryptRange(key, parameters, entry.id, area.data() + start, area.data() + start, stored,
                                      false);
            }
            if (!entry.IsFolder()) entry.dataOffset = entry.dataOffset - plain->dataAreaOffset + newOffset;
            entry.AppendEncoded(directory, config.compressed);
        }
        // This is the same length check as for the legacy seeds: the new directory replaces the
        // old bytes in place, and its length is repeated in the seed.
        if (directory.size() != plain->directoryLength) Fail("re-encoded directory changed length");
        std::copy(directory.begin(), directory.end(), area.begin());
        // The decryption seed is the flag byte, the directory length as four little-endian bytes,
        // and the plain area.
        Bytes decryptionSeed{flag};
        AppendLe32(decryptionSeed, plain->directoryLength);
        decryptionSeed.insert(decryptionSeed.end(), area.begin(), area.end());
        qxv::fuzz::WriteFile(corpus / "fuzz_decryption" / name, decryptionSeed.data(), decryptionSeed.size());

        // The harness's container must decrypt, or the seed explores nothing.
        const qxv::fuzz::BuiltContainer built = qxv::fuzz::BuildContainer(decryptionSeed.data(), decryptionSeed.size());
        // The harness's image goes to rebuilt.qxv, which is reused for every seed, and is
        // extracted into out<n> with password "pw".
        const fs::path rebuilt = work / "rebuilt.qxv";
        const fs::path output = work / ("out" + std::to_string(n));
        qxv::fuzz::WriteFile(rebuilt, built.bytes.data(), built.bytes.size());
        fs::create_directories(output);
        if (writer.Execute(
                0, u"e -p\"pw\" -edir\"" + output.u16string() + u"\" -ao1 -edo1 \"" + rebuilt.u16string() + u"\"") != 0)
            Fail("rebuilt seed " + std::to_string(n) + " does not decrypt");
    }
    // This is reached only when every seed passed its checks; the scratch tree is removed before
    // the success message.
    qxv::fuzz::RemoveTree(work);
    std::printf("seeds written to %s\n", corpus.c_str());
    return 0;
}
