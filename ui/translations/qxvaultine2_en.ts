<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>qxv</name>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>QX ヴォルティン2</source>
        <translation>QX Vaultine2</translation>
    </message>
    <message>
        <source>作業を中断しました。</source>
        <translation>The operation was cancelled.</translation>
    </message>
    <message>
        <source>パスワードと確認パスワードが一致しません。   
もう一度入力してください。</source>
        <translation>The password and its confirmation do not match.
Please enter them again.</translation>
    </message>
    <message>
        <source>パスワードは必ず入力して下さい。 </source>
        <translation>Please enter a password.</translation>
    </message>
    <message>
        <source>&apos;%s&apos;は既に存在します。
上書きしますか？</source>
        <translation>&apos;%s&apos; already exists.
Do you want to replace it?</translation>
    </message>
    <message>
        <source>バージョンが異なる暗号ファイルのため復号化できません。</source>
        <translation>This container was made by another version and cannot be decrypted.</translation>
    </message>
    <message>
        <source>QX ヴォルティン2で暗号化されたファイルではありません。</source>
        <translation>This file was not encrypted with QX Vaultine2.</translation>
    </message>
    <message>
        <source>復号化に失敗しました。</source>
        <translation>Decryption failed.</translation>
    </message>
    <message>
        <source>暗号化に失敗しました。</source>
        <translation>Encryption failed.</translation>
    </message>
    <message>
        <source>ブリンドル形式は、Unicode文字を含むファイル名またはフォルダ名をサポートしていません。</source>
        <translation>The legacy format does not support file or folder names with Unicode characters.</translation>
    </message>
    <message>
        <source>ファイルアクセス時にエラーが発生しました。（%s）</source>
        <translation>An error occurred while accessing a file. (%s)</translation>
    </message>
    <message>
        <source>出力先を指定しなおしてください。</source>
        <translation>Please choose another destination.</translation>
    </message>
    <message>
        <source>ファイル名またはパスが長い場合は、ファイル名を変更するかほかのフォルダにコピーしてください。ファイルが作成できない場合は、ほかのフォルダか環境で再実行してください。</source>
        <translation>If the file name or path is long, rename the file or copy it to another folder. If the file cannot be created, try again in another folder or environment.</translation>
    </message>
    <message>
        <source>暗号ファイル(*.lock)</source>
        <translation>Encrypted files (*.lock)</translation>
    </message>
    <message>
        <source>ファイルアクセス時にエラーが発生しました。</source>
        <translation>An error occurred while accessing a file.</translation>
    </message>
    <message>
        <source>このファイルはパスワードでは復号できません。</source>
        <translation>This file cannot be decrypted with a password.</translation>
    </message>
    <message>
        <source>ダブルクォーテーション（&quot;）だけのパスワードは使用できません。
別のパスワードを入力してください。</source>
        <translation>A password made only of double quotes (&quot;) cannot be used.
Please enter another password.</translation>
    </message>
    <message>
        <source>パスワードに使用できない文字（%s）が含まれています。
シフトJISで表せる文字だけでパスワードを入力してください。</source>
        <translation>The password contains characters that cannot be used (%s).
Please use only characters that Shift_JIS can hold.</translation>
    </message>
    <message>
        <source>パスワードの強度</source>
        <translation>Password strength</translation>
    </message>
    <message>
        <source>とても弱い</source>
        <translation>Very weak</translation>
    </message>
    <message>
        <source>弱い</source>
        <translation>Weak</translation>
    </message>
    <message>
        <source>強い</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>推測されるまでの目安: %1（%2）</source>
        <translation>Estimated time to guess: %1 (%2)</translation>
    </message>
    <message>
        <source>GPU 1枚、MD5</source>
        <translation>one GPU, MD5</translation>
    </message>
    <message>
        <source>GPU 1枚、Argon2id %1 MiB・%2回</source>
        <translation>one GPU, Argon2id %1 MiB × %2</translation>
    </message>
    <message>
        <source>1秒未満</source>
        <translation>less than a second</translation>
    </message>
    <message>
        <source>約1秒</source>
        <translation>about a second</translation>
    </message>
    <message>
        <source>約%1秒</source>
        <translation>about %1 seconds</translation>
    </message>
    <message>
        <source>約%1分</source>
        <translation>about %1 minutes</translation>
    </message>
    <message>
        <source>約%1時間</source>
        <translation>about %1 hours</translation>
    </message>
    <message>
        <source>約%1日</source>
        <translation>about %1 days</translation>
    </message>
    <message>
        <source>約%1か月</source>
        <translation>about %1 months</translation>
    </message>
    <message>
        <source>約%1年</source>
        <translation>about %1 years</translation>
    </message>
    <message>
        <source>100万年以上</source>
        <translation>over a million years</translation>
    </message>
    <message>
        <source>推測されやすいパスワードです。
