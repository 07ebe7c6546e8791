#pragma once
#include <string>
#include <string_view>
#include <type_traits>

#include "app/text_catalogue.h"
#include "platform/text_encoding.h"

namespace qxv::app {

// Texts of the string table that more than one part of the program shows,
// named by meaning; the comment gives the number in the table.
// The program's name: every caption, and the title another copy looks for.
inline constexpr std::u16string_view kTextProgramName = u"QX ヴォルティン2";     // 128
inline constexpr std::u16string_view kTextJobStopped = u"作業を中断しました。";  // 136
inline constexpr std::u16string_view kTextPasswordsDiffer =
    u"パスワードと確認パスワードが一致しません。   \nもう一度入力してください。";                           // 140
inline constexpr std::u16string_view kTextPasswordRequired = u"パスワードは必ず入力して下さい。 ";          // 145
inline constexpr std::u16string_view kTextOverwriteQuestion = u"'%s'は既に存在します。\n上書きしますか？";  // 148
inline constexpr std::u16string_view kTextOtherVersion =
    u"バージョンが異なる暗号ファイルのため復号化できません。";  // 149
inline constexpr std::u16string_view kTextNotAContainer =
    u"QX ヴォルティン2で暗号化されたファイルではありません。";                           // 150
inline constexpr std::u16string_view kTextDecryptionFailed = u"復号化に失敗しました。";  // 152
inline constexpr std::u16string_view kTextEncryptionFailed = u"暗号化に失敗しました。";  // 153
inline constexpr std::u16string_view kTextLegacyNoUnicodeNames =
    u"ブリンドル形式は、Unicode文字を含むファイル名またはフォルダ名をサポートしていません。";  // 159
inline constexpr std::u16string_view kTextFileAccessErrorNamed =
    u"ファイルアクセス時にエラーが発生しました。（%s）";                                            // 160
inline constexpr std::u16string_view kTextChooseOtherOutput = u"出力先を指定しなおしてください。";  // 161
inline constexpr std::u16string_view kTextLongNameAdvice =
    u"ファイル名またはパスが長い場合は、ファイル名を変更するかほかのフォルダにコピーしてください。"
    u"ファイルが作成できない場合は、ほかのフォルダか環境で再実行してください。";  // 162
// In place of 162 where the path does not exist at all: no name is too long there.
inline constexpr std::u16string_view kTextMissingPathAdvice =
    u"この場所にはありません。移動したか、名前を変えましたか？";
inline constexpr std::u16string_view kTextContainerFilter = u"暗号ファイル(*.lock)";  // 163: the save dialog's filter
inline constexpr std::u16string_view kTextFileAccessError = u"ファイルアクセス時にエラーが発生しました。";     // 164
inline constexpr std::u16string_view kTextNoPasswordRecord = u"このファイルはパスワードでは復号できません。";  // 171

// Texts of this program's own, named by what they say.
inline constexpr std::u16string_view kTextPasswordOnlyQuotes =
    u"ダブルクォーテーション（\"）だけのパスワードは使用できません。\n別のパスワードを入力してください。";
inline constexpr std::u16string_view kTextPasswordOutside932 =
    u"パスワードに使用できない文字（%s）が含まれています。\n"
    u"シフトJISで表せる文字だけでパスワードを入力してください。";
// A comment for the legacy format with characters 932 cannot hold; %s names them.
inline constexpr std::u16string_view kTextCommentOutside932 =
    u"コメントに使用できない文字（%s）が含まれています。\n"
    u"旧形式ではシフトJISで表せる文字だけでコメントを入力してください。";
// A folder or comment with a character the settings file cannot keep; %s is the character.
inline constexpr std::u16string_view kTextSettingsCannotHold =
    u"「%s」は設定に保存できないため使用できません。\n別の文字で入力してください。";
// After a job that succeeded but left something out or cut it: the heading,
// then one line a warning, its path and one of the reasons.
inline constexpr std::u16string_view kTextJobWarnings = u"次の項目はそのままでは暗号化されませんでした。";
inline constexpr std::u16string_view kTextWarningNotARegularFile = u"通常のファイルではないため、含めませんでした";
inline constexpr std::u16string_view kTextWarningGrewWhileRead =
    u"読み込み中に大きくなったため、一覧にした時の大きさまで暗号化しました";
inline constexpr std::u16string_view kTextWarningLinkToAncestor = u"上のフォルダを指すリンクのため、たどりませんでした";
inline constexpr std::u16string_view kTextWarningBackslashInName =
    u"名前にバックスラッシュが含まれている（Windowsでは区切り文字になる）ため、含めませんでした";
inline constexpr std::u16string_view kTextWarningSwappedForLink =
    u"一覧にした後でリンクに置き換えられたため、読み込まずに0で埋めて暗号化しました";
inline constexpr std::u16string_view kTextWarningNameWindowsCannotHold =
    u"暗号化しましたが、Windows版ではこの名前で復号化できません";
inline constexpr std::u16string_view kTextWarningShrankWhileRead =
    u"読み込み中に小さくなったため、足りない部分を0で埋めて暗号化しました";
inline constexpr std::u16string_view kTextWarningNameNotUtf8 =
    u"名前がUTF-8ではない（この形式には保存できない）ため、含めませんでした";
inline constexpr std::u16string_view kTextWarningGoneBeforeRead =
    u"一覧にした後で削除されたかフォルダに置き換えられたため、読み込まずに0で埋めて暗号化しました";
inline constexpr std::u16string_view kTextWarningSpecialBitsNotRestored =
    u"復号化しましたが、特殊なアクセス権（setuid・setgid・スティッキー）は復元しませんでした";
// After a decryption that left files out and went on: the heading, then one
// line a file, its path and one of the reasons.
inline constexpr std::u16string_view kTextUnrestored = u"次の項目は復元できませんでした。";
inline constexpr std::u16string_view kTextUnrestoredDamaged = u"データが壊れています";
inline constexpr std::u16string_view kTextUnrestoredNameNotHeld = u"この名前はこのファイルシステムでは使えません";
// The third format tells a damaged container, an altered one (the password
// opened it), a newer one and a header whose key cost is out of bounds apart.
inline constexpr std::u16string_view kTextContainerDamaged = u"暗号ファイルが壊れているため復号化できません。";
inline constexpr std::u16string_view kTextContainerAltered =
    u"暗号ファイルは作成後に書き換えられています。パスワードは正しいですが、内容が変更されているため復号化できません。";
inline constexpr std::u16string_view kTextMadeByNewerVersion =
    u"新しいバージョンのQX ヴォルティン2で作成された暗号ファイルのため復号化できません。";
inline constexpr std::u16string_view kTextKeyCostTooHigh =
    u"暗号ファイルが鍵の計算に許容量を超えるメモリーまたは回数を求めているため開けません。"
    u"ファイルが壊れているか、細工されています。";
inline constexpr std::u16string_view kTextKeyCostTooLow =
    u"暗号ファイルの鍵の計算がどの作成時よりも軽く設定されているため開きません。"
    u"パスワードを推測しやすくするために書き換えられた可能性があります。";

// The third format's words for a library code; empty for a code whose text
// the Windows formats' messages already give.
// The third format keeps the map of its files at its end: a cut container has none.
inline constexpr std::u16string_view kTextContainerEndMissing =
    u"暗号ファイルの末尾が失われています（途中で切れているか、後ろに何かが付け加えられています）。\n"
    u"ファイルの一覧は末尾にあるため、何も復元できません。";
// The password key's derivation could not have the memory its cost asks for.
inline constexpr std::u16string_view kTextKeyNeedsMemory =
    u"パスワードから鍵を作るのに必要なメモリを確保できませんでした。\n"
    u"このプログラムが使えるメモリの上限を超えています。";
inline std::u16string_view ThirdFormatRefusalText(int32_t libraryCode)
{
    switch (libraryCode) {
    case 10: return kTextContainerDamaged;  // the engine's format error
    case 20: return kTextMadeByNewerVersion;
    case 21: return kTextKeyCostTooHigh;
    case 22: return kTextKeyCostTooLow;
    case 23: return kTextContainerAltered;
    case 26: return kTextKeyNeedsMemory;
    case 25: return kTextContainerEndMissing;
    default: return {};
    }
}

// A key file chosen for a new container or to open one; the path follows on its own line.
inline constexpr std::u16string_view kTextKeyFileMissing = u"キーファイルが見つかりません。";
inline constexpr std::u16string_view kTextKeyFileNotAFile = u"キーファイルには通常のファイルを指定してください。";
inline constexpr std::u16string_view kTextKeyFileTooShort =
    u"キーファイルには32バイト以上のファイルを指定してください。";
// A recovery key typed to open a container: a group whose check digit does
// not hold (%s is its number from 1), or not 16 groups of six digits at all.
inline constexpr std::u16string_view kTextRecoveryKeyTypo = u"回復キーの%s番目の組に入力の誤りがあります。";
inline constexpr std::u16string_view kTextRecoveryKeyGroups = u"回復キーは6桁の数字16組です。";
// An identity file others may read or change (%s: its permission bits), or
// another user's (%s: that user's id); the path follows on its own line.
inline constexpr std::u16string_view kTextIdentityFileOpenToOthers =
    u"この秘密鍵ファイルは、ほかのユーザーも読み取りや変更ができる設定です（アクセス権 %s）。"
    u"自分だけが読み書きできるようにしてください（chmod 600）。";
inline constexpr std::u16string_view kTextIdentityFileOfAnotherUser =
    u"この秘密鍵ファイルはほかのユーザー（uid %s）のもので、そのユーザーは読み取りも変更もできます。";
// A new container with neither a password nor a key file.
inline constexpr std::u16string_view kTextPasswordOrKeyFileRequired =
    u"パスワードかキーファイルの少なくとも一方を指定してください。";
// The unlock dialog that also takes a recovery key, with nothing typed.
inline constexpr std::u16string_view kTextSomeKeyRequired =
    u"パスワード、キーファイル、回復キーのいずれかを入力してください。";
// None of the keys given opens the container: what would, one kind a line
// after the heading, and never which key failed.
inline constexpr std::u16string_view kTextOpensWith = u"この暗号ファイルは次のいずれかで開けます。";
inline constexpr std::u16string_view kTextKindPassword = u"パスワード";
inline constexpr std::u16string_view kTextKindUserKey = u"ユーザーキー（このユーザーとこのコンピューター）";
inline constexpr std::u16string_view kTextKindKeyFile = u"キーファイル";
inline constexpr std::u16string_view kTextKindPasswordAndKeyFile = u"パスワードとキーファイルの両方";
inline constexpr std::u16string_view kTextKindIdentity = u"秘密鍵（アイデンティティ）ファイル";
inline constexpr std::u16string_view kTextKindRecoveryKey = u"回復キー";
inline constexpr std::u16string_view kTextKindNewer = u"新しいバージョンだけが知っている種類の鍵";

// qxvaultine2 --help.
inline constexpr std::u16string_view kTextUsage =
    u"使い方: qxvaultine2 [-e | -d] [パス...]\n"
    u"  パスなし      設定画面を開きます\n"
    u"  パス...       ファイルやフォルダを暗号化し、暗号ファイル (.lock) を復号化します\n"
    u"  -e            指定したものをすべて暗号化します\n"
    u"  -d            暗号ファイルだけを復号化します\n"
    u"  --help        この説明を表示します\n"
    u"  --version     バージョンを表示します\n";
// A folder typed without a leading "/" or "~"; %s is the text typed.
inline constexpr std::u16string_view kTextRelativeFolder =
    u"フォルダは「/」または「~」で始まるパスで指定してください。\n%s";
// A command-line argument that is not UTF-8; %s is the argument, its stray bytes as \xNN.
inline constexpr std::u16string_view kTextArgumentNotUtf8 =
    u"コマンドラインの引数がUTF-8の文字列ではないため、指定されたファイルは処理しません。\n%s";

// A text in the width of String: UTF-16 as it is, or its code page 932 form
// for the legacy library's side.
template <typename String>
String InWidth(std::u16string_view text)
{
    if constexpr (std::is_same_v<String, std::u16string>) {
        return String(text);
    } else {
        static_assert(std::is_same_v<String, std::string>);
        return platform::Cp932FromUtf16(text).bytes;
    }
}

}  // namespace qxv::app
