/*
 * Builds the command line's help from one table of commands, each with a synopsis and a
 * description in English and in Japanese; Say picks the language of the messages, taking the
 * Japanese text first. FullHelp joins every entry in table order and adds the global spreadsheet
 * option, notes on --help, the temporary folder, signals, and the exit statuses. CommandHelp gives
 * one entry and adds the global option only for export and import. PrintLines writes any
 * multi-line message with the program's name before each line.
 */
#include "cli/help.h"

#include "app/jobs/error_text.h"

#include <algorithm>

namespace qs::cli {

namespace {

using app::Say;

// The fields are string_views over literals, which lets the table be constexpr.
struct Command {
    std::string_view name;
    std::string_view synopsis; // after "quillstone-cli "
    std::string_view english;  // what it does, each line indented by six spaces
    std::string_view japanese;
};

// The table order is the order of the full help. Each description carries its own six-space indent
// and ends with a newline, so entries can be joined without separators.
constexpr Command kCommands[] = {
    {"memo", "memo [--json] DRAWING...",
     R"(      Read the memo of each drawing from its header only.
      Plain output: one line per drawing: FILE<TAB>VERSION<TAB>UPPER<TAB>LOWER (UTF-8).
      --json: one object per line with the keys file, ok, version, memo (UTF-8, "\r\n" kept),
      memo_hex (the stored bytes in lower-case hex) and, when ok is false, error (version only
      where the file is a drawing).
)",
     R"(      各図面のヘッダーだけを読んで図面メモを表示します。
      通常の出力：図面1つにつき1行、FILE<TAB>VERSION<TAB>UPPER<TAB>LOWER（UTF-8）。
      --json：1行に1つのオブジェクトで、キーは file、ok、version、memo（UTF-8、"\r\n" を含む）、
      memo_hex（保存されているバイトの小文字16進）、ok が false のときは error（version は
      図面ファイルのときだけ）。
)"},
    {"info", "info [--json] DRAWING...",
     R"(      Load each drawing whole. --json adds to the memo keys: entity_count, entities {lines, arcs,
      points, texts, dimensions, solids, block_inserts}, block_definitions,
      used_block_definitions, block_tree_nodes and images [{name, size}].
)",
     R"(      各図面の全体を読み込みます。--json では memo のキーに次を加えます：entity_count、
      entities {lines, arcs, points, texts, dimensions, solids, block_inserts}、
      block_definitions、used_block_definitions、block_tree_nodes、images [{name, size}]。
)"},
    {"resave", "resave DRAWING [-o OUT]",
     R"(      Load a drawing and save it in its own format version, in place or to OUT. The target is
      replaced only once the new drawing is completely written.
)",
     R"(      図面を読み込み、元の形式のバージョンで保存し直します（その場で、または OUT に）。
      新しい図面を最後まで書き終えてから置き換えます。
)"},
    {"restore", "restore [--force] FILE...",
     R"(      Put back the content a drawing (or workbook) had before a save that wrote over it in place
      was interrupted, from the copy that save kept beside it (FILE.qsbak), and remove the copy.
      The file keeps its owner, group and other names. Refused while a save running now holds
      the copy, and where the interrupted save had written the file whole (its content is newer
      than the copy's) unless --force.
)",
     R"(      その場で書き換える保存が中断されたとき、その保存が横に残したコピー（FILE.qsbak）から
      図面（またはブック）を保存前の内容に戻し、コピーを削除します。ファイルの所有者、グループ、
      ほかの名前はそのままです。実行中の保存がコピーを使っているとき、また中断された保存が
      ファイルを最後まで書き込んでいたとき（内容がコピーより新しい）は、--force がなければ
      戻しません。
)"},
    {"export",
     "export [--full-path] [--two-cells] [--force] [--recursive] -o BOOK DRAWING|FOLDER...",
     R"(      Write one row per drawing into the new workbook BOOK (.xls: up to 65,536 drawings, or
      .xlsx: up to 1,048,576; any other name is a usage error), rows in the order of the
      drawings' file names (ignoring letter case): column A the file name (--full-path: the full
      path), column B the memo with its line break removed (--two-cells: B the upper line, C the
      lower line). A FOLDER gives its drawings (".jww" in any letter case); --recursive adds
      those of its sub-folders at any depth (links to folders are not followed). Column A then
      holds the name relative to the first FOLDER ("plans/a.jww"; a drawing outside it its full
      path), so that BOOK saved in that folder finds them again, and the rows stand in the order
      of those names, folder by folder. An existing BOOK is replaced only with --force. A path
      that does not exist is named on stderr; without any drawing no workbook is written. A
      drawing whose memo cannot be read keeps column A only, and a memo longer than a cell holds
      (32,767 characters) is cut there; both are named on stderr and the exit status is 1. A
      summary line "written N, failed N" goes to stdout (failed: rows whose memo could not be
      read).
)",
     R"(      図面1つにつき1行を、新しいブック BOOK に書き出します（.xls は 65,536 図面まで、.xlsx は
      1,048,576 図面まで。ほかの名前は使い方の誤り）。行は図面のファイル名の順（大文字と小文字は
      区別しない）：A列にファイル名（--full-path：フルパス）、B列に改行を除いた図面メモ
      （--two-cells：B列に上段、C列に下段）。FOLDER はその中の図面（".jww"、大文字小文字を問わない）
      を表し、--recursive でサブフォルダの図面も加えます（フォルダへのリンクはたどりません）。
      このときA列は最初の FOLDER からの相対名（"plans/a.jww"、その外の図面はフルパス）になり、
      そのフォルダに保存した BOOK から図面を見つけ直せます。行はその名前の順（フォルダごと）です。
      既にある BOOK は --force のときだけ置き換えます。存在しないパスは標準エラーに表示し、
      図面が1つもなければブックは書きません。図面メモを読めなかった図面はA列だけの行になり、
      セルに入りきらない図面メモ（32,767文字を超える）はそこで切ります。どちらも標準エラーに
      表示し、終了コードは 1 です。標準出力に集計行 "written N, failed N" を出します（failed：
      図面メモを読めなかった行）。
)"},
    {"import", "import [--two-cells] [--dry-run] BOOK",
     R"(      For each row of the first sheet of BOOK (.xls, .xlsx, .ods, .csv, ...: told by its
      content), from row 1: column A names a drawing (a full path, or a name in BOOK's folder);
      its memo becomes the text column B shows, cut into two lines of at most 32 bytes
      (--two-cells: B the upper line, C the lower line). Only the memo's bytes in the drawing
      change. A row as the export wrote it, or giving the memo the drawing holds, leaves the
      drawing untouched (bytes and time), counted as unchanged; where several rows name one
      drawing, the last of them gives its memo. Without --two-cells, a BOOK with text in column
      C is refused before anything is written (exit status 1), as one cell would drop that text.
      The run ends at two rows in a row that name no drawing. Progress "ROW:NAME" goes to
      stderr, a summary line "written N, skipped N, failed N, unchanged N" to stdout. Every row
      not written, or whose lines were cut at 32 bytes, is named on stderr with its row number
      and reason, and where the run stopped early; the exit status is then 1. --dry-run prints
      ROW:DRAWING<TAB>UPPER<TAB>LOWER per row it would write (with a fourth field "unchanged"
      where the drawing would be left alone, and a fifth field "cut" where a line was cut),
      names the rows that name no drawing on stderr, and writes nothing.
)",
     R"(      BOOK（.xls、.xlsx、.ods、.csv など：中身で判断）の最初のシートの各行（1行目から）に
      ついて：A列が図面を指し（フルパス、または BOOK と同じフォルダ内の名前）、その図面メモを、
      B列に表示されている文字を32バイトまでの2行に切ったもの（--two-cells：B列が上段、C列が
      下段）に書き換えます。図面の中で変わるのは図面メモのバイトだけです。書き出したときの
      ままの行や、既にその図面メモを持つ図面は触らず（中身も日時もそのまま）、unchanged に
      数えます。同じ図面を指す行がいくつかあるときは最後の行のメモにします。--two-cells
      なしで C列に文字のある BOOK は、その文字が入らないため、何も書き込まずに終わります
      （終了コード 1）。図面を指さない行が2行続いたところで終わります。進み具合 "ROW:NAME"
      は標準エラーに、集計行 "written N, skipped N, failed N, unchanged N" は標準出力に出し
      ます。書き込まなかった行と32バイトで切った行はすべて行番号と理由を標準エラーに表示し、
      途中で終わったときはその場所も表示します。このとき終了コードは 1 です。--dry-run では
      書き込む行ごとに ROW:DRAWING<TAB>UPPER<TAB>LOWER を表示し（触らない図面には4つ目の欄
      "unchanged"、行を切ったときは5つ目の欄 "cut" が付く）、図面を指さない行を標準エラーに
      表示し、何も書き込みません。
)"},
};