より長く、予測しにくいパスワードをおすすめします。</source>
        <translation>This password is easy to guess.
A longer, less predictable password is recommended.</translation>
    </message>
    <message>
        <source>コメントに使用できない文字（%s）が含まれています。
旧形式ではシフトJISで表せる文字だけでコメントを入力してください。</source>
        <translation>The comment contains characters that cannot be used (%s).
In the legacy format, please use only characters that Shift_JIS can hold.</translation>
    </message>
    <message>
        <source>「%s」は設定に保存できないため使用できません。
別の文字で入力してください。</source>
        <translation>"%s" cannot be kept in the settings and cannot be used.
Please use other characters.</translation>
    </message>
    <message>
        <source>次の項目はそのままでは暗号化されませんでした。</source>
        <translation>These items were not encrypted as they are:</translation>
    </message>
    <message>
        <source>通常のファイルではないため、含めませんでした</source>
        <translation>not a regular file, left out</translation>
    </message>
    <message>
        <source>読み込み中に大きくなったため、一覧にした時の大きさまで暗号化しました</source>
        <translation>grew while it was read, encrypted at the size it had when listed</translation>
    </message>
    <message>
        <source>上のフォルダを指すリンクのため、たどりませんでした</source>
        <translation>a link to a folder above it, not followed</translation>
    </message>
    <message>
        <source>名前にバックスラッシュが含まれている（Windowsでは区切り文字になる）ため、含めませんでした</source>
        <translation>a backslash in the name (Windows takes it for a separator), left out</translation>
    </message>
    <message>
        <source>一覧にした後でリンクに置き換えられたため、読み込まずに0で埋めて暗号化しました</source>
        <translation>replaced by a link after it was listed: not read, encrypted as zeros</translation>
    </message>
    <message>
        <source>読み込み中に小さくなったため、足りない部分を0で埋めて暗号化しました</source>
        <translation>shrank while it was read: encrypted at its listed size, zeros for the rest</translation>
    </message>
    <message>
        <source>一覧にした後で削除されたかフォルダに置き換えられたため、読み込まずに0で埋めて暗号化しました</source>
        <translation>removed or replaced by a folder after it was listed: not read, encrypted as zeros</translation>
    </message>
    <message>
        <source>暗号ファイルの末尾が失われています（途中で切れているか、後ろに何かが付け加えられています）。
ファイルの一覧は末尾にあるため、何も復元できません。</source>
        <translation>The end of the container is missing (it was cut short, or something was added after it).
The list of its files is kept at the end, so nothing can be restored.</translation>
    </message>
    <message>
        <source>パスワードから鍵を作るのに必要なメモリを確保できませんでした。
このプログラムが使えるメモリの上限を超えています。</source>
        <translation>The memory needed to make the key from the password could not be had.
It is more than this program may use.</translation>
    </message>
    <message>
        <source>名前がUTF-8ではない（この形式には保存できない）ため、含めませんでした</source>
        <translation>a name that is not UTF-8, which this format cannot hold: left out</translation>
    </message>
    <message>
        <source>暗号化しましたが、Windows版ではこの名前で復号化できません</source>
        <translation>encrypted, but the Windows program cannot restore it under this name</translation>
    </message>
    <message>
        <source>復号化しましたが、特殊なアクセス権（setuid・setgid・スティッキー）は復元しませんでした</source>
        <translation>decrypted without its special permission bits (set-user-ID, set-group-ID, sticky)</translation>
    </message>
    <message>
        <source>次の項目は復元できませんでした。</source>
        <translation>These items could not be restored.</translation>
    </message>
    <message>
        <source>データが壊れています</source>
        <translation>its data are damaged</translation>
    </message>
    <message>
        <source>この名前はこのファイルシステムでは使えません</source>
        <translation>this file system cannot hold its name</translation>
    </message>
    <message>
        <source>使い方: qxvaultine2 [-e | -d] [パス...]
  パスなし      設定画面を開きます
  パス...       ファイルやフォルダを暗号化し、暗号ファイル (.lock) を復号化します
  -e            指定したものをすべて暗号化します
  -d            暗号ファイルだけを復号化します
  --help        この説明を表示します
  --version     バージョンを表示します
