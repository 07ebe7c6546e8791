/*
 * Gives every stored field its start-up value except EncodeVertion. DefaultSettings applies these
 * values to a new record, whose EncodeVertion starts at 0.
 */
#include "settings/settings_record.h"

namespace qxv::settings {

void SettingsRecord::ApplyDefaults()
{
    // LoadStartupSettings replaces this with OUTPUT_SOURCE_FOLDER for an installed copy that has
    // no file.
    EncFileOutputType = OUTPUT_PROGRAM_FOLDER;
    EncFileOutputPath.clear();
    EncFileOutputPathW.clear();
    AutoEncType = 1;
    EncType = 2;
    KeySize = 16;
    BlockSize = 16;
    DecFileOutputType = OUTPUT_GIVEN_FOLDER;
    DecFileOutputPath.clear();
    DecFileOutputPathW.clear();
    AutoCreateFolder = 1;
    DoubleCreateFolder = 1;
    SuperscriptionConfirm = 1;
    NewUpDataFileConfirm = 0;
    IsOpenPassword = 0;
    IsOpenPasswordUseEnc = 0;
    AppOpenPassword.clear();
    Comment.clear();
    CommentW.clear();
    DoubleClickDec = 0;
    ShortCutEncryption = 0;
    ShortCutDecryption = 0;
    ContextEncryption = 0;
    ContextDecryption = 0;
    RecoveryKey = 0;
}

SettingsRecord DefaultSettings()
{
    // The new record's EncodeVertion of 0 is not 1, so WritesLegacyFormat is false for it.
    SettingsRecord record;
    record.ApplyDefaults();
    return record;
}

}  // namespace qxv::settings
