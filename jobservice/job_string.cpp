/*
 * Turns a job string (a command letter, options and paths, narrow or UTF-16) into a job request,
 * and writes option text in the same grammar. Tokenise splits the string into secret tokens. Parse
 * takes the first token as A or E, hands each "-" token to ApplyOption, which looks the name up in
 * kOptionNames for the dialect, and takes the other tokens as paths. IsComplete then checks the
 * request as a whole, and ParseJobString keeps the result only if every step succeeded. The
 * quote-doubling helpers and SlotKeyJobOptions write text that Tokenise and ApplyOption read back.
 */
#include "jobservice/job_string.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "crypto/key_wrap.h"
#include "platform/text_encoding.h"

namespace qxv::jobservice {
namespace {

// npos is the largest size_t whatever the character type, so one sentinel serves both widths as
// "not found".
constexpr size_t kNone = std::basic_string_view<char>::npos;

// These two byte ranges open a two-byte character in the narrow form; NextChar, and so every scan
// here, relies on them.
bool IsLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Index of the character after the one at i. In the narrow form a lead byte
// takes the next byte with it, so a trail byte is never seen as a blank or a
// quote. A lead byte at the very end stands alone.
template <typename Char>
size_t NextChar(std::basic_string_view<Char> s, size_t i)
{
    // Only the narrow form has two-byte characters. A UTF-16 unit always advances by one,
    // surrogates included, which does no harm because no surrogate equals a blank or a quote.
    if constexpr (std::is_same_v<Char, char>) {
        if (IsLeadByte(s[i]) && i + 1 < s.size()) return i + 2;
    }
    return i + 1;
}

template <typename Char>
constexpr Char kBlank = Char(' ');
template <typename Char>
constexpr Char kQuote = Char('"');

// s[from] must start a character.
template <typename Char>
bool LastCharIsQuote(std::basic_string_view<Char> s, size_t from)
{
    // The walk goes by whole characters rather than reading s.back(), so a narrow trail byte is
    // never taken as the final character. If from is at or past the end, kNone stays and the
    // result is false.
    size_t last = kNone;
    for (size_t i = from; i < s.size(); i = NextChar(s, i)) last = i;
    return last != kNone && s[last] == kQuote<Char>;
}

// Tokens are secret strings: one of them is the password.
template <typename Char>
using Token = crypto::SecretString<Char>;

// Each "" becomes one quote, and every other character, two-byte ones included, is copied whole.
// Example: "a""b" becomes "a"b", and Parse's StripEnclosingQuotes then leaves a"b.
template <typename Char>
Token<Char> CollapseDoubledQuotes(std::basic_string_view<Char> token)
{
    Token<Char> out;
    for (size_t i = 0; i < token.size();) {
        if (token[i] == kQuote<Char> && i + 1 < token.size() && token[i + 1] == kQuote<Char>) {
            out.push_back(kQuote<Char>);
            i += 2;
            continue;
        }
        const size_t next = NextChar(token, i);
        out += token.substr(i, next - i);
        i = next;
    }
    return out;
}

// Splits at blanks; a token with a quote before its first blank runs on to the
// first quote-blank that is not part of a doubled quote. One forward pass, so
// no input can make this quadratic.
template <typename Char>
bool Tokenise(std::basic_string_view<Char> s, std::vector<Token<Char>>& tokens)
{
    size_t pos = 0;
    while (pos < s.size()) {
        // blank is the first blank at or after pos. quote is the first quote before that blank,
        // and it decides whether this token may hold blanks.
        size_t blank = kNone, quote = kNone;
        for (size_t i = pos; i < s.size(); i = NextChar(s, i)) {
            if (s[i] == kBlank<Char>) {
                blank = i;
                break;
            }
            if (s[i] == kQuote<Char> && quote == kNone) quote = i;
        }

        size_t end, next;
        // With no blank left, the rest of the string is one token, quoted or not.
        if (blank == kNone) {
            end = next = s.size();
        } else if (quote == kNone) {
            end = blank;
            next = blank + 1;
        } else {
            // The scan starts just after the opening quote and looks for a quote followed by a
            // blank. A doubled quote is stepped over as a pair, so "" before a blank does not
            // close the token. Example: in A "my file.txt" x the quote at index 2 opens the token
            // and the quote at 14 is followed by a blank, so the token spans 2..14 and the next
            // one starts at 16.
            size_t i = quote + 1;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == kQuote<Char> && i + 1 < s.size()) {
                    if (s[i + 1] == kQuote<Char>) {
                        i += 2;
                        continue;
                    }
                    if (s[i + 1] == kBlank<Char>) {
                        closed = true;
                        break;
                    }
                }
                i = NextChar(s, i);
            }
            if (closed) {
                end = i + 1;
                next = i + 2;
            } else {
                // With no closing quote-blank, the token may still run to the end, but only if the
                // string ends in a quote. Otherwise the parse fails, as it does for -p"a b.
                if (!LastCharIsQuote(s, quote)) return false;
                end = next = s.size();
            }
        }