</source>
        <translation>Usage: qxvaultine2 [-e | -d] [PATH...]
  no PATH       open the settings
  PATH...       encrypt files and folders; decrypt containers (.lock)
  -e            encrypt everything named, containers included
  -d            decrypt the containers named, nothing else
  --help        show this text
  --version     show the version
</translation>
    </message>
    <message>
        <source>フォルダは「/」または「~」で始まるパスで指定してください。
%s</source>
        <translation>Please give the folder as a path that starts with &quot;/&quot; or &quot;~&quot;.
%s</translation>
    </message>
    <message>
        <source>コマンドラインの引数がUTF-8の文字列ではないため、指定されたファイルは処理しません。
%s</source>
        <translation>A command-line argument is not UTF-8 text, so the files given are not processed.
%s</translation>
    </message>
    <message>
        <source>この操作を正しく終了しました。</source>
        <translation>The operation completed successfully.</translation>
    </message>
    <message>
        <source>指定されたファイルが見つかりません。</source>
        <translation>The system cannot find the file specified.</translation>
    </message>
    <message>
        <source>指定されたパスが見つかりません。</source>
        <translation>The system cannot find the path specified.</translation>
    </message>
    <message>
        <source>ファイルを開くことができません。</source>
        <translation>The system cannot open the file.</translation>
    </message>
    <message>
        <source>アクセスが拒否されました。</source>
        <translation>Access is denied.</translation>
    </message>
    <message>
        <source>ハンドルが無効です。</source>
        <translation>The handle is invalid.</translation>
    </message>
    <message>
        <source>このコマンドを実行するのに十分な記憶域がありません。</source>
        <translation>Not enough memory resources are available to process this command.</translation>
    </message>
    <message>
        <source>別のディスク ドライブにファイルを移動できません。</source>
        <translation>The system cannot move the file to a different disk drive.</translation>
    </message>
    <message>
        <source>メディアは書き込み禁止になっています。</source>
        <translation>The media is write protected.</translation>
    </message>
    <message>
        <source>システムに接続されたデバイスが機能していません。</source>
        <translation>A device attached to the system is not functioning.</translation>
    </message>
    <message>
        <source>プロセスはファイルにアクセスできません。別のプロセスが使用中です。</source>
        <translation>The process cannot access the file because it is being used by another process.</translation>
    </message>
    <message>
        <source>プロセスはファイルにアクセスできません。別のプロセスがファイルの一部をロックしています。</source>
        <translation>The process cannot access the file because another process has locked a portion of the file.</translation>
    </message>
    <message>
        <source>ファイルの終わりに到達しました。</source>
        <translation>Reached the end of the file.</translation>
    </message>
    <message>
        <source>ディスクがいっぱいです。</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <source>要求はサポートされていません。</source>
        <translation>The request is not supported.</translation>
    </message>
    <message>
        <source>ファイルが存在します。</source>
        <translation>The file exists.</translation>
    </message>
    <message>
        <source>パラメーターが間違っています。</source>
        <translation>The parameter is incorrect.</translation>
    </message>
    <message>
        <source>ディスクに十分な空き領域がありません。</source>
        <translation>There is not enough space on the disk.</translation>
    </message>
    <message>
        <source>ファイル名、ディレクトリ名、またはボリューム ラベルの構文が間違っています。</source>
        <translation>The filename, directory name, or volume label syntax is incorrect.</translation>
    </message>
    <message>
        <source>ファイルの先頭より前にファイル ポインターを移動しようとしました。</source>
        <translation>An attempt was made to move the file pointer before the beginning of the file.</translation>
    </message>
    <message>
        <source>ディレクトリが空ではありません。</source>
        <translation>The directory is not empty.</translation>
    </message>
    <message>
        <source>既に存在するファイルを作成することはできません。</source>
        <translation>Cannot create a file when that file already exists.</translation>
    </message>
    <message>
        <source>ファイル名または拡張子が長すぎます。</source>
        <translation>The filename or extension is too long.</translation>
    </message>
    <message>
        <source>ディレクトリ名が無効です。</source>
        <translation>The directory name is invalid.</translation>
    </message>
    <message>
        <source>ターゲットのマルチバイト コード ページにユニコード文字のマッピングが存在しません。</source>
        <translation>No mapping for the Unicode character exists in the target multi-byte code page.</translation>
    </message>
    <message>
        <source>I/O デバイス エラーが発生したため、要求を実行できませんでした。</source>
        <translation>The request could not be performed because of an I/O device error.</translation>
    </message>
    <message>
        <source>システムはファイル名を解決できません。</source>
        <translation>The system cannot resolve the file name.</translation>
    </message>
    <message>
        <source>復号化時に指定する(&amp;K)</source>
        <translation>As&amp;k when decrypting</translation>
    </message>
    <message>
        <source>オプション</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>フォルダを自動作成する(&amp;C)</source>
        <translation>&amp;Create a folder automatically</translation>
    </message>
    <message>
        <source>二重にフォルダを作成しない(&amp;D)</source>
        <translation>&amp;Do not create a second folder</translation>
    </message>
    <message>
        <source>上書きの確認を行う(&amp;W)</source>
        <translation>Confirm before over&amp;writing</translation>
    </message>
    <message>
        <source>更新日時が同じまたは新しい場合は確認しない(&amp;N)</source>
        <translation>Do &amp;not ask when the file is the same age or newer</translation>
    </message>
    <message>
        <source>暗号化時に指定する(&amp;K)</source>
        <translation>As&amp;k when encrypting</translation>
    </message>
    <message>
        <source>空白を指定した場合は、デスクトップに出力します。</source>
        <translation>When left blank, the output goes to the desktop.</translation>
    </message>
    <message>
        <source>暗号化アルゴリズム(&amp;E)</source>
        <translation>&amp;Encryption algorithm</translation>
    </message>
    <message>
        <source>QX ヴォルティン2形式（AES 256bit）</source>
        <translation>Current format (AES 256-bit)</translation>
    </message>
    <message>
        <source>ブリンドル形式（AES 128bit）</source>
        <translation>Legacy format (AES 128-bit)</translation>
    </message>
    <message>
        <source>出力先</source>
        <translation>Destination</translation>
    </message>
    <message>
        <source>指定したフォルダ(&amp;F)</source>
        <translation>This &amp;folder</translation>
    </message>
    <message>
        <source>元ファイルと同じフォルダ(&amp;O)</source>
        <translation>The folder of the &amp;original file</translation>
    </message>
    <message>
        <source>アプリケーションと同じフォルダ(&amp;P)</source>
        <translation>The folder of the a&amp;pplication</translation>
    </message>
    <message>
        <source>参照...(&amp;B)</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>フォルダを指定して下さい。</source>
        <translation>Please choose a folder.</translation>
    </message>
    <message>
        <source>場所(&amp;I):</source>
        <translation>Look &amp;in:</translation>
    </message>
    <message>
        <source>フォルダ(&amp;F):</source>
        <translation>&amp;Folder:</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>出力先(&amp;D)を選択して下さい。</source>
        <translation>Please choose the &amp;destination.</translation>
    </message>
    <message>
        <source>出力先を指定して下さい。</source>
        <translation>Please give a destination.</translation>
    </message>
    <message>
        <source>既に’%1’ファイルが存在します。</source>
        <translation>The file ‘%1’ already exists.</translation>
    </message>
    <message>
        <source>更新日時: %Y年%m月%d日、%H:%M:%S</source>
        <translation>Modified: %Y-%m-%d %H:%M:%S</translation>
    </message>
    <message>
        <source>%1バイト</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>現在のファイル</source>
        <translation>Do you want to replace the current file</translation>
    </message>
    <message>
        <source>に次の新しいファイルを上書きしますか？</source>
        <translation>with this new file?</translation>
    </message>
    <message>
        <source>全てはい(&amp;A)</source>
        <translation>Yes to &amp;all</translation>
    </message>
    <message>
        <source>全ていいえ(&amp;O)</source>
        <translation>N&amp;o to all</translation>
    </message>
    <message>
        <source>パスワードが違います。</source>
        <translation>The password is wrong.</translation>
    </message>
    <message>
        <source>コメントは設定されていません。</source>
        <translation>No comment has been set.</translation>
    </message>
    <message>
        <source>コメント(&amp;M)</source>
        <translation>Co&amp;mment</translation>
    </message>
    <message>
        <source>ロックを解除するためのパスワードを設定してください。</source>
        <translation>Please set the password that will unlock the file.</translation>
    </message>
    <message>
        <source>パスワード</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>パスワード確認(&amp;C)</source>
        <translation>&amp;Confirm password</translation>
    </message>
    <message>
        <source>ロックを解除するためのパスワードを入力してください。</source>
        <translation>Please enter the password that unlocks the file.</translation>
    </message>
    <message>
        <source>ファイル</source>
        <translation>File</translation>
    </message>
    <message>
        <source>パスワードを入力してください。</source>
        <translation>Please enter the password.</translation>
    </message>
    <message>
        <source>このアプリケーションを開く時にパスワードを求める(&amp;O)</source>
        <translation>Ask for a password when this application &amp;opens</translation>
    </message>
    <message>
        <source>暗号化のパスワードにも利用する(&amp;U)</source>
        <translation>&amp;Use it as the encryption password too</translation>
    </message>
    <message>
        <source>暗号化しています...</source>
        <translation>Encrypting...</translation>
    </message>
    <message>
        <source>復号化しています...</source>
        <translation>Decrypting...</translation>
    </message>
    <message>
        <source>保存する場所(&amp;I):</source>
        <translation>Save &amp;in:</translation>
    </message>
    <message>
        <source>ファイル名(&amp;N):</source>
        <translation>File &amp;name:</translation>
    </message>
    <message>
        <source>ファイルの種類(&amp;T):</source>
        <translation>Save as &amp;type:</translation>
    </message>
    <message>
        <source>保存(&amp;S)</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>暗号化</source>
        <translation>Encryption</translation>
    </message>
    <message>
        <source>復号化</source>
        <translation>Decryption</translation>
    </message>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>適用(&amp;A)</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>バージョン %1
