#include "app/job_builders.h"

#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "jobservice/job_string.h"

namespace qxv::app {
namespace {

template <typename String>
constexpr bool kWide = std::is_same_v<String, std::u16string>;

template <typename String>
void AppendAscii(String& out, std::string_view text)
{
    for (char c : text) out.push_back(static_cast<typename String::value_type>(c));
}

// Every quoted value has its quotes doubled, paths included: Linux names may
// hold a quote (even one before a blank), and the parser undoes the doubling
// in every token.
template <typename String>
void AppendQuoted(String& out, const String& text)
{
    AppendAscii(out, "\"");
    out += jobservice::DoubleJobStringQuotes(text);
    AppendAscii(out, "\"");
}

std::string_view CipherName(int32_t cipherId)
{
    switch (cipherId) {
    case 2: return "AES";
    case 4: return "BLOWFISH";
    case 6: return "CAMELLIA";
    }
    throw std::invalid_argument("BuildEncryptJob: unknown cipher id " + std::to_string(cipherId));
}

}  // namespace

template <typename String>
String BuildEncryptJob(const String& containerPath, const std::vector<String>& inputs, const String& password,
                       const String& comment, const EncryptJobParameters& parameters)
{
    String job;
    AppendAscii(job, "a -et");
    AppendAscii(job, CipherName(parameters.cipherId));
    AppendAscii(job, " -ekl" + std::to_string(parameters.keyLength));
    AppendAscii(job, " -ebl" + std::to_string(parameters.blockLength));
    if (kWide<String> && parameters.compress) AppendAscii(job, " -eComp");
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
    AppendAscii(job, " ");
    AppendQuoted(job, containerPath);
    for (const String& input : inputs) {
        AppendAscii(job, " ");
        AppendQuoted(job, input);
    }
    return job;
}

template <typename String>
String BuildDecryptJob(const String& containerPath, const String& password, const String& outputFolder,
                       bool superscriptionConfirm, bool newUpDataFileConfirm, bool autoCreateFolder,
                       bool doubleCreateFolder)
{
    String job;
    AppendAscii(job, "e");
    // The narrow form always names a password, even an empty one.
    if (!kWide<String> || !password.empty()) {
        AppendAscii(job, " -p");
        AppendQuoted(job, password);
    }
    AppendAscii(job, " -edir");
    AppendQuoted(job, outputFolder);
    AppendAscii(job, !superscriptionConfirm ? " -ao1" : newUpDataFileConfirm ? " -ao2" : " -ao0");
    AppendAscii(job, !autoCreateFolder ? " -edo0" : doubleCreateFolder ? " -edo2" : " -edo1");
    AppendAscii(job, " ");
    AppendQuoted(job, containerPath);
    return job;
}

template std::string BuildEncryptJob<std::string>(const std::string&, const std::vector<std::string>&,
                                                  const std::string&, const std::string&, const EncryptJobParameters&);
template std::u16string BuildEncryptJob<std::u16string>(const std::u16string&, const std::vector<std::u16string>&,
                                                        const std::u16string&, const std::u16string&,
                                                        const EncryptJobParameters&);
template std::string BuildDecryptJob<std::string>(const std::string&, const std::string&, const std::string&, bool,
                                                  bool, bool, bool);
template std::u16string BuildDecryptJob<std::u16string>(const std::u16string&, const std::u16string&,
                                                        const std::u16string&, bool, bool, bool, bool);

}  // namespace qxv::app
