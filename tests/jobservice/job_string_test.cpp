/*
 * Checks ParseJobString and DoubleJobStringQuotes in both widths and all three dialects. A table
 * of UTF-8 jobs, each paired with the expected request or a refusal, runs through RunTable in both
 * widths. For each run the text is converted to UTF-16 or to code page 932 bytes, and the expected
 * narrow request is widened to match. Separate tests cover narrow double-byte stepping, the exact
 * lead-byte range, the quote-doubling round trip, long inputs, and options only the third dialect
 * takes. A seeded fuzz run checks that a refused parse leaves a default request and an accepted
 * one is a complete job.
 */
#include "jobservice/job_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qxv::jobservice {

// Readable failure output for both widths; found by the printer through ADL.
template <typename String>
static void PrintTo(const BasicJobRequest<String>& r, std::ostream* os)
{
    // Prints printable ASCII units as they are and every other unit as \x and a hex value. The
    // same output then works for code page 932 bytes and for UTF-16 units.
    const auto text = [os](const String& s) {
        *os << '"';
        for (auto c : s) {
            // Going through the unsigned type keeps a narrow byte above 0x7F from printing as a
            // negative value.
            const auto unit = static_cast<std::make_unsigned_t<typename String::value_type>>(c);
            if (unit >= 0x20 && unit < 0x7F) *os << static_cast<char>(unit);
            else *os << "\\x" << std::hex << static_cast<unsigned>(unit) << std::dec;
        }
        *os << '"';
    };
    *os << "{op " << r.operation << ", container ";
    text(r.containerPath);
    *os << ", password ";
    // The password text is printed as well, so a mismatch in quote handling shows in the failure
    // output.
    text(String(r.password.Text()));
    *os << ", comment ";
    text(r.comment);
    *os << ", inputs [";
    for (const auto& input : r.inputs) text(input), *os << ' ';
    *os << "], cipher " << r.cipher << '/' << r.cipherMode << '/' << r.keyLength << '/' << r.blockLength << ", folder ";
    text(r.outputFolder);
    *os << ", ao " << r.confirmOverwrite << r.skipWhenSameOrNewer << ", edo " << r.createFolder << r.noDoubleFolder
        << ", compress " << r.compress << ", userKeys " << r.userKeys.size() << ", userKeyDecryption "
        << r.userKeyDecryption << '}';
}