</source>
        <translation>Version %1
</translation>
    </message>
    <message>
        <source>%1 バージョン %2</source>
        <translation>%1 version %2</translation>
    </message>
    <message>
        <source>パスワードの設定</source>
        <translation>New password</translation>
    </message>
    <message>
        <source>ロックの解除</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>アプリケーションパスワード</source>
        <translation>Application password</translation>
    </message>
    <message>
        <source>出力先の選択</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <source>上書きの確認</source>
        <translation>Replace a file</translation>
    </message>
    <message>
        <source>設定</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>全体の進捗</source>
        <translation>Overall progress</translation>
    </message>
    <message>
        <source>ファイルの進捗</source>
        <translation>Progress of the current file</translation>
    </message>
    <message>
        <source>既に’%1’フォルダが存在します。</source>
        <translation>The folder ‘%1’ already exists.</translation>
    </message>
    <message>
        <source>現在のフォルダ</source>
        <translation>Do you want to replace the current folder</translation>
    </message>
    <message>
        <source>に次の新しいフォルダを上書きしますか？</source>
        <translation>with this new folder?</translation>
    </message>
    <message>
        <source>フォルダ</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>パスワード(&amp;P)</source>
        <translation>&amp;Password</translation>
    </message>
    <message>
        <source>対象</source>
        <translation>To encrypt</translation>
    </message>
    <message>
        <source>パスワードは%1文字までです（入力：%2文字）。</source>
        <translation>A password may have at most %1 characters (typed: %2).</translation>
    </message>
    <message>
        <source>%1% ・ %2 / %3 ・ %4/秒 ・ 残り %5</source>
        <translation>%1% · %2 of %3 · %4/s · %5 left</translation>
    </message>
    <message>
        <source>%1% ・ %2 / %3</source>
        <translation>%1% · %2 of %3</translation>
    </message>
    <message>
        <source>この場所にはありません。移動したか、名前を変えましたか？</source>
        <translation>It does not exist. Was it moved or renamed?</translation>
    </message>
    <message>
        <source>フォルダを開く</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>暗号化が終わりました</source>
        <translation>Encryption finished</translation>
    </message>
    <message>
        <source>復号化が終わりました</source>
        <translation>Decryption finished</translation>
    </message>
    <message>
        <source>%1 を %2 に作りました。</source>
        <translation>Made %1 in %2.</translation>
    </message>
    <message>
        <source>復号したファイルは %1 にあります。</source>
        <translation>The decrypted files are in %1.</translation>
    </message>
    <message>
        <source>%1 ほか%2個</source>
        <translation>%1 and %2 more</translation>
    </message>
    <message>
        <source>新形式（Argon2id・XChaCha20-Poly1305）</source>
        <translation>Modern format (Argon2id, XChaCha20-Poly1305)</translation>
    </message>
    <message>
        <source>新形式の暗号ファイルはWindows版では開けません。Windows版と共有するときはQX ヴォルティン2形式を選んでください。</source>
        <translation>The Windows program cannot open containers of the modern format. To share with it, choose the current format.</translation>
    </message>
    <message>
        <source>暗号ファイルが壊れているため復号化できません。</source>
        <translation>The container is damaged and cannot be decrypted.</translation>
    </message>
    <message>
        <source>暗号ファイルは作成後に書き換えられています。パスワードは正しいですが、内容が変更されているため復号化できません。</source>
        <translation>The container was changed after it was written. The password is right, but its contents were altered, so it cannot be decrypted.</translation>
    </message>
    <message>
        <source>新しいバージョンのQX ヴォルティン2で作成された暗号ファイルのため復号化できません。</source>
        <translation>The container was made by a newer version of QX Vaultine2 and cannot be decrypted.</translation>
    </message>
    <message>
        <source>暗号ファイルが鍵の計算に許容量を超えるメモリーまたは回数を求めているため開けません。ファイルが壊れているか、細工されています。</source>
        <translation>The container asks for more memory or passes to compute its key than is allowed, so it is not opened. The file is damaged or was tampered with.</translation>
    </message>
    <message>
        <source>暗号ファイルの鍵の計算がどの作成時よりも軽く設定されているため開きません。パスワードを推測しやすくするために書き換えられた可能性があります。</source>
        <translation>The container's key is set cheaper to compute than any container is written with, so it is not opened. It may have been edited to make the password easier to guess.</translation>
    </message>
    <message>
        <source>キーファイルが見つかりません。</source>
        <translation>The key file was not found.</translation>
    </message>
    <message>
        <source>キーファイルには通常のファイルを指定してください。</source>
        <translation>Please choose a regular file as the key file.</translation>
    </message>
    <message>
        <source>キーファイルには32バイト以上のファイルを指定してください。</source>
        <translation>A key file must hold at least 32 bytes. Please choose another file.</translation>
    </message>
    <message>
        <source>パスワードかキーファイルの少なくとも一方を指定してください。</source>
        <translation>Please enter a password, a key file, or both.</translation>
    </message>
    <message>
        <source>この暗号ファイルは次のいずれかで開けます。</source>
        <translation>This container opens with any one of these:</translation>
    </message>
    <message>
        <source>ユーザーキー（このユーザーとこのコンピューター）</source>
        <translation>User key (this user on this computer)</translation>
    </message>
    <message>
        <source>キーファイル</source>
        <translation>Key file</translation>
    </message>
    <message>
        <source>パスワードとキーファイルの両方</source>
        <translation>Password and key file together</translation>
    </message>
    <message>
        <source>秘密鍵（アイデンティティ）ファイル</source>
        <translation>Identity file (secret key)</translation>
    </message>
    <message>
        <source>回復キー</source>
        <translation>Recovery key</translation>
    </message>
    <message>
        <source>新しいバージョンだけが知っている種類の鍵</source>
        <translation>A kind of key only a newer version knows</translation>
    </message>
    <message>
        <source>キーファイルも使う(&amp;K)</source>
        <translation>Also use a &amp;key file</translation>
    </message>
    <message>
        <source>キーファイルだけで、またはパスワードとキーファイルの両方で開けるようにします。</source>
        <translation>Without a password the key file alone opens the container; with one, both are needed.</translation>
    </message>
    <message>
        <source>キーファイル(&amp;F)</source>
        <translation>Key &amp;file</translation>
    </message>
    <message>
        <source>新規作成(&amp;N)</source>
        <translation>Make &amp;new</translation>
    </message>
    <message>
        <source>入力した場所に、ランダムな内容の新しいキーファイルを作成します。既にあるファイルは上書きしません。</source>
        <translation>Makes a new key file of random bytes at the path typed. An existing file is never overwritten.</translation>
    </message>
    <message>
        <source>キーファイルの選択</source>
        <translation>Choose a key file</translation>
    </message>
    <message>
        <source>新しいキーファイル</source>
        <translation>New key file</translation>
    </message>
    <message>
        <source>キーファイルまたは秘密鍵ファイル</source>
        <translation>Key file or identity file</translation>
    </message>
    <message>
        <source>ロックを解除するためのパスワード、キーファイル（または秘密鍵ファイル）、またはその両方を入力してください。</source>
        <translation>Please enter the password, the key file (or identity file), or both, to unlock the file.</translation>
    </message>
    <message>
        <source>この暗号ファイルの回復キーです。表示されるのは今回だけです。
