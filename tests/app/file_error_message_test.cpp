#include "app/file_error_message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::app {
namespace {

// The texts are spelled out here, apart from the program's constants.
const std::u16string kAdvice =
    u"ファイル名またはパスが長い場合は、ファイル名を変更するかほかのフォルダにコピーしてください。"
    u"ファイルが作成できない場合は、ほかのフォルダか環境で再実行してください。";

struct MessageCase {
    const char* name;
    platform::Win32Error error;
    std::u16string fileName;
    bool advice;
    std::u16string expected;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class FileErrorMessageTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(FileErrorMessageTable, BothWidthsSayTheSame)
{
    const MessageCase& c = GetParam();
    EXPECT_EQ(FileErrorMessage(c.error, c.fileName, c.advice), c.expected);

    const platform::NarrowText narrowName = platform::Cp932FromUtf16(c.fileName);
    ASSERT_FALSE(narrowName.lostCharacters);
    const platform::NarrowText narrowExpected = platform::Cp932FromUtf16(c.expected);
    ASSERT_FALSE(narrowExpected.lostCharacters);
    EXPECT_EQ(FileErrorMessage(c.error, narrowName.bytes, c.advice), narrowExpected.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileErrorMessageTable,
    ::testing::Values(
        // The system text loses its "\r\n" and sits in the full-width parentheses.
        MessageCase{
            "NameAndAdvice", platform::kErrorAccessDenied, u"/home/u/書類.txt", true,
            u"/home/u/書類.txt\nファイルアクセス時にエラーが発生しました。（アクセスが拒否されました。）\n" + kAdvice},
        // A path that is not there at all is no matter of long names: the advice asks what happened to it.
        MessageCase{
            "MissingFile", platform::kErrorFileNotFound, u"/home/u/書類.txt", true,
            u"/home/u/書類.txt\nファイルアクセス時にエラーが発生しました。（指定されたファイルが見つかりません。）\n"
            u"この場所にはありません。移動したか、名前を変えましたか？"},
        MessageCase{"MissingFolder", platform::kErrorPathNotFound, u"/home/u/なし/a", true,
                    u"/home/u/なし/a\nファイルアクセス時にエラーが発生しました。（指定されたパスが見つかりません。）\n"
                    u"この場所にはありません。移動したか、名前を変えましたか？"},
        MessageCase{"MissingWithoutAdvice", platform::kErrorFileNotFound, u"/x", false,
                    u"/x\nファイルアクセス時にエラーが発生しました。（指定されたファイルが見つかりません。）"},
        MessageCase{"NameWithoutAdvice", platform::kErrorAccessDenied, u"/a b", false,
                    u"/a b\nファイルアクセス時にエラーが発生しました。（アクセスが拒否されました。）"},
        MessageCase{"NoName", platform::kErrorSharingViolation, u"", false,
                    u"ファイルアクセス時にエラーが発生しました。（プロセスはファイルにアクセスできません。"
                    u"別のプロセスが使用中です。）"},
        MessageCase{"NoNameWithAdvice", platform::kErrorFilenameExceedsRange, u"", true,
                    u"ファイルアクセス時にエラーが発生しました。（ファイル名または拡張子が長すぎます。）\n" + kAdvice},
        // No system text: string 164, without parentheses.
        MessageCase{"UnknownError", 99999, u"/x", false, u"/x\nファイルアクセス時にエラーが発生しました。"},
        MessageCase{"UnknownErrorWithAdvice", 99999, u"", true,
                    u"ファイルアクセス時にエラーが発生しました。\n" + kAdvice}),
    [](const ::testing::TestParamInfo<MessageCase>& test) { return test.param.name; });

TEST(FileErrorMessage, NarrowFormIsCodePage932)
{
    // フ ァ at the start and the full-width parentheses, in their 932 bytes.
    const std::string message = FileErrorMessage<std::string>(platform::kErrorFileNotFound, "", false);
    EXPECT_EQ(message.substr(0, 4), "\x83\x74\x83\x40");
    EXPECT_NE(message.find("\x81\x69"), std::string::npos);
    EXPECT_EQ(message.substr(message.size() - 2), "\x81\x6A");
}

TEST(FileErrorMessage, NarrowNameKeepsItsBytes)
{
    // Not valid 932: a round trip through UTF-16 would lose it.
    const std::string name = "/tmp/\xFF\x95\x5C";
    const std::string message = FileErrorMessage(platform::kErrorPathNotFound, name, false);
    EXPECT_EQ(message.substr(0, name.size() + 1), name + "\n");
}

}  // namespace
}  // namespace qxv::app