namespace {

// Test text is written once in UTF-8; these turn it into each width. The
// narrow side knows only the few Japanese characters the tests use, each with
// a trail byte that is an ASCII symbol in code page 932.
std::u16string ToUtf16(std::string_view utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // Expects well-formed UTF-8, as the literals in this file are, and takes each character's
        // length from its first byte alone.
        const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the first byte, and each continuation byte adds six more. For
        // example, 表 is E8 A1 A8: the bits 0x8, then 0x21, then 0x28 give U+8868.
        char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Code points above U+FFFF become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::string ToCp932(std::string_view utf8)
{
    // Bytes for the only non-ASCII characters the tests use.
    static const std::pair<char16_t, std::string_view> kKnown[] = {
        {u'表', "\x95\x5C"}, {u'ソ', "\x83\x5C"}, {u'能', "\x94\x5C"},
        {u'ポ', "\x83\x7C"}, {u'予', "\x97\x5C"}, {u'―', "\x81\x5C"},
    };
    std::string out;
    for (char16_t c : ToUtf16(utf8)) {
        // ASCII passes through as one byte each.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        bool found = false;
        for (const auto& [unit, bytes] : kKnown)
            if (unit == c) out += bytes, found = true;
        // An unlisted character adds nothing to out and records a test failure, so no test runs on
        // silently altered text.
        if (!found) ADD_FAILURE() << "no code page 932 bytes for U+" << std::hex << static_cast<unsigned>(c);
    }
    return out;
}

// Picks the conversion by width, so one UTF-8 literal serves both RunTable instantiations.
template <typename String>
String Text(std::string_view utf8)
{
    if constexpr (std::is_same_v<String, std::string>) return ToCp932(utf8);
    else return ToUtf16(utf8);
}

crypto::Secret<char> Password(std::string_view text) { return crypto::Secret<char>(text); }

// Builds one SecretBytes for each byte vector in order, matching the order in which -u options
// accumulate.
std::vector<crypto::SecretBytes> UserKeys(std::initializer_list<std::vector<uint8_t>> keys)
{
    std::vector<crypto::SecretBytes> result;
    for (const auto& key : keys) result.emplace_back(key);
    return result;
}

// The table's expected requests are written narrow in UTF-8. This converts every text field
// through Text, copies the plain fields, and copies user keys through Clone, one for one.
template <typename String>
BasicJobRequest<String> Widen(const JobRequestA& utf8)
{
    BasicJobRequest<String> r;
    r.operation = utf8.operation;
    r.containerPath = Text<String>(utf8.containerPath);
    // The password goes through Text too, so a double-byte password is converted the same way as
    // the paths.
    r.password = crypto::SecretText<String>(Text<String>(utf8.password.Text()));
    r.comment = Text<String>(utf8.comment);
    for (const auto& input : utf8.inputs) r.inputs.push_back(Text<String>(input));
    r.cipher = utf8.cipher;
    r.cipherMode = utf8.cipherMode;
    r.keyLength = utf8.keyLength;
    r.blockLength = utf8.blockLength;
    r.outputFolder = Text<String>(utf8.outputFolder);
    r.confirmOverwrite = utf8.confirmOverwrite;
    r.skipWhenSameOrNewer = utf8.skipWhenSameOrNewer;
    r.createFolder = utf8.createFolder;
    r.noDoubleFolder = utf8.noDoubleFolder;
    r.compress = utf8.compress;
    for (const auto& key : utf8.userKeys) r.userKeys.push_back(key.Clone());
    r.userKeyDecryption = utf8.userKeyDecryption;
    return r;
}

using Edit = void (*)(JobRequestA&);

JobRequestA Decrypt(std::string container, std::string folder, Edit edit = nullptr)
{
    // A default request already matches -ao0 and -edo1, as the table rows for those options expect
    // no edit.
    JobRequestA r;
    r.operation = kDecrypt;
    r.containerPath = std::move(container);
    r.outputFolder = std::move(folder);
    // edit runs last, so it can override any field set above.
    if (edit) edit(r);
    return r;
}

JobRequestA Encrypt(std::string container, std::vector<std::string> inputs, Edit edit = nullptr)
{
    // A default request already matches -etAES -ecmCBC -ekl16 -ebl16, as the legacy-parameters row
    // expects no edit for those options.
    JobRequestA r;
    r.operation = kEncrypt;
    r.containerPath = std::move(container);
    r.inputs = std::move(inputs);
    if (edit) edit(r);
    return r;
}

JobRequestA WithPassword(JobRequestA r, std::string_view password)
{
    r.password = Password(password);
    return r;
}

// Bit flags. kBoth has both bits set, so RunTable's mask runs it in either dialect.
enum Dialects { kLegacy = 1, kCurrent = 2, kBoth = 3 };

// One table row: the job text, the dialects that run it, and the expected narrow request.
struct Case {
    const char* what;
    Dialects dialects;
    std::string_view job;                 // UTF-8, run in both widths
    std::optional<JobRequestA> expected;  // nullopt: refused
};

// Marks a refusal in the table's expected column.
constexpr std::nullopt_t kRefused = std::nullopt;

// Each row runs for every dialect its flags name, in both widths. Where the dialects differ, each
// gets its own row.
const Case kCases[] = {
    // Tokenising
    {"decrypt, plain", kBoth, R"(e -p"pw" -edir"/out" "/c.lock")", WithPassword(Decrypt("/c.lock", "/out"), "pw")},
    {"extra blanks before, between and after tokens", kBoth, R"(  e  -p"pw"   -edir"/out"  "/c.lock"  )",
     WithPassword(Decrypt("/c.lock", "/out"), "pw")},
    {"quote then blank inside a password, as the builder doubles it", kBoth, R"(e -p"a"" b" -edir"o" "c")",
     WithPassword(Decrypt("c", "o"), "a\" b")},
    {"doubled quotes at both ends of a value", kBoth, R"(e -p"""a b""" -edir"o" "c")",
     WithPassword(Decrypt("c", "o"), "\"a b\"")},
    // Doubled quotes collapse across the whole token, delimiters included.
    {"-p\"\" leaves a lone quote", kBoth, R"(e -p"" -edir"o" "c")", WithPassword(Decrypt("c", "o"), "\"")},
    {"-p\"\"\"\" leaves nothing", kBoth, R"(e -p"""" -edir"o" "c")", Decrypt("c", "o")},
    {"last quoted token with blanks runs to the final quote", kBoth, R"(e -edir"o" "/my c.lock")",
     Decrypt("/my c.lock", "o")},
    {"quoted token with no closing quote-blank and no final quote", kBoth, R"(e -edir"o" "c" -p"a b)", kRefused},
    {"quoted token closed by the final quote", kBoth, R"(e -edir"o" "c" -p"a b")",
     WithPassword(Decrypt("c", "o"), "a b")},
    {"a quote with no blank after it is plain text", kBoth, R"(e -edir"o" "c" -p"abc)",
     WithPassword(Decrypt("c", "o"), "\"abc")},
    {"a stray quote swallows the next option", kBoth, R"(e -p"a b"c -edir"o" "c")", kRefused},
    {"unquoted path", kBoth, R"(e -edir/o /c)", Decrypt("/c", "/o")},
    {"path that is empty once unquoted", kBoth, R"(e -edir"o" """")", kRefused},
    {"empty job", kBoth, "", kRefused},
    {"blanks only", kBoth, "   ", kRefused},

    // Command
    {"upper-case command and options", kBoth, R"(E -P"pw" -EDIR"o" "c")", WithPassword(Decrypt("c", "o"), "pw")},
    {"mixed-case option names", kBoth, R"(e -EdIr"o" -eDo2 -aO2 "c")",
     Decrypt("c", "o",
             [](JobRequestA& r) {
                 // -EdIr, -eDo2 and -aO2 match regardless of case. -eDo2 sets noDoubleFolder and
                 // -aO2 sets skipWhenSameOrNewer.
                 r.noDoubleFolder = true;
                 r.skipWhenSameOrNewer = true;
             })},
    {"unknown command", kBoth, R"(x -edir"o" "c")", kRefused},
    {"command longer than one letter", kBoth, R"(ee -edir"o" "c")", kRefused},
    {"command given as an option", kBoth, R"(-e -edir"o" "c")", kRefused},
    {"quoted command", kBoth, R"("e" -edir"o" "c")", kRefused},

    // Options
    {"blank between option and value: value empty, value becomes a path", kLegacy, R"(a -p "pw" "c" "i")",
     Encrypt("pw", {"c", "i"})},
    {"blank between option and value: no password for the current library", kCurrent, R"(a -p "pw" "c" "i")", kRefused},
    {"blank after -et leaves an empty cipher name", kBoth, R"(a -et AES -p"pw" "c" "i")", kRefused},
    {"unknown option", kBoth, R"(e -x -edir"o" "c")", kRefused},
    {"bare dash", kBoth, R"(e - -edir"o" "c")", kRefused},
    {"-e alone names no option", kBoth, R"(e -e -edir"o" "c")", kRefused},
    {"option of the other command: comment on decrypt", kBoth, R"(e -c"x" -edir"o" "c")", kRefused},
    {"option of the other command: folder on encrypt", kBoth, R"(a -edir"o" -p"pw" "c" "i")", kRefused},
    {"option of the other command: overwrite on encrypt", kBoth, R"(a -ao1 -p"pw" "c" "i")", kRefused},
    {"later options override earlier ones", kBoth, R"(e -p"a" -ao2 -edir"o1" -edo2 -p"b" -ao1 -edir"o2" -edo0 "c")",
     Decrypt("c", "o2",
             [](JobRequestA& r) {
                 // Only the last of each repeated option counts: the password is b, -ao is 1, the
                 // folder is o2 and -edo is 0.
                 r.password = Password("b");
                 // -ao1 clears confirmOverwrite.
                 r.confirmOverwrite = false;
                 // -edo0 clears createFolder.
                 r.createFolder = false;
             })},
    {"-edir then -edo1", kBoth, R"(e -edir"o" -edo1 "c")", Decrypt("c", "o")},
    {"-edo2 then -edir", kBoth, R"(e -edo2 -edir"o" "c")",
     Decrypt("c", "o", [](JobRequestA& r) { r.noDoubleFolder = true; })},
    {"-edirect is the folder \"ect\"", kBoth, R"(e -edirect "c")", Decrypt("c", "ect")},

    // Overwrite and folder modes
    {"-ao0", kBoth, R"(e -ao0 -edir"o" "c")", Decrypt("c", "o")},
    {"-ao1", kBoth, R"(e -ao1 -edir"o" "c")", Decrypt("c", "o", [](JobRequestA& r) { r.confirmOverwrite = false; })},
    {"-ao2", kBoth, R"(e -ao2 -edir"o" "c")", Decrypt("c", "o", [](JobRequestA& r) { r.skipWhenSameOrNewer = true; })},
    {"-ao3", kBoth, R"(e -ao3 -edir"o" "c")", kRefused},
    {"-ao-1", kBoth, R"(e -ao-1 -edir"o" "c")", kRefused},
    {"-ao with no value counts as 0", kBoth, R"(e -ao1 -ao -edir"o" "c")", Decrypt("c", "o")},
    {"-ao with non-digits counts as 0", kBoth, R"(e -ao1 -aoX -edir"o" "c")", Decrypt("c", "o")},
    {"-ao reads leading blanks, sign and digits only", kBoth, R"(e -ao" +2x" -edir"o" "c")",
     Decrypt("c", "o", [](JobRequestA& r) { r.skipWhenSameOrNewer = true; })},
    {"-ao value 2^32+2 saturates instead of wrapping to 2", kBoth, R"(e -ao4294967298 -edir"o" "c")", kRefused},
    {"-ao value -(2^32-1) saturates instead of wrapping to 1", kBoth, R"(e -ao-4294967295 -edir"o" "c")", kRefused},
    {"-edo0", kBoth, R"(e -edo0 -edir"o" "c")", Decrypt("c", "o", [](JobRequestA& r) { r.createFolder = false; })},
    {"-edo3", kBoth, R"(e -edo3 -edir"o" "c")", kRefused},
    {"-edo with no value counts as 0", kBoth, R"(e -edo -edir"o" "c")",
     Decrypt("c", "o", [](JobRequestA& r) { r.createFolder = false; })},

    // Decrypt validation
    {"decrypt with two paths", kBoth, R"(e -edir"o" "c" "d")", kRefused},
    {"decrypt without folder", kBoth, R"(e -p"pw" "c")", kRefused},
    {"-edir\"\" names a lone quote, not an empty folder", kBoth, R"(e -edir"" "c")", Decrypt("c", "\"")},
    {"decrypt with folder emptied by quotes", kBoth, R"(e -edir"""" "c")", kRefused},
    {"decrypt without container", kBoth, R"(e -edir"o")", kRefused},

    // Encrypt
    {"encrypt with the legacy parameters", kBoth,
     R"(a -etAES -ecmCBC -ekl16 -ebl16 -p"pw" -c"a ""note""" "c" "i1" "i 2")",
     Encrypt("c", {"i1", "i 2"},
             [](JobRequestA& r) {
                 // The comment value "a ""note""" loses its enclosing quotes, and each doubled
                 // quote collapses to one, giving a "note".
                 r.password = Password("pw");
                 r.comment = "a \"note\"";
             })},
    {"cipher and mode names are case-insensitive", kBoth, R"(a -etaes -ecmcbc -p"pw" "c" "i")",
     WithPassword(Encrypt("c", {"i"}), "pw")},
    {"cipher name compared whole", kBoth, R"(a -etAES128 -p"pw" "c" "i")", kRefused},
    {"unknown mode", kBoth, R"(a -ecmECB -p"pw" "c" "i")", kRefused},
    {"encrypt without input", kBoth, R"(a -p"pw" "c")", kRefused},
    {"encrypt without container", kBoth, R"(a -p"pw")", kRefused},
    {"legacy encrypts without a password", kLegacy, R"(a "c" "i")", Encrypt("c", {"i"})},
    {"current refuses without password or user key", kCurrent, R"(a "c" "i")", kRefused},
    {"legacy refuses a 32-byte key", kLegacy, R"(a -ekl32 -p"pw" "c" "i")", kRefused},
    {"current takes a 32-byte AES key", kCurrent, R"(a -ekl32 -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 r.password = Password("pw");
                 // The current dialect takes a 32-byte key where the legacy row above refuses it.
                 r.keyLength = 32;
             })},
    {"-ekl+32 reads as 32", kCurrent, R"(a -ekl+32 -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 // A leading plus sign is read as part of the number.
                 r.password = Password("pw");
                 r.keyLength = 32;
             })},
    {"legacy refuses 8-byte blocks", kLegacy, R"(a -ebl8 -p"pw" "c" "i")", kRefused},
    {"legacy knows no Blowfish", kLegacy, R"(a -etBLOWFISH -ekl16 -ebl8 -p"pw" "c" "i")", kRefused},
    {"current Blowfish-448", kCurrent, R"(a -etBlowfish -ekl56 -ebl8 -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 r.password = Password("pw");
                 // cipher holds the number the parser gives the name; the table only records it,
                 // here for Blowfish and below for Camellia.
                 r.cipher = 4;
                 r.keyLength = 56;
                 // Blowfish needs -ebl8. The row below shows that leaving the block length at its
                 // default is refused.
                 r.blockLength = 8;
             })},
    {"current Camellia-256", kCurrent, R"(a -etCAMELLIA -ekl32 -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 // Camellia keeps the default block length and takes a 32-byte key.
                 r.password = Password("pw");
                 r.cipher = 6;
                 r.keyLength = 32;
             })},
    {"Blowfish with 16-byte blocks is not a supported combination", kCurrent, R"(a -etBLOWFISH -p"pw" "c" "i")",
     kRefused},
    {"negative key length", kCurrent, R"(a -ekl-16 -p"pw" "c" "i")", kRefused},

    // Current-only options
    {"-ecomp", kCurrent, R"(a -ecomp -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 r.password = Password("pw");
                 // -ecomp sets compress.
                 r.compress = true;
             })},
    {"-eComp value is ignored", kCurrent, R"(a -eCompOFF -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 r.password = Password("pw");
                 // Anything after -eComp is ignored, so OFF still turns compression on.
                 r.compress = true;
             })},
    {"legacy knows no -ecomp", kLegacy, R"(a -ecomp -p"pw" "c" "i")", kRefused},
    {"-ecomp on decrypt", kCurrent, R"(e -ecomp -edir"o" "c")", kRefused},
    {"user key instead of a password", kCurrent, R"(a -u00fF10 "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 // -u takes hex digits in either case, two to a byte, so 00fF10 gives three bytes.
                 r.userKeys = UserKeys({{0x00, 0xFF, 0x10}});
             })},
    {"user keys accumulate, quotes removed", kCurrent, R"(a -u"0a" -uB0 -p"pw" "c" "i")",
     Encrypt("c", {"i"},
             [](JobRequestA& r) {
                 r.password = Password("pw");
                 // Each -u adds one key once its quotes are removed.
                 r.userKeys = UserKeys({{0x0A}, {0xB0}});
             })},
    {"user key that is not hex", kCurrent, R"(a -u0g -p"pw" "c" "i")", kRefused},
    {"legacy knows no -u", kLegacy, R"(a -u00 -p"pw" "c" "i")", kRefused},
    {"legacy knows no -u on decrypt", kLegacy, R"(e -u -edir"o" "c")", kRefused},
    {"-u on decrypt ignores its value", kCurrent, R"(e -unot-hex -edir"o" "c")",
     Decrypt("c", "o", [](JobRequestA& r) { r.userKeyDecryption = true; })},
    {"-u on decrypt with a key's digits tries that key", kCurrent, R"(e -u0aB0 -u -edir"o" "c")",
     Decrypt("c", "o",
             [](JobRequestA& r) {
                 // On decrypt, a -u whose value is valid hex adds that key. Any -u at all, even
                 // empty or non-hex, sets userKeyDecryption.
                 r.userKeys = UserKeys({{0x0A, 0xB0}});
                 r.userKeyDecryption = true;
             })},

    // Code page 932 characters whose trail byte is '\', '|' or another ASCII symbol
    {"double-byte characters in quoted paths", kBoth, R"(e -p"表" -edir"/表ソ/能 ポ" "/予―ソ 表.lock")",
     WithPassword(Decrypt("/予―ソ 表.lock", "/表ソ/能 ポ"), "表")},
    {"double-byte characters in inputs", kBoth, R"(a -p"pw" "/c.lock" "/ソ" "能\" "ポ|")",
     Encrypt("/c.lock", {"/ソ", "能\\", "ポ|"}, [](JobRequestA& r) { r.password = Password("pw"); })},
};

