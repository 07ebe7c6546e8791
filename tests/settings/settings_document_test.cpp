#include "settings/settings_document.h"

#include <gtest/gtest.h>

#include <optional>

namespace qxv::settings {
namespace {

std::optional<std::string> Value(const SettingsDocument& document, const char* section, const char* key)
{
    const std::string* value = document.Find(section, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

TEST(SettingsDocument, WritesSectionsAndKeysInFirstSetOrder)
{
    SettingsDocument document;
    document.Set("B", "one", "1");
    document.Set("A", "two", "2");
    document.Set("B", "three", "3");
    document.Set("B", "one", "uno");  // keeps its place
    EXPECT_EQ(document.Text(), "[B]\r\none=uno\r\nthree=3\r\n\r\n[A]\r\ntwo=2\r\n\r\n");
}

TEST(SettingsDocument, ParsesTheWrittenText)
{
    SettingsDocument written;
    written.Set("S", "k", "v");
    written.Set("T", "k", "w x");
    const SettingsDocument parsed = SettingsDocument::Parse(written.Text());
    EXPECT_EQ(parsed.Text(), written.Text());
    EXPECT_EQ(Value(parsed, "T", "k"), "w x");
}

TEST(SettingsDocument, ParseKeepsOnlyWellFormedLines)
{
    const struct {
        const char* text;
        const char* section;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"[S]\r\nk=v\r\n", "S", "k", "v"},
        {"[S]\r\nk=v", "S", "k", "v"},              // no final line break
        {"k=v\r\n[S]\r\n", "", "k", "v"},           // before any section
        {"[S]\r\nk=\r\n", "S", "k", std::nullopt},  // empty value counts as missing
        {"[S]\r\n=v\r\n", "S", "", std::nullopt},
        {"[S]\r\nk=a=b\r\n", "S", "k", std::nullopt},  // a value with '=' is lost
        {"[S]\r\nk==b\r\n", "S", "k", std::nullopt},
        {"[S]\r\nk\r\n", "S", "k", std::nullopt},
        {"[S]\r\n\r\n\r\nk=v\r\n", "S", "k", "v"},   // empty lines ignored
        {"[s]\r\nk=v\r\n", "S", "k", std::nullopt},  // names compare with case
        {"[S]\r\nK=v\r\n", "S", "k", std::nullopt},
        {"[S]\r\nk=1\r\n[T]\r\n[S]\r\nk=2\r\n", "S", "k", "2"},  // a section reopened, the later value wins
        {"[]\r\nk=v\r\n", "", "k", "v"},
        {"[S\r\nk=v\r\n", "", "k", "v"},                  // not a header: still in ""
        {"[S]\r\nk=v\nj=w\r\n", "S", "k", std::nullopt},  // a lone LF does not end a line
        {"[S]\r\nk=v\rx\r\n", "S", "k", "v\rx"},
        {"[S]\r\n k = v \r\n", "S", " k ", " v "},  // no trimming
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Value(SettingsDocument::Parse(c.text), c.section, c.key), c.value) << c.text;
    }
}

TEST(SettingsDocument, ManyDistinctKeysParseQuickly)
{
    std::string text = "[S]\r\n";
    for (int i = 0; i < 100000; ++i) text += "k" + std::to_string(i) + "=v\r\n";
    const SettingsDocument document = SettingsDocument::Parse(text);
    EXPECT_EQ(Value(document, "S", "k99999"), "v");
}

}  // namespace
}  // namespace qxv::settings
