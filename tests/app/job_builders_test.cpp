#include "app/job_builders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "jobservice/job_string.h"

namespace qxv::app {
namespace {

using jobservice::BasicJobRequest;
using jobservice::JobDialect;
using jobservice::ParseJobString;

template <typename String>
String Ascii(std::string_view text)
{
    return String(text.begin(), text.end());
}

TEST(BuildEncryptJob, ExactText)
{
    // 表 is 0x95 0x5C in code page 932: the trail byte must not be touched.
    EXPECT_EQ(BuildEncryptJob<std::string>("/tmp/\x95\x5C.lock", {"/in a", "/b"}, "p\"w d", "say \"hi\""),
              R"(a -etAES -ekl16 -ebl16 -p"p""w d" -c"say ""hi""" "/tmp/)"
              "\x95\x5C"
              R"(.lock" "/in a" "/b")");
    // No comment option for an empty comment; the narrow form never says -eComp.
    EXPECT_EQ(BuildEncryptJob<std::string>("c", {"i"}, "pw", "", {2, 16, 16, true}),
              R"(a -etAES -ekl16 -ebl16 -p"pw" "c" "i")");
    EXPECT_EQ(BuildEncryptJob<std::u16string>(u"/c", {u"/表"}, u"pw", u"", {2, 32, 16, true}),
              uR"(a -etAES -ekl32 -ebl16 -eComp -p"pw" "/c" "/表")");
    EXPECT_EQ(BuildEncryptJob<std::u16string>(u"c", {u"i"}, u"", u"n", {4, 56, 8, false}),
              uR"(a -etBLOWFISH -ekl56 -ebl8 -c"n" "c" "i")");
    EXPECT_EQ(BuildEncryptJob<std::u16string>(u"c", {}, u"", u"", {6, 16, 16, false}),
              uR"(a -etCAMELLIA -ekl16 -ebl16 "c")");
    EXPECT_THROW(BuildEncryptJob<std::u16string>(u"c", {u"i"}, u"pw", u"", {3, 16, 16, false}), std::invalid_argument);
}

TEST(BuildDecryptJob, ExactText)
{
    EXPECT_EQ(BuildDecryptJob<std::string>("/c.lock", "a\"b", "/out dir", true, false, true, false),
              R"(e -p"a""b" -edir"/out dir" -ao0 -edo1 "/c.lock")");
    // The narrow form names even an empty password; the wide form leaves it out.
    EXPECT_EQ(BuildDecryptJob<std::string>("c", "", "o", false, true, false, true),
              R"(e -p"" -edir"o" -ao1 -edo0 "c")");
    EXPECT_EQ(BuildDecryptJob<std::u16string>(u"c", u"", u"o", true, true, true, true),
              uR"(e -edir"o" -ao2 -edo2 "c")");
    EXPECT_EQ(BuildDecryptJob<std::u16string>(u"c", u"表", u"o", true, true, true, true),
              uR"(e -p"表" -edir"o" -ao2 -edo2 "c")");
}

// What the builders write, the parser must read back as meant.
template <typename String>
void CheckEncryptRoundTrip(JobDialect dialect, const EncryptJobParameters& parameters, const String& container,
                           const std::vector<String>& inputs, const String& password, const String& comment)
{
    BasicJobRequest<String> expected;
    expected.operation = jobservice::kEncrypt;
    expected.containerPath = container;
    expected.inputs = inputs;
    expected.password = crypto::SecretText<String>(password);
    expected.comment = comment;
    expected.cipher = parameters.cipherId;
    expected.keyLength = parameters.keyLength;
    expected.blockLength = parameters.blockLength;
    expected.compress = std::is_same_v<String, std::u16string> && parameters.compress;

    const auto job = BuildEncryptJob(container, inputs, password, comment, parameters);
    BasicJobRequest<String> parsed;
    ASSERT_TRUE(ParseJobString(job, dialect, parsed));
    EXPECT_TRUE(parsed == expected);
    EXPECT_EQ(parsed.password.Text(), password);
    EXPECT_EQ(parsed.comment, comment);
}

TEST(JobBuilders, EncryptJobsParseBack)
{
    // Quotes next to blanks and at either end, blanks in paths, 0x5C trail bytes.
    for (std::string_view password : {"pw", "a\" b", "\"x\"", "x\"\" \" y"}) {
        SCOPED_TRACE(password);
        CheckEncryptRoundTrip<std::string>(JobDialect::Legacy, kDefaultEncryptJobParameters,
                                           "/out/\x95\x5C \x83\x5C.lock", {"/in put", "/\x94\x5C\\", "/x"},
                                           std::string(password), "a \"note\" ");
        CheckEncryptRoundTrip<std::string>(JobDialect::Legacy, kDefaultEncryptJobParameters, "/c", {"/i"},
                                           std::string(password), "");
        // Linux names may hold quotes anywhere, even before a blank or at either end.
        CheckEncryptRoundTrip<std::string>(JobDialect::Legacy, kDefaultEncryptJobParameters, "/q\" x.lock",
                                           {"\"/lead", "/trail\"", "/a\"\" \"b", "/\x95\x5C\"\" "},
                                           std::string(password), "");
        const std::u16string wide = Ascii<std::u16string>(password);
        for (const EncryptJobParameters& p :
             {kDefaultEncryptJobParameters, EncryptJobParameters{2, 32, 16, true},
              EncryptJobParameters{4, 56, 8, false}, EncryptJobParameters{6, 32, 16, true}}) {
            CheckEncryptRoundTrip<std::u16string>(JobDialect::Current, p, u"/out/表 ソ.lock", {u"/in put", u"/能\\"},
                                                  wide, u"\" note \"");
        }
    }
}

template <typename String>
void CheckDecryptRoundTrip(JobDialect dialect, const String& password)
{
    for (int bits = 0; bits < 16; ++bits) {
        const bool superscription = bits & 1, newUpData = bits & 2, autoCreate = bits & 4, doubleCreate = bits & 8;
        SCOPED_TRACE(::testing::Message()
                     << "overwrite " << superscription << newUpData << " folder " << autoCreate << doubleCreate);
        BasicJobRequest<String> expected;
        expected.operation = jobservice::kDecrypt;
        expected.containerPath = Ascii<String>("/my \" c.lock\"");
        expected.password = crypto::SecretText<String>(password);
        expected.outputFolder = Ascii<String>("/out\" dir");
        expected.confirmOverwrite = superscription;
        expected.skipWhenSameOrNewer = superscription && newUpData;
        expected.createFolder = autoCreate;
        expected.noDoubleFolder = autoCreate && doubleCreate;

        const auto job = BuildDecryptJob(expected.containerPath, password, expected.outputFolder, superscription,
                                         newUpData, autoCreate, doubleCreate);
        BasicJobRequest<String> parsed;
        ASSERT_TRUE(ParseJobString(job, dialect, parsed));
        EXPECT_TRUE(parsed == expected);
        EXPECT_EQ(parsed.password.Text(), password);
    }
}

TEST(JobBuilders, DecryptJobsParseBackForEveryOverwriteAndFolderChoice)
{
    CheckDecryptRoundTrip<std::string>(JobDialect::Legacy, "a\" b");
    CheckDecryptRoundTrip<std::string>(JobDialect::Legacy, "\x95\x5C\"");
    CheckDecryptRoundTrip<std::u16string>(JobDialect::Current, u"a\" b");
    CheckDecryptRoundTrip<std::u16string>(JobDialect::Current, u"");
}

// Which passwords the builders and the tokeniser bring back as typed, and that
// JobStringCanCarryPassword refuses exactly those that do not come back.
TEST(JobBuilders, PasswordsMadeOnlyOfQuotesDoNotSurvive)
{
    constexpr std::string_view kRefused = "(job refused)";  // a wide encrypt job needs a password or a key
    struct Case {
        std::string_view password;
        bool carried;
        // What the parser reads back from: narrow encrypt, narrow decrypt, wide encrypt, wide decrypt.
        std::string_view arrives[4];
    };
    const Case cases[] = {
        {"\"", false, {"", "", kRefused, ""}},
        {"\"\"", false, {"\"", "\"", "\"", "\""}},
        {"\"\"\"\"", false, {"\"\"\"", "\"\"\"", "\"\"\"", "\"\"\""}},
        {"\" ", true, {"\" ", "\" ", "\" ", "\" "}},
        {" \"", true, {" \"", " \"", " \"", " \""}},
        {"\" \"", true, {"\" \"", "\" \"", "\" \"", "\" \""}},
        {"\"\"\"a", true, {"\"\"\"a", "\"\"\"a", "\"\"\"a", "\"\"\"a"}},
        {"a\"\"\"", true, {"a\"\"\"", "a\"\"\"", "a\"\"\"", "a\"\"\""}},
        {"\"\"x\"\"", true, {"\"\"x\"\"", "\"\"x\"\"", "\"\"x\"\"", "\"\"x\"\""}},
        // Not refused by the rule: whether an empty password may be used is the callers' own rule.
        {"", true, {"\"", "\"", kRefused, ""}},
    };
    const auto arrival = [&]<typename Job>(const Job& job, JobDialect dialect) {
        BasicJobRequest<std::basic_string<typename Job::value_type>> parsed;
        if (!ParseJobString(job, dialect, parsed)) return std::string(kRefused);
        return std::string(parsed.password.begin(), parsed.password.end());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '[' << c.password << ']');
        const auto narrow = std::string(c.password);
        const auto wide = Ascii<std::u16string>(c.password);
        EXPECT_EQ(arrival(BuildEncryptJob<std::string>("c", {"i"}, narrow, ""), JobDialect::Legacy), c.arrives[0]);
        EXPECT_EQ(arrival(BuildDecryptJob<std::string>("c", narrow, "o", true, false, true, false), JobDialect::Legacy),
                  c.arrives[1]);
        EXPECT_EQ(arrival(BuildEncryptJob<std::u16string>(u"c", {u"i"}, wide, u""), JobDialect::Current), c.arrives[2]);
        EXPECT_EQ(
            arrival(BuildDecryptJob<std::u16string>(u"c", wide, u"o", true, false, true, false), JobDialect::Current),
            c.arrives[3]);
        EXPECT_EQ(jobservice::JobStringCanCarryPassword(wide), c.carried);
    }
}

TEST(JobBuilders, NarrowEmptyPasswordComesBackAsALoneQuote)
{
    // "-p\"\"" collapses to -p" in the parser. Callers must not rely on an
    // empty narrow password surviving the trip; the wide form omits -p instead.
    jobservice::JobRequestA parsed;
    ASSERT_TRUE(ParseJobString(BuildDecryptJob<std::string>("c", "", "o", true, false, true, false), JobDialect::Legacy,
                               parsed));
    EXPECT_EQ(parsed.password.Text(), "\"");
}

}  // namespace
}  // namespace qxv::app
