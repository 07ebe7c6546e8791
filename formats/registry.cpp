#include "formats/registry.h"

#include <type_traits>

#include "container/text_width.h"
#include "engine_v1/container_format.h"
#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "engine_v3/library.h"

namespace qxv::formats {
namespace {

// The Windows program's new-password dialog stops there, so none of its
// containers has a longer password, and ours keep to the same.
constexpr uint32_t kWindowsPasswordMaxLength = 63;

bool LegacyAdmitsCipher(const crypto::CipherParameters& parameters)
{
    return parameters == QVTRLibV1::kCipherParameters;
}

const FormatDescription kCurrent{
    .id = 2,
    .name = "current",
    .libraryName = "QVTRLibV2",
    .ciphers = QVTRLibV2::kAdmittedCiphers,
    .admitsCipher = QVTRLibV2::IsSupportedCipherParameters,
    // AES-256, as the settings entry for this format promises the user.
    .defaultCipher = crypto::CipherParameters{32, 16, crypto::CIPHER_AES, crypto::MODE_CBC},
    .compression = true,
    .userKeys = true,
    .mostCommentBytes = 0,
    .mostKeys = 0,
    .countsApart = false,
    .kdfCost = std::nullopt,
    .windowsPeer = true,
    .newPasswordMaxLength = kWindowsPasswordMaxLength,
    .settingsEntry = u"QX ヴォルティン2形式（AES 256bit）",
    .notForWindows = {},
    .payloads = {DecodeProgressWithWideEntries, DecodeEnd<char16_t>, DecodeOverwrite<char16_t>},
    .calls = CallsOf<QVTRLibV2::Format>(),
};

const FormatDescription kLegacy{
    .id = 1,
    .name = "legacy",
    .libraryName = "QVTRLibV1",
    .ciphers = QVTRLibV1::kAdmittedCiphers,
    .admitsCipher = LegacyAdmitsCipher,
    // The legacy format knows nothing but AES-128.
    .defaultCipher = QVTRLibV1::kCipherParameters,
    .compression = false,
    .userKeys = false,
    .mostCommentBytes = 0,
    .mostKeys = 1,
    .countsApart = true,
    .kdfCost = std::nullopt,
    .windowsPeer = true,
    .newPasswordMaxLength = kWindowsPasswordMaxLength,
    .settingsEntry = u"ブリンドル形式（AES 128bit）",
    .notForWindows = {},
    .payloads = kPayloadsOfWidth<char>,
    .calls = CallsOf<QVTRLibV1::Format>(),
};

bool AdmitsNoTableCipher(const crypto::CipherParameters&) { return false; }

constexpr uint32_t MiB(uint32_t kiB) { return kiB / 1024; }

const FormatDescription kThird{
    .id = 3,
    .name = "modern",
    .libraryName = "QVTRLibV3",
    // XChaCha20-Poly1305, none of the table's block ciphers.
    .ciphers = {},
    .admitsCipher = AdmitsNoTableCipher,
    .defaultCipher = std::nullopt,
    .compression = true,
    .userKeys = true,
    .mostCommentBytes = engine_v3::kMaxCommentLength,
    .mostKeys = engine_v3::kMaxWraps,
    .countsApart = false,
    .kdfCost = KdfCostRange{MiB(engine_v3::kWriterMinimumCost.memoryKiB), MiB(engine_v3::kWriterMaximumCost.memoryKiB),
                            MiB(engine_v3::kDefaultCost.memoryKiB), engine_v3::kWriterMinimumCost.passes,
                            engine_v3::kWriterMaximumCost.passes, engine_v3::kDefaultCost.passes},
    .windowsPeer = false,
    // Argon2id takes any length; the bound only keeps a pasted file out.
    .newPasswordMaxLength = 4096,
    .settingsEntry = u"新形式（Argon2id・XChaCha20-Poly1305）",
    .notForWindows =
        u"新形式の暗号ファイルはWindows版では開けません。Windows版と共有するときは"
        u"QX ヴォルティン2形式を選んでください。",
    .payloads = {DecodeProgressWithWideEntries, DecodeEnd<char16_t>, DecodeOverwrite<char16_t>},
    .calls = CallsOf<engine_v3::Format>(),
};

// The current format first: its answer (1, 2) sends a file on to the others.
const FormatDescription* const kFormats[] = {&kCurrent, &kLegacy, &kThird};

bool IsNotContainer(const jobservice::ResultPair& result)
{
    return result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeNotContainer};
}
bool IsOtherVersion(const jobservice::ResultPair& result)
{
    return result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeOtherVersion};
}
// A format knew the signature but not the version.
bool KnewTheSignature(const jobservice::ResultPair& result)
{
    return IsOtherVersion(result) ||
           result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeNewerVersion};
}

}  // namespace

std::span<const FormatDescription* const> Formats() { return kFormats; }

const FormatDescription* FindFormat(uint32_t id)
{
    for (const FormatDescription* format : kFormats)
        if (format->id == id) return format;
    return nullptr;
}

const FormatDescription* FindFormat(std::string_view name)
{
    for (const FormatDescription* format : kFormats)
        if (format->name == name) return format;
    return nullptr;
}

const FormatDescription& CurrentFormat() { return kCurrent; }
const FormatDescription& LegacyFormat() { return kLegacy; }

const FormatDescription& FormatOfSetting(int32_t encodeVertion)
{
    const FormatDescription* format = encodeVertion > 0 ? FindFormat(static_cast<uint32_t>(encodeVertion)) : nullptr;
    return format != nullptr ? *format : kCurrent;
}

Detection DetectFormat(const std::u16string& path)
{
    // When no format reads the file, the most telling refusal is reported:
    // past "not a container" a format that knew the signature said "another
    // version" or "a newer version", and past that a later format of the same signature may say
    // more (a 932 library: "no 932 form of the name").
    std::optional<Detection> refusal;
    for (const FormatDescription* format : kFormats) {
        Detection answer = format->Visit([&](const auto& calls) {
            using String = TextOf<decltype(calls)>;
            auto& service = calls.service();
            // A path without a 932 form reaches a 932 check as '?': its (1, 3) says so.
            if (calls.checkContainer(service, container::FromUtf16<String>(path)) == 1)
                return Detection{format, {}, {}};
            return Detection{nullptr, service.LastResult(), container::ToUtf16(service.LastErrorText())};
        });
        if (answer.format != nullptr) return answer;
        if (!refusal || (IsNotContainer(refusal->result) && KnewTheSignature(answer.result)) ||
            (IsOtherVersion(refusal->result) && !IsNotContainer(answer.result)))
            refusal = std::move(answer);
        if (!IsNotContainer(refusal->result) && !IsOtherVersion(refusal->result)) break;
    }
    return *refusal;
}

}  // namespace qxv::formats