template <typename String>
void RunTable()
{
    for (const Case& c : kCases) {
        for (JobDialect dialect : {JobDialect::Legacy, JobDialect::Current}) {
            // Skips the dialects the row's flags leave out.
            if (!(c.dialects & (dialect == JobDialect::Legacy ? kLegacy : kCurrent))) continue;
            SCOPED_TRACE(::testing::Message()
                         << c.what << (dialect == JobDialect::Legacy ? " [legacy]" : " [current]") << ": " << c.job);
            // Start from a dirty request: the result must not depend on it.
            BasicJobRequest<String> request;
            request.operation = kEncrypt;
            request.password = crypto::SecretText<String>(Text<String>("stale"));
            request.inputs.push_back(Text<String>("stale"));
            request.userKeys.emplace_back(std::vector<uint8_t>{1});

            const bool ok = ParseJobString(Text<String>(c.job), dialect, request);
            EXPECT_EQ(ok, c.expected.has_value());
            // A refusal must leave the request equal to a default one, so the stale password,
            // input and user key are cleared even on failure.
            EXPECT_EQ(request, c.expected ? Widen<String>(*c.expected) : BasicJobRequest<String>{});
        }
    }
}

// The narrow run sees code page 932 bytes and the wide run sees UTF-16, both from the same rows.
TEST(ParseJobString, TableNarrow) { RunTable<std::string>(); }
TEST(ParseJobString, TableWide) { RunTable<std::u16string>(); }