// The commands that drive a spreadsheet application, and so take the global option.
bool TakesSpreadsheet(std::string_view command) {
    // Only these two commands get the --spreadsheet text in their own help.
    return command == "export" || command == "import";
}

// Say takes the Japanese text first and the English second, here as in every call in this file.
std::string GlobalOption() {
    return Say(R"(グローバルオプション（コマンドの前でも後でも）：
  --spreadsheet auto|installed|embedded
      export と import が使う表計算ソフト。auto（既定）：システムに "Excel.Application" が登録
      されていればそれ（Windows）、なければ組み込みのもの。インストールされたものを起動
      できないときも組み込みのもの（標準エラーに一度表示）。installed：インストールされたものだけ
      （起動できなければ失敗）。embedded：このプログラムに組み込まれたもの。
)",
               R"(Global option (before or after the command):
  --spreadsheet auto|installed|embedded
      The spreadsheet application export and import drive. auto (the default): the installed
      "Excel.Application" where the system has one registered (Windows), else the embedded one;
      also the embedded one, said once on stderr, where the installed one cannot be started.
      installed: only the installed one; the run fails when it cannot be started. embedded: the
      application built into this program.
)");
}

// The three statuses are 0, 1 and 2. The text ends with a newline, so it can close both help
// texts.
std::string ExitStatus() {
    return Say(
        R"(終了コード：すべて済めば 0、読み書きできなかった図面やブックがあれば 1（それぞれ標準エラーに
表示）、使い方の誤りは 2。
)",
        R"(Exit status: 0 when everything was done, 1 when some drawing could not be read or written (each
named on stderr), 2 for a usage error.
)");
}