        // Runs of blanks give empty spans, which are dropped here. So no token is ever empty, and
        // Parse may read token.front().
        if (end > pos) tokens.push_back(CollapseDoubledQuotes(s.substr(pos, end - pos)));
        pos = next;
    }
    return true;
}

template <typename Char>
Char UpperAscii(Char c)
{
    // Only a..z fold, so any other narrow byte or wide unit is compared unchanged against the
    // upper-case table names.
    return (c >= Char('a') && c <= Char('z')) ? Char(c - Char('a') + Char('A')) : c;
}

template <typename Char>
bool StartsWithNoCase(std::basic_string_view<Char> text, std::string_view upperName)
{
    // Only a prefix is compared, because for an option the rest of the text is its value.
    if (text.size() < upperName.size()) return false;
    for (size_t i = 0; i < upperName.size(); ++i)
        if (UpperAscii(text[i]) != Char(upperName[i])) return false;
    return true;
}

template <typename Char>
bool EqualsNoCase(std::basic_string_view<Char> text, std::string_view upperName)
{
    return text.size() == upperName.size() && StartsWithNoCase(text, upperName);
}

template <typename Char>
std::basic_string_view<Char> StripEnclosingQuotes(std::basic_string_view<Char> value)
{
    // The closing quote is found by whole characters, so a two-byte narrow character is never
    // split. A lone quote is too short to strip and is kept as it is.
    if (value.size() >= 2 && value.front() == kQuote<Char> && LastCharIsQuote(value, 0))
        return value.substr(1, value.size() - 2);
    return value;
}

template <typename Char>
bool IsCSpace(Char c)
{
    // These are the C locale's whitespace characters: blank, tab, newline, vertical tab, form feed
    // and carriage return.
    return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

// atoi, but saturating instead of undefined on overflow.
template <typename Char>
int32_t ParseInteger(std::basic_string_view<Char> text)
{
    // The cap of 2147483648 keeps magnitude * 10 inside int64 and lets -2147483648 come out exact.
    // The same digits without a sign are cut to 2147483647.
    constexpr int64_t kMagnitudeCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) {
        negative = text[i] == Char('-');
        ++i;
    }
    // When there are no digits, magnitude stays 0, so "abc" or an empty value parses as 0, as with
    // atoi.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
        magnitude = magnitude * 10 + static_cast<int64_t>(text[i] - Char('0'));
        if (magnitude > kMagnitudeCap) magnitude = kMagnitudeCap;
    }
    if (negative) return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(std::min<int64_t>(magnitude, std::numeric_limits<int32_t>::max()));
}

enum class Option {
    Overwrite,
    Password,
    Comment,
    Cipher,
    CipherMode,
    KeyLength,
    BlockLength,
    OutputFolder,
    FolderCreation,
    Compress,
    UserKey,
    KdfMemory,
    KdfPasses,
    KeyFile,
    Recipient,
    Identity,
    RecoveryKey,
    Salvage,
    StandardInput,
};