// Bytes that are not text in code page 932 must still be stepped over as the
// lead/trail pairs they claim to be. Narrow form only.
TEST(ParseJobString, NarrowStepsOverDoubleByteCharacters)
{
    // In every case 0x81 is a lead byte, so the byte after it is taken with it as one character. A
    // following blank or quote then cannot act as a delimiter. At the end of text the lone lead
    // byte stays in the value, but inside an open quote it leaves the quote unclosed and the job
    // is refused.
    const struct {
        const char* what;
        std::string job;
        std::optional<JobRequestA> expected;
    } cases[] = {
        {"trail byte 0x20 is not a blank", "e -p\x81 x -edir\"o\" \"c\"", WithPassword(Decrypt("c", "o"), "\x81 x")},
        {"trail byte 0x22 is not a quote", "e -p\x81\"x -edir\"o\" \"c\"", WithPassword(Decrypt("c", "o"), "\x81\"x")},
        {"trail byte 0x22 does not close a quoted value", "e -p\"\x81\" -edir\"o\" \"c\"", kRefused},
        {"trail byte 0x22 does not make a doubled quote", "e -p\"a\x81\"\" -edir\"o\" \"c\"",
         WithPassword(Decrypt("c", "o"), "a\x81\"")},
        {"trail byte 0x22 is not the enclosing quote", "e -edir\"o\" \"x\x81\"", Decrypt("\"x\x81\"", "o")},
        {"lone lead byte at the end", "e -edir\"o\" c\x81", Decrypt("c\x81", "o")},
        {"lone lead byte after an open quote", "e -edir\"o\" \"c \x81", kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobRequestA request;
        // Legacy dialect, narrow width only.
        EXPECT_EQ(ParseJobString(c.job, JobDialect::Legacy, request), c.expected.has_value());
        if (c.expected) EXPECT_EQ(request, *c.expected);
        else EXPECT_EQ(request, JobRequestA{});
    }
}

TEST(ParseJobString, LeadByteRangeIsExactlyThatOfCodePage932)
{
    // Bytes on each side of both lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC, plus some inside
    // them.
    for (unsigned byte : {0x7Fu, 0x80u, 0x81u, 0x9Fu, 0xA0u, 0xB1u, 0xDFu, 0xE0u, 0xFCu, 0xFDu, 0xFFu}) {
        SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << byte);
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        // A lead byte takes the following blank as its trail, so "-p" runs on
        // into "-edir" and no folder is left.
        const std::string narrow = std::string("e -p") + static_cast<char>(byte) + " -edir\"o\" \"c\"";
        JobRequestA a;
        // A lead byte makes the parse fail. Any other byte becomes the one-character password.
        EXPECT_EQ(ParseJobString(narrow, JobDialect::Legacy, a), !lead);
        if (!lead) {
            EXPECT_EQ(a.password.Text(), std::string(1, static_cast<char>(byte)));
        }

        // UTF-16 has no lead bytes.
        const std::u16string wide = u"e -p" + std::u16string(1, static_cast<char16_t>(byte)) + u" -edir\"o\" \"c\"";
        JobRequestW w;
        // The same value as a UTF-16 unit is an ordinary character, so the wide parse always
        // succeeds.
        EXPECT_TRUE(ParseJobString(wide, JobDialect::Current, w));
        EXPECT_EQ(w.password.Text(), std::u16string(1, static_cast<char16_t>(byte)));
    }
}