// The Japanese field goes first to match Say's argument order.
std::string Description(const Command& c) {
    return Say(c.japanese, c.english);
}

} // namespace

std::string FullHelp() {
    std::string text = Say("使い方：quillstone-cli COMMAND [OPTIONS] ARGS...\n\nコマンド：\n",
                           "usage: quillstone-cli COMMAND [OPTIONS] ARGS...\n\nCommands:\n");
    for (const Command& c : kCommands) {
        if (c.name == "export") text += "\n"; // the jobs after the drawing checks
        // Each entry is two spaces, the synopsis, a newline, and then the already indented
        // description.
        text += "  " + std::string(c.synopsis) + "\n" + Description(c);
    }
    // Blank lines set the global option apart from the command list and from the notes after it.
    text += "\n" + GlobalOption() + "\n";
    text +=
        Say("どのコマンドも --help を受け付けます（quillstone-cli COMMAND --help でそのコマンド"
            "だけの説明）。読み込んだ図面の画像は、終了時に消す専用の一時フォルダに置きます。\n\n",
            "Every command accepts --help (quillstone-cli COMMAND --help for that command "
            "alone). Images of the drawings read are kept in a private temporary folder that "
            "is removed on exit.\n\n");
    text += Say(
        R"(Ctrl-C、SIGTERM、SIGHUP、SIGPIPE（Windows では Ctrl-C、Ctrl-Break、コンソールを閉じること）
は resave、restore、export、import を画面の中止と同じところで止めます：書き込み中の図面を
置き終えてから、したことを報告します。そのあとプログラムはそのシグナルで終わります（Windows
では Ctrl-C の終了コード）。2回目はすぐに終わります。ただし図面をその場で書き換えている間は、
書き終えたところで終わります。

)",
        R"(Ctrl-C, SIGTERM, SIGHUP and SIGPIPE (on Windows Ctrl-C, Ctrl-Break and closing the console)
stop resave, restore, export and import where the window's stop does: after the drawing being
written is in place, with the report of what was done. The program then ends by that signal
(on Windows with the status of Ctrl-C). A second one ends it at once, except while a drawing is
being written over in place: then as soon as it is whole.

)");
    // The exit statuses always close the full help.
    return text + ExitStatus();
}

// A linear search over the table; an unknown command falls through to an empty string.
std::string CommandHelp(std::string_view command) {
    for (const Command& c : kCommands) {
        if (c.name != command) continue;
        std::string text = Say("使い方：quillstone-cli ", "usage: quillstone-cli ") +
                           std::string(c.synopsis) + "\n\n" + Description(c);
        // Only export and import append the global option.
        if (TakesSpreadsheet(command)) text += "\n" + GlobalOption();
        return text + "\n" + ExitStatus();
    }
    return {};
}

// Because the loop runs while start <= size, the text after the last newline is always printed.
// For "a\nb" (size 3) it prints "a", then "b", and stops at start 4. For "a\n" it prints "a" and
// then one line with the prefix alone. Empty text gives a single prefix-only line.
void PrintLines(std::ostream& out, std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // find returns npos when no newline remains; min clamps it to size, so the last piece is
        // taken whole.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out << "quillstone-cli: " << text.substr(start, end - start) << '\n';
        start = end + 1;
    }
}

} // namespace qs::cli