パスワードやキーファイルを失ったときのために、暗号ファイルとは別の場所に保管してください。</source>
        <translation>This is the container&apos;s recovery key. It is shown this once.
Store it apart from the container, for the day a password or key file is lost.</translation>
    </message>
    <message>
        <source>コピー(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>ファイルに保存(&amp;S)...</source>
        <translation>&amp;Save to a file...</translation>
    </message>
    <message>
        <source>回復キーを安全な場所に保管しました(&amp;I)</source>
        <translation>&amp;I have stored the recovery key in a safe place</translation>
    </message>
    <message>
        <source>回復キーの保存</source>
        <translation>Save the recovery key</translation>
    </message>
    <message>
        <source>新形式の暗号ファイルには回復キーも作成する(&amp;R)</source>
        <translation>Also make a &amp;recovery key for containers of the modern format</translation>
    </message>
    <message>
        <source>回復キーは暗号化のたびに一度だけ表示されます。保管したことを確認するまで暗号化は始まりません。</source>
        <translation>A recovery key is shown once at each encryption; the encryption starts only once you confirm it is stored.</translation>
    </message>
    <message>
        <source>回復キーの%s番目の組に入力の誤りがあります。</source>
        <translation>Group %s of the recovery key has a typo.</translation>
    </message>
    <message>
        <source>回復キーは6桁の数字16組です。</source>
        <translation>A recovery key is 16 groups of six digits.</translation>
    </message>
    <message>
        <source>この秘密鍵ファイルは、ほかのユーザーも読み取りや変更ができる設定です（アクセス権 %s）。自分だけが読み書きできるようにしてください（chmod 600）。</source>
        <translation>Other users can read or change this identity file (mode %s). Keep it to yourself (chmod 600).</translation>
    </message>
    <message>
        <source>この秘密鍵ファイルはほかのユーザー（uid %s）のもので、そのユーザーは読み取りも変更もできます。</source>
        <translation>This identity file belongs to another user (uid %s), who can read and change it.</translation>
    </message>
    <message>
        <source>パスワード、キーファイル、回復キーのいずれかを入力してください。</source>
        <translation>Please enter a password, a key file or a recovery key.</translation>
    </message>
    <message>
        <source>回復キー(&amp;R)</source>
        <translation>&amp;Recovery key</translation>
    </message>
    <message>
        <source>ロックを解除するためのパスワード、キーファイル（または秘密鍵ファイル）、または回復キーを入力してください。</source>
        <translation>Please enter the password, the key file (or identity file), or the recovery key, to unlock the file.</translation>
    </message>
    <message>
        <source>ロックを解除するためのパスワードまたは回復キーを入力してください。</source>
        <translation>Please enter the password or the recovery key to unlock the file.</translation>
    </message>
    <message>
        <source>6桁の数字16組です。組の間の「-」や空白は省いても構いません。各組の最後の1桁で入力の誤りを見つけます。</source>
        <translation>16 groups of six digits; the dashes or spaces between groups may be left out. The last digit of each group catches a typo.</translation>
    </message>
</context>
</TS>