TEST(DoubleJobStringQuotes, RoundTripsThroughTheParser)
{
    // Quotes at the start, at the end, around a blank, in a run of three, and after a double-byte
    // character.
    for (std::string_view password : {"a\" b", "\"a", "a\"", "\" \"", "a\"\"\" b", "表\" ソ"}) {
        SCOPED_TRACE(password);
        // A generic lambda, so one check runs in both widths. The doubled text is wrapped in
        // quotes like a -p value and must parse back to the original.
        const auto check = [&]<typename String>(const String& text) {
            const String quote = Text<String>("\"");
            const String job =
                Text<String>("e -p\"") + DoubleJobStringQuotes(text) + quote + Text<String>(" -edir\"o\" \"c\"");
            BasicJobRequest<String> request;
            ASSERT_TRUE(ParseJobString(job, JobDialect::Current, request));
            EXPECT_EQ(request.password.Text(), text);
        };
        check(Text<std::string>(password));
        check(Text<std::u16string>(password));
    }
    // A quote that is the trail byte of a double-byte character is left alone.
    EXPECT_EQ(DoubleJobStringQuotes(std::string("\x81\"\"")), "\x81\"\"\"");
    EXPECT_EQ(DoubleJobStringQuotes(std::u16string(u"\x81\"")), u"\x81\"\"");
}