// One row of the option table: the upper-case name, which operations accept it and which dialects
// see it.
struct OptionName {
    std::string_view name;  // upper case
    Option option;
    bool encrypt;
    bool decrypt;
    JobDialect since;  // the first dialect that knows it
    bool cipher;       // names the block cipher, which the third library has none of
};

// Searched in this order, first prefix match taken. No name is a prefix of
// another, so "-ecomp" or "-edo1" never falls to a shorter name. The legacy
// library's table ends before ECOMP, the current one's before KDFM.
constexpr JobDialect kAll = JobDialect::Legacy;
constexpr OptionName kOptionNames[] = {
    {"AO", Option::Overwrite, false, true, kAll, false},
    {"P", Option::Password, true, true, kAll, false},
    {"C", Option::Comment, true, false, kAll, false},
    {"ET", Option::Cipher, true, false, kAll, true},
    {"ECM", Option::CipherMode, true, false, kAll, true},
    {"EKL", Option::KeyLength, true, false, kAll, true},
    {"EBL", Option::BlockLength, true, false, kAll, true},
    {"EDIR", Option::OutputFolder, false, true, kAll, false},
    {"EDO", Option::FolderCreation, false, true, kAll, false},
    {"ECOMP", Option::Compress, true, false, JobDialect::Current, false},
    {"U", Option::UserKey, true, true, JobDialect::Current, false},
    {"KDFM", Option::KdfMemory, true, false, JobDialect::Third, false},
    {"KDFP", Option::KdfPasses, true, false, JobDialect::Third, false},
    // Keys go in as 64 hex digits: their human forms are the programs' business.
    {"KF", Option::KeyFile, true, true, JobDialect::Third, false},
    {"RCP", Option::Recipient, true, false, JobDialect::Third, false},
    {"ID", Option::Identity, false, true, JobDialect::Third, false},
    {"RK", Option::RecoveryKey, true, true, JobDialect::Third, false},
    {"SV", Option::Salvage, false, true, JobDialect::Third, false},
    {"SI", Option::StandardInput, false, true, JobDialect::Third, false},
};

template <typename Char>
const OptionName* FindOption(std::basic_string_view<Char> text, JobDialect dialect)
{
    for (const OptionName& entry : kOptionNames) {
        // Rows newer than the dialect are skipped, and so are the cipher rows in the third
        // dialect. There an option such as -ekl16 finds no row and is refused.
        if (dialect < entry.since || (entry.cipher && dialect == JobDialect::Third)) continue;
        if (StartsWithNoCase(text, entry.name)) return &entry;
    }
    return nullptr;
}

// A count the third library's cost takes: 1 or more; its bounds are the writer's.
template <typename Char>
bool SetCount(std::basic_string_view<Char> value, uint32_t& count)
{
    // A missing or non-numeric value parses as 0 and is refused along with zero and negative
    // counts. Upper bounds are left to the writer.
    const int32_t parsed = ParseInteger(value);
    if (parsed < 1) return false;
    count = static_cast<uint32_t>(parsed);
    return true;
}

template <typename Char>
int32_t CipherId(std::basic_string_view<Char> name, JobDialect dialect)
{
    std::u16string wide;
    // Each unit is widened through its unsigned type, so the narrow byte 0x81 becomes 0x0081
    // rather than a sign-extended value before the lookup.
    for (const Char c : name) wide.push_back(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(c)));
    const crypto::CipherDescription* cipher = crypto::FindCipherByJobName(wide);
    // The legacy grammar names AES alone.
    if (cipher == nullptr || (dialect == JobDialect::Legacy && cipher->id != crypto::CIPHER_AES)) return 0;
    return cipher->id;
}

// Exactly 32 bytes in hex.
template <typename Char>
std::optional<crypto::SecretBytes> Key32(std::basic_string_view<Char> value)
{
    // The length check comes first, so only a value of 64 digits, that is 32 bytes, reaches
    // ParseUserKey.
    if (value.size() != 64) return std::nullopt;
    return crypto::ParseUserKey(value);
}

