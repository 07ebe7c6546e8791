/*
 * Checks three rules of SettingsRecord: a new record is all zeros and empty strings, ApplyDefaults
 * resets the fields it covers while keeping EncodeVertion, and WritesLegacyFormat is true for
 * version 1 alone.
 */
#include "settings/settings_record.h"

#include <gtest/gtest.h>

namespace qxv::settings {
namespace {

TEST(SettingsRecord, ConstructsAllZeroAndEmpty)
{
    // Construction sets no defaults; those come only from ApplyDefaults or DefaultSettings.
    const SettingsRecord record;
    for (int32_t value :
         {record.EncFileOutputType, record.AutoEncType, record.EncType, record.KeySize, record.BlockSize,
          record.DecFileOutputType, record.AutoCreateFolder, record.DoubleCreateFolder, record.SuperscriptionConfirm,
          record.NewUpDataFileConfirm, record.IsOpenPassword, record.IsOpenPasswordUseEnc, record.DoubleClickDec,
          record.ShortCutEncryption, record.ShortCutDecryption, record.ContextEncryption, record.ContextDecryption,
          record.EncodeVertion, record.RecoveryKey}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_TRUE(record.EncFileOutputPath.empty() && record.DecFileOutputPath.empty() &&
                record.AppOpenPassword.empty() && record.Comment.empty());
    EXPECT_TRUE(record.EncFileOutputPathW.empty() && record.DecFileOutputPathW.empty() && record.CommentW.empty());
}

TEST(SettingsRecord, DefaultsSetTheirFieldsAndKeepTheFormatChoice)
{
    SettingsRecord record;
    record.EncodeVertion = kEncodeVertionLegacy;
    record.Comment = "old";
    record.CommentW = u"old";
    record.ContextDecryption = 7;
    // Comment, CommentW and ContextDecryption are expected back at empty and zero, so
    // ApplyDefaults clears fields that have no default, not just the ones it sets.
    record.ApplyDefaults();

    SettingsRecord expected;
    expected.EncFileOutputType = OUTPUT_PROGRAM_FOLDER;
    expected.AutoEncType = 1;
    expected.EncType = 2;
    expected.KeySize = 16;
    expected.BlockSize = 16;
    expected.DecFileOutputType = OUTPUT_GIVEN_FOLDER;
    expected.AutoCreateFolder = 1;
    expected.DoubleCreateFolder = 1;
    expected.SuperscriptionConfirm = 1;
    expected.EncodeVertion = kEncodeVertionLegacy;  // not a default: kept
    EXPECT_EQ(record, expected);
    // DefaultSettings starts from a zero record, so its EncodeVertion stays 0.
    EXPECT_EQ(DefaultSettings().EncodeVertion, 0);
}

TEST(SettingsRecord, OnlyVersionOneWritesTheLegacyFormat)
{
    const struct {
        int32_t encodeVertion;
        bool legacy;
    } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}, {3, false}};
    for (const auto& c : cases) {
        SettingsRecord record;
        record.EncodeVertion = c.encodeVertion;
        EXPECT_EQ(record.WritesLegacyFormat(), c.legacy) << c.encodeVertion;
    }
}

}  // namespace
}  // namespace qxv::settings