// Inputs a quadratic scan would never finish; memory stays linear.
TEST(ParseJobString, LongInputsStayLinear)
{
    // Doubling turns the 400000 quotes into 800000, and collapsing them must give back exactly
    // manyQuotes.
    const std::string manyQuotes = "x" + std::string(400000, '"');
    const std::string job = "e -edir\"o\" \"c\" -p\"" + DoubleJobStringQuotes(manyQuotes) + "\"";
    JobRequestA request;
    ASSERT_TRUE(ParseJobString(job, JobDialect::Legacy, request));
    EXPECT_EQ(request.password.Text(), manyQuotes);

    std::u16string manyInputs = u"a -p\"pw\" \"c\"";
    // Two blanks before each of 200000 inputs.
    for (int i = 0; i < 200000; ++i) manyInputs += u"  i";
    JobRequestW wide;
    ASSERT_TRUE(ParseJobString(manyInputs, JobDialect::Current, wide));
    EXPECT_EQ(wide.inputs.size(), 200000u);

    // An open quote followed by nothing but blanks and doubled quotes.
    std::string open = "e \"";
    for (int i = 0; i < 200000; ++i) open += " \"\"";
    // The text ends in x with no final quote and never has a quote followed by a blank, so the
    // open quote is never closed.
    open += " x";
    EXPECT_FALSE(ParseJobString(open, JobDialect::Legacy, request));
}