// Modes 0..2 each set two flags; any other number is refused.
bool SetModePair(int32_t mode, const bool (&flags)[3][2], bool& first, bool& second)
{
    // The mode is checked before indexing, so it never reads past the table's three rows.
    if (mode < 0 || mode > 2) return false;
    first = flags[mode][0];
    second = flags[mode][1];
    return true;
}

template <typename String>
bool ApplyOption(std::basic_string_view<typename String::value_type> text, JobDialect dialect,
                 BasicJobRequest<String>& request)
{
    const OptionName* entry = FindOption(text, dialect);
    if (!entry) return false;
    // An option that belongs to the other operation makes the whole job invalid, for example -c
    // with E.
    const bool encrypting = request.operation == kEncrypt;
    if (encrypting ? !entry->encrypt : !entry->decrypt) return false;
    // The value is everything after the matched name, with one pair of enclosing quotes removed:
    // -ekl16 gives 16, and -c"two words" gives two words.
    const auto value = StripEnclosingQuotes(text.substr(entry->name.size()));

    switch (entry->option) {
    case Option::Overwrite:
        // 0: ask before overwriting; 1: overwrite silently; 2: ask, and skip files already as new.
        return SetModePair(ParseInteger(value), {{true, false}, {false, false}, {true, true}}, request.confirmOverwrite,
                           request.skipWhenSameOrNewer);
    case Option::Password: request.password = crypto::SecretText<String>(value); return true;
    case Option::Comment: request.comment = String(value); return true;
    // An unknown cipher name, or any cipher but AES in the legacy dialect, leaves 0 and refuses
    // the option.
    case Option::Cipher: request.cipher = CipherId(value, dialect); return request.cipher != 0;
    case Option::CipherMode:
        // CBC is the only mode the grammar accepts, and it is stored as 2.
        if (!EqualsNoCase(value, "CBC")) return false;
        request.cipherMode = 2;
        return true;
    case Option::KeyLength: request.keyLength = ParseInteger(value); return true;
    case Option::BlockLength: request.blockLength = ParseInteger(value); return true;
    case Option::OutputFolder: request.outputFolder = String(value); return true;
    case Option::FolderCreation:
        return SetModePair(ParseInteger(value), {{false, false}, {true, false}, {true, true}}, request.createFolder,
                           request.noDoubleFolder);
    case Option::Compress: request.compress = true; return true;
    case Option::Salvage: request.salvage = true; return true;
    case Option::StandardInput: request.fromStandardInput = true; return true;
    case Option::UserKey:
        if (!encrypting) {
            // A key's hex digits name that key; a bare "U" (or any other value) asks for the machine key.
            auto key = crypto::ParseUserKey(value);
            if (key && !key->empty()) request.userKeys.push_back(std::move(*key));
            else request.userKeyDecryption = true;
            return true;
        }
        // On encryption the value must parse as a key; otherwise the option, and with it the job,
        // is refused.
        if (auto key = crypto::ParseUserKey(value)) {
            request.userKeys.push_back(std::move(*key));
            return true;
        }
        return false;
    case Option::KdfMemory: return SetCount(value, request.kdfMemoryMiB);
    case Option::KdfPasses: return SetCount(value, request.kdfPasses);
    case Option::KeyFile: {
        // An empty path is refused rather than stored.
        if (value.empty()) return false;
        const String path(value);
        if constexpr (std::is_same_v<String, std::u16string>) {
            // The wide path is turned into file-name bytes, and a path with no such form refuses
            // the option.
            std::optional<std::string> name = platform::FileNameBytesFromUtf16(path);
            if (!name) return false;
            request.slotKeys.keyFiles.push_back(std::move(*name));
        } else {
            request.slotKeys.keyFiles.push_back(path);
        }
        return true;
    }
    case Option::Recipient: {
        std::optional<crypto::SecretBytes> key = Key32(value);
        if (!key) return false;
        // Key32 has ensured 32 bytes, so the copy fills the array exactly.
        std::array<uint8_t, 32> recipient{};
        std::copy(key->begin(), key->end(), recipient.begin());
        request.slotKeys.recipients.push_back(recipient);
        return true;
    }
    case Option::Identity:
    case Option::RecoveryKey: {
        std::optional<crypto::SecretBytes> key = Key32(value);
        if (!key) return false;
        (entry->option == Option::Identity ? request.slotKeys.identities : request.slotKeys.recoveryKeys)
            .push_back(std::move(*key));
        return true;
    }
    }
    return false;
}

