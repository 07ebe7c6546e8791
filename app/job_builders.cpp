/*
 * Builds the job command texts that the job service runs: "a" to encrypt and "e" to decrypt, each
 * as one template for code page 932 text (std::string) and UTF-16 text (std::u16string). Option
 * flags are ASCII, widened one byte per code unit, and every value is quoted with its inner quotes
 * doubled. FormatJobParameters turns a format's default cipher into EncryptJobParameters, and
 * BuildEncryptJob turns those into the cipher, compression and KDF flags.
 */
#include "app/job_builders.h"

#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "crypto/cipher_table.h"
#include "jobservice/job_string.h"

namespace qxv::app {
namespace {

template <typename String>
constexpr bool kWide = std::is_same_v<String, std::u16string>;

// Each byte becomes one code unit by a plain cast, so the wide form reads the same only for ASCII
// text, which every flag here is.
template <typename Out>
void AppendAscii(Out& out, std::string_view text)
{
    for (char c : text) out.push_back(static_cast<typename Out::value_type>(c));
}

// Every quoted value has its quotes doubled, paths included: Linux names may
// hold a quote (even one before a blank), and the parser undoes the doubling
// in every token.
template <typename Out>
void AppendQuoted(Out& out, std::basic_string_view<typename Out::value_type> text)
{
    AppendAscii(out, "\"");
    jobservice::AppendDoubledJobStringQuotes(out, text);
    AppendAscii(out, "\"");
}

// An id with no entry in the cipher table throws std::invalid_argument, so no job is built that
// lacks its cipher name.
std::string_view CipherName(int32_t cipherId)
{
    if (const crypto::CipherDescription* cipher = crypto::FindCipher(cipherId)) return cipher->jobName;
    throw std::invalid_argument("BuildEncryptJob: unknown cipher id " + std::to_string(cipherId));
}

}  // namespace

EncryptJobParameters FormatJobParameters(const formats::FormatDescription& format)
{
    // A format without a default cipher keeps the default parameters except namesCipher, so its
    // job carries no -et, -ekl or -ebl flags.
    if (!format.defaultCipher) {
        EncryptJobParameters parameters;
        parameters.namesCipher = false;
        return parameters;
    }
    const crypto::CipherParameters& p = *format.defaultCipher;
    return CipherJobParameters(*crypto::FindCipher(static_cast<int32_t>(p.cipherId)),
                               static_cast<int32_t>(p.keyLength));
}

template <typename String>
JobString<String> BuildEncryptJob(const String& containerPath, const std::vector<String>& inputs,
                                  PasswordView<String> password, const String& comment,
                                  const EncryptJobParameters& parameters)
{
    JobString<String> job;
    AppendAscii(job, "a");
    // For example, a cipher with key length 256 and block length 128 gives "a -et<jobName> -ekl256
    // -ebl128".
    if (parameters.namesCipher) {
        AppendAscii(job, " -et");
        AppendAscii(job, CipherName(parameters.cipherId));
        AppendAscii(job, " -ekl" + std::to_string(parameters.keyLength));
        AppendAscii(job, " -ebl" + std::to_string(parameters.blockLength));
    }
    // Only the wide form can ask for compression; the narrow job never carries -eComp, whatever
    // the parameters say.
    if (kWide<String> && parameters.compress) AppendAscii(job, " -eComp");
    // A zero KDF memory or pass count leaves its flag out of the job.
    if (parameters.kdfMemoryMiB != 0) AppendAscii(job, " -kdfm" + std::to_string(parameters.kdfMemoryMiB));
    if (parameters.kdfPasses != 0) AppendAscii(job, " -kdfp" + std::to_string(parameters.kdfPasses));
    // A quoted empty value comes back as one quote: the wide form leaves an
    // empty password out (the job then needs a user key), as decryption does.
    if (!kWide<String> || !password.empty()) {
        AppendAscii(job, " -p");
        AppendQuoted(job, password);
    }
    if (!comment.empty()) {
        AppendAscii(job, " -c");
        AppendQuoted(job, comment);
    }
    // The container path follows all options, then each input in the given order, each quoted on
    // its own.
    AppendAscii(job, " ");
    AppendQuoted(job, containerPath);
    for (const String& input : inputs) {
        AppendAscii(job, " ");
        AppendQuoted(job, input);
    }
    return job;
}

template <typename String>
JobString<String> BuildDecryptJob(const String& containerPath, PasswordView<String> password,
                                  const String& outputFolder, bool superscriptionConfirm, bool newUpDataFileConfirm,
                                  bool autoCreateFolder, bool doubleCreateFolder)
{
    JobString<String> job;
    // The job text opens with the command letter and then the options; the container path comes
    // last.
    AppendAscii(job, "e");
    // The narrow form always names a password, even an empty one.
    if (!kWide<String> || !password.empty()) {
        AppendAscii(job, " -p");
        AppendQuoted(job, password);
    }
    AppendAscii(job, " -edir");
    AppendQuoted(job, outputFolder);
    // Without superscriptionConfirm the job gets -ao1; with it, newUpDataFileConfirm chooses -ao2
    // over -ao0.
    AppendAscii(job, !superscriptionConfirm ? " -ao1" : newUpDataFileConfirm ? " -ao2" : " -ao0");
    // Without autoCreateFolder the job gets -edo0; with it, doubleCreateFolder chooses -edo2 over
    // -edo1.
    AppendAscii(job, !autoCreateFolder ? " -edo0" : doubleCreateFolder ? " -edo2" : " -edo1");
    AppendAscii(job, " ");
    AppendQuoted(job, containerPath);
    return job;
}

// Explicit instantiations for the two widths, so that callers of the header's extern templates
// link against these definitions.
template JobString<std::string> BuildEncryptJob<std::string>(const std::string&, const std::vector<std::string>&,
                                                             std::string_view, const std::string&,
                                                             const EncryptJobParameters&);
template JobString<std::u16string> BuildEncryptJob<std::u16string>(const std::u16string&,
                                                                   const std::vector<std::u16string>&,
                                                                   std::u16string_view, const std::u16string&,
                                                                   const EncryptJobParameters&);
template JobString<std::string> BuildDecryptJob<std::string>(const std::string&, std::string_view, const std::string&,
                                                             bool, bool, bool, bool);
template JobString<std::u16string> BuildDecryptJob<std::u16string>(const std::u16string&, std::u16string_view,
                                                                   const std::u16string&, bool, bool, bool, bool);

}  // namespace qxv::app