// The third library: the current options but the cipher ones, and its key's cost.
TEST(ParseJobString, TheThirdDialectTakesACostAndNamesNoCipher)
{
    struct CostCase {
        const char* job;
        JobDialect dialect;
        std::optional<std::pair<uint32_t, uint32_t>> cost;  // nullopt: refused
    };
    const CostCase cases[] = {
        {R"(a -p"pw" -kdfm512 -KDFP4 "c" "i")", JobDialect::Third, std::pair{512u, 4u}},
        {R"(a -p"pw" -ecomp -u00112233445566778899aabbccddeeff "c" "i")", JobDialect::Third, std::pair{0u, 0u}},
        {R"(a -p"pw" -kdfm512 "c" "i")", JobDialect::Current, std::nullopt},
        {R"(a -p"pw" -kdfp2 "c" "i")", JobDialect::Legacy, std::nullopt},
        {R"(a -p"pw" -etAES -ekl32 "c" "i")", JobDialect::Third, std::nullopt},
        {R"(a -p"pw" -ebl16 "c" "i")", JobDialect::Third, std::nullopt},
        {R"(a -p"pw" -kdfm0 "c" "i")", JobDialect::Third, std::nullopt},
        {R"(a -p"pw" -kdfp-3 "c" "i")", JobDialect::Third, std::nullopt},
        {R"(a -p"pw" -kdfmlots "c" "i")", JobDialect::Third, std::nullopt},
        {R"(e -p"pw" -kdfm64 -edir"o" "c")", JobDialect::Third, std::nullopt},  // encryption only
        {R"(a -kdfm64 "c" "i")", JobDialect::Third, std::nullopt},              // nothing to open it with
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.job);
        JobRequestW request;
        const std::string_view job(c.job);
        EXPECT_EQ(ParseJobString(std::u16string(job.begin(), job.end()), c.dialect, request), c.cost.has_value());
        if (c.cost) {
            EXPECT_EQ(request.kdfMemoryMiB, c.cost->first);
            EXPECT_EQ(request.kdfPasses, c.cost->second);
        }
    }
}

// Keys beyond a password ride in the third dialect alone, each as 64 hex digits.
TEST(ParseJobString, TheThirdDialectCarriesSlotKeys)
{
    // 64 hex digits of a, which the recipient check below expects to become 32 bytes of 0xAA.
    const std::string k(64, 'a');
    struct SlotCase {
        std::string job;
        JobDialect dialect;
        std::optional<std::array<size_t, 4>>
            counts;  // key files, recipients, identities, recovery keys; nullopt: refused
    };
    // Recipients seal only, on encrypt; identities open only, on decrypt; key files and recovery
    // keys appear with both. -kf is refused in the current dialect, and a 31-byte key, a non-hex
    // digit or -kf with no value is refused.
    const SlotCase cases[] = {
        {"a -kf\"my \"\"key\"\"\" -rcp" + k + " -RCP" + k + " -rk" + k + " \"c\" \"i\"", JobDialect::Third,
         std::array<size_t, 4>{1, 2, 0, 1}},
        {"e -kf\"k\" -id" + k + " -rk" + k + " -edir\"o\" \"c\"", JobDialect::Third, std::array<size_t, 4>{1, 0, 1, 1}},
        {"a -kf\"k\" \"c\" \"i\"", JobDialect::Current, std::nullopt},
        {"a -id" + k + " \"c\" \"i\"", JobDialect::Third, std::nullopt},  // identities open, never seal
        {"e -rcp" + k + " -p\"pw\" -edir\"o\" \"c\"", JobDialect::Third, std::nullopt},
        {"a -rcp" + k.substr(2) + " \"c\" \"i\"", JobDialect::Third, std::nullopt},  // 31 bytes
        {"a -rk" + k.substr(1) + "g \"c\" \"i\"", JobDialect::Third, std::nullopt},
        {"a -kf \"c\" \"i\"", JobDialect::Third, std::nullopt},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.job);
        JobRequestW request;
        EXPECT_EQ(ParseJobString(std::u16string(c.job.begin(), c.job.end()), c.dialect, request), c.counts.has_value());
        if (!c.counts) continue;
        const auto& keys = request.slotKeys;
        EXPECT_EQ((std::array<size_t, 4>{keys.keyFiles.size(), keys.recipients.size(), keys.identities.size(),
                                         keys.recoveryKeys.size()}),
                  *c.counts);
        // Only the first case names a key file with doubled quotes, and its value comes back with
        // them collapsed.
        if (c.job.find("my") != std::string::npos) {
            EXPECT_EQ(keys.keyFiles.front(), "my \"key\"");
        }
        std::array<uint8_t, 32> fromHex{};
        // Every recipient in these cases is 64 a digits, so each must decode to 32 bytes of 0xAA.
        fromHex.fill(0xAA);
        for (const auto& recipient : keys.recipients) EXPECT_EQ(recipient, fromHex);
    }
}