template <typename String>
bool IsComplete(const BasicJobRequest<String>& request, JobDialect dialect)
{
    // A decryption needs only a container and an output folder at this stage.
    if (request.operation == kDecrypt) return !request.containerPath.empty() && !request.outputFolder.empty();
    if (request.containerPath.empty() || request.inputs.empty()) return false;
    // The legacy dialect allows one parameter set: AES, CBC, and 16 for both key and block length.
    if (dialect == JobDialect::Legacy)
        return request.cipher == crypto::CIPHER_AES && request.cipherMode == crypto::MODE_CBC &&
               request.keyLength == 16 && request.blockLength == 16;
    // An encryption in the newer dialects needs at least one way to unlock it: a password, a user
    // key or a slot key.
    if (request.password.empty() && request.userKeys.empty() && request.slotKeys.Empty()) return false;
    // The third dialect takes no cipher options, so nothing is left to check.
    if (dialect == JobDialect::Third) return true;
    // Negative lengths become huge here and are refused with the rest.
    return crypto::IsSupportedCipherParameters(
        crypto::CipherParameters{static_cast<uint32_t>(request.keyLength), static_cast<uint32_t>(request.blockLength),
                                 static_cast<uint32_t>(request.cipher), static_cast<uint32_t>(request.cipherMode)},
        crypto::EveryCipher());
}

template <typename String>
bool Parse(std::basic_string_view<typename String::value_type> jobString, JobDialect dialect,
           BasicJobRequest<String>& request)
{
    using Char = typename String::value_type;
    using View = std::basic_string_view<Char>;

    std::vector<Token<Char>> tokens;
    // A string that fails to tokenise, or holds only blanks, is refused.
    if (!Tokenise(jobString, tokens) || tokens.empty()) return false;

    const View command(tokens.front());
    // The command must be the whole first token, with case ignored: "a" is accepted and "AX" is
    // not.
    if (EqualsNoCase(command, "A")) request.operation = kEncrypt;
    else if (EqualsNoCase(command, "E")) request.operation = kDecrypt;
    else return false;

    bool haveContainer = false;
    for (size_t t = 1; t < tokens.size(); ++t) {
        const View token(tokens[t]);
        // A token starting with "-" is an option, and one failing option refuses the whole job.
        if (token.front() == Char('-')) {
            if (!ApplyOption(token.substr(1), dialect, request)) return false;
            continue;
        }
        // A path may be quoted to hold blanks. The quotes are stripped here, after
        // CollapseDoubledQuotes has already turned "" into ".
        const View path = StripEnclosingQuotes(token);
        // The first path is the container for both operations. Further paths are inputs to an
        // encryption, and a decryption refuses them.
        if (!haveContainer) {
            request.containerPath = String(path);
            haveContainer = true;
        } else if (request.operation == kEncrypt) {
            request.inputs.emplace_back(path);
        } else {
            return false;
        }
    }
    return IsComplete(request, dialect);
}

}  // namespace

template <typename String>
bool ParseJobString(std::basic_string_view<typename String::value_type> jobString, JobDialect dialect,
                    BasicJobRequest<String>& request)
{
    static_assert(std::is_same_v<String, std::string> || std::is_same_v<String, std::u16string>);
    // Parsing into a fresh request means a failure part-way leaves none of its fields behind. The
    // caller gets either the full result or a default request.
    BasicJobRequest<String> parsed;
    if (Parse(jobString, dialect, parsed)) {
        request = std::move(parsed);
        return true;
    }
    request = BasicJobRequest<String>{};
    return false;
}