template <typename String>
void Fuzz(uint64_t seed, int rounds)
{
    using Char = typename String::value_type;
    // Pieces mix blanks, quotes, option names, values, an overlong number and single high bytes,
    // some of them lead bytes, so random joins reach the tokeniser's edge cases.
    static const std::string_view kPieces[] = {
        " ",    " ",        "\"",   "\"\"", "\" ",  "-",    "a",    "e",    "A",           "E",     "p",
        "c",    "u",        "et",   "ecm",  "ekl",  "ebl",  "edir", "edo",  "ao",          "ecomp", "AES",
        "CBC",  "BLOWFISH", "0",    "1",    "2",    "16",   "32",   "-1",   "99999999999", "ff",    "x",
        "\x81", "\x9F",     "\xE0", "\xFC", "\x5C", "\xB1", "kdfm", "kdfp",
    };
    // Half the rounds damage a job that parses, to reach deeper than random text does.
    static const std::string_view kSeeds[] = {
        R"(a -etAES -ecmCBC -ekl16 -ebl16 -p"p"" w" -c"note" "/c" "/i" "/j")",
        R"(e -p"pw" -edir"/o" -ao2 -edo1 "/c")",
        R"(a -etCAMELLIA -ekl32 -u00ff -ecomp "c" "i")",
    };
    // Seeded, so a failing round repeats exactly.
    std::mt19937_64 random(seed);
    for (int round = 0; round < rounds; ++round) {
        const auto piece = [&] {
            String text;
            // One piece in eight is a single random code unit, cut down to the width.
            if (random() % 8 == 0) {
                text.push_back(static_cast<Char>(random()));  // any code unit at all
                return text;
            }
            for (char c : kPieces[random() % std::size(kPieces)])
                text.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
            return text;
        };
        String job;
        // Even rounds join 0 to 23 pieces. Odd rounds make one to three edits to a seed job.
        if (round % 2 == 0) {
            for (size_t pieces = random() % 24; pieces > 0; --pieces) job += piece();
        } else {
            for (char c : kSeeds[random() % std::size(kSeeds)]) job.push_back(static_cast<Char>(c));
            for (size_t edits = 1 + random() % 3; edits > 0; --edits) {
                // at may equal job.size(): insert appends there, erase removes nothing, and
                // replacement is skipped.
                const size_t at = random() % (job.size() + 1);
                switch (random() % 3) {
                case 0: job.insert(at, piece()); break;
                case 1: job.erase(at, random() % 4); break;
                default:
                    if (at < job.size()) job[at] = static_cast<Char>(random());
                    break;
                }
            }
        }
        for (JobDialect dialect : {JobDialect::Legacy, JobDialect::Current, JobDialect::Third}) {
            BasicJobRequest<String> request;
            // A password set beforehand must be gone after a refusal, which the comparison with a
            // default request checks.
            request.password.PushBack(Char('s'));
            if (!ParseJobString(job, dialect, request)) {
                ASSERT_EQ(request, BasicJobRequest<String>{});
                continue;
            }
            // Whatever got through is a complete job.
            ASSERT_FALSE(request.containerPath.empty());
            if (request.operation == kDecrypt) {
                ASSERT_FALSE(request.outputFolder.empty());
                ASSERT_TRUE(request.inputs.empty());
            } else {
                ASSERT_EQ(request.operation, kEncrypt);
                ASSERT_FALSE(request.inputs.empty());
            }
        }
    }
}

TEST(ParseJobString, ArbitraryInputNeverMisbehaves)
{
    // Fixed seeds and 20000 rounds per width, with each round parsed in all three dialects.
    Fuzz<std::string>(0x5eed0001, 20000);
    Fuzz<std::u16string>(0x5eed0002, 20000);
}

}  // namespace
}  // namespace qxv::jobservice