template <typename Out>
void AppendDoubledJobStringQuotes(Out& out, std::basic_string_view<typename Out::value_type> text)
{
    using Char = typename Out::value_type;
    // The walk goes by whole characters, so in the narrow form a trail byte is copied with its
    // lead and is never tested or doubled.
    for (size_t i = 0; i < text.size();) {
        const size_t next = NextChar(text, i);
        out += text.substr(i, next - i);
        // Each quote is written twice, the reverse of CollapseDoubledQuotes: a"b becomes a""b.
        if (text[i] == kQuote<Char>) out.push_back(kQuote<Char>);
        i = next;
    }
}

template <typename String>
String DoubleJobStringQuotes(const String& text)
{
    String out;
    out.reserve(text.size());
    AppendDoubledJobStringQuotes(out, std::basic_string_view<typename String::value_type>(text));
    return out;
}

bool JobStringCanCarryPassword(std::u16string_view password)
{
    // An empty password passes, and so does any password with a non-quote character. Quotes alone
    // fail: enclosed and doubled, " becomes -p"""", which collapses to -p"" and strips to an empty
    // value.
    return password.empty() || password.find_first_not_of(kQuote<char16_t>) != std::u16string_view::npos;
}

template bool ParseJobString<std::string>(std::string_view, JobDialect, JobRequestA&);
template bool ParseJobString<std::u16string>(std::u16string_view, JobDialect, JobRequestW&);
template std::string DoubleJobStringQuotes<std::string>(const std::string&);
template std::u16string DoubleJobStringQuotes<std::u16string>(const std::u16string&);
namespace {

void AppendAscii(crypto::SecretString<char16_t>& out, std::string_view ascii)
{
    // Each char is cast as it is, which keeps its meaning only for ASCII; every call here passes
    // ASCII literals.
    for (const char c : ascii) out.push_back(static_cast<char16_t>(c));
}

// Hex digits straight into the job: a secret key never passes through a plain string.
void AppendHex(crypto::SecretString<char16_t>& out, std::span<const uint8_t> bytes)
{
    // The high nibble is written first, so the byte 0x3a gives "3a".
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (const uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
}

}  // namespace

// Writes the slot keys as options, each with a leading blank so the text can be appended to a job
// string. The order is key files, then recipients, identities and recovery keys. Key files are
// quoted with their quotes doubled, so blanks survive Tokenise. Keys go out as 64 lower-case hex
// digits, the form Key32 accepts.
crypto::SecretString<char16_t> SlotKeyJobOptions(const container::SlotKeys& keys)
{
    crypto::SecretString<char16_t> job;
    for (const std::string& path : keys.keyFiles) {
        AppendAscii(job, " -kf\"");
        // The stored bytes go back to UTF-16 before doubling, the reverse of the conversion
        // ApplyOption makes for -kf.
        AppendDoubledJobStringQuotes(job, std::u16string_view(platform::Utf16FromFileNameBytes(path)));
        job.push_back(u'"');
    }
    for (const auto& recipient : keys.recipients) {
        AppendAscii(job, " -rcp");
        AppendHex(job, recipient);
    }
    for (const crypto::SecretBytes& identity : keys.identities) {
        AppendAscii(job, " -id");
        AppendHex(job, identity.View());
    }
    for (const crypto::SecretBytes& recovery : keys.recoveryKeys) {
        AppendAscii(job, " -rk");
        AppendHex(job, recovery.View());
    }
    return job;
}

template void AppendDoubledJobStringQuotes<std::string>(std::string&, std::string_view);
template void AppendDoubledJobStringQuotes<std::u16string>(std::u16string&, std::u16string_view);
template void AppendDoubledJobStringQuotes<crypto::SecretString<char>>(crypto::SecretString<char>&, std::string_view);
template void AppendDoubledJobStringQuotes<crypto::SecretString<char16_t>>(crypto::SecretString<char16_t>&,
                                                                           std::u16string_view);

}  // namespace qxv::jobservice
