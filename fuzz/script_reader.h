/*
 * A reader of batch text as the command interpreter reads it, written apart
 * from the code that builds the removal script and sharing none of it: the
 * fuzzer's oracle reads every script the program writes with it, and the
 * Wine test checks what it says against the interpreter itself.
 *
 * What it models, for a batch file: lines end at LF; a CR before the LF is
 * the line's end, any other CR is dropped by the interpreter and a Ctrl-Z
 * is read as a line end, so both are findings; then "%%" becomes '%',
 * "%name%" a variable and "%0".."%9", "%*", "%~" a batch argument; then, outside
 * double quotes, '^' takes the next character as it is, "& && | || < > >>
 * ( )" are operators and the rest is text; inside double quotes nothing is
 * special. Under 932 a lead byte and its trail are one character, never an
 * operator or a quote. For a command line (cmd /C) a '%' is always a
 * finding, since no escaping there stops its expansion. Windows' interpreter
 * opens a batch file again for every line and ends once the file is gone;
 * Wine's keeps it open and reads on, so a line after the one that deletes
 * the batch itself is a finding.
 */
#ifndef SCRIPT_READER_H
#define SCRIPT_READER_H

#include <string>
#include <vector>

namespace reader {

/* One piece of a line after the interpreter's percent, caret and quote phases. */
struct Part {
    enum Kind { TEXT, QUOTED, OPERATOR, VARIABLE };
    Kind kind;
    /*
     * TEXT: the characters, escapes taken; QUOTED: what stands between the
     * quotes; OPERATOR: "&", "&&", "|", "||", "<", ">", ">>", "(" or ")";
     * VARIABLE: the variable's name.
     */
    std::string text;
};

struct Line {
    int number = 0;           /* 1-based, in the file */
    bool label = false;       /* begins with ':': the interpreter runs nothing of it */
    std::string raw;          /* the bytes of the line, without its CR LF */
    std::vector<Part> parts;  /* empty for a label */
};

struct Reading {
    std::vector<Line> lines;
    std::string finding;      /* the first thing read that the interpreter would act on unasked; "" if none */
};

/* Reads a batch file's bytes in code page 437, 850 or 932. */
Reading ReadBatch(const std::string &bytes, int codePage);

/*
 * Reads what follows /C on an interpreter's command line: with more than
 * two quotes and a quote first, the interpreter drops that quote and the
 * last one; then one line in command-line mode.
 */
Reading ReadAfterSwitchC(const std::string &text, int codePage);

/*
 * An interpreter's whole command line: its program (the first word, quoted
 * or not), the switches before /C, and what /C runs. finding set when
 * there is no /C or the text cannot be read.
 */
struct InterpreterCall {
    std::string program;
    std::vector<std::string> switches;
    Reading command;
    std::string finding;
};
InterpreterCall ReadInterpreterCommandLine(const std::string &commandLine, int codePage);

/*
 * A line rendered for comparison: text as it is, a quoted part as a quote,
 * SLOT and a quote (its content goes to slots), an operator and a variable
 * each between markers. Two lines read alike when their skeletons are equal.
 */
const char SLOT = '\x01';
std::string Skeleton(const Line &line, std::vector<std::string> *slots);
/* The pieces of a skeleton, for the expected forms. */
std::string Quoted();
std::string Operator(const std::string &op);
std::string Variable(const std::string &name);

/*
 * What the text does to files, in the order it names them: "delete" (a
 * file, by del), "remove" (a folder, by rmdir: only once empty), "test" (if
 * exist), "run" (a program named by its path), "write" (a redirection to a
 * file other than nul). level 1 is the script's own interpreter, 2 one it
 * starts; path is in the code page's bytes, as the interpreter takes it.
 */
struct Action {
    std::string verb;
    std::string path;
    int level;
};
/*
 * The actions of a batch's reading, up to the line that deletes the batch
 * itself: self is its path as the interpreter was given it, on its command
 * line (in the ANSI page), compared with a del's path (in the OEM page)
 * character by character, ASCII letters in either case. A line after that
 * one, and what else it cannot tell, goes into *finding.
 */
std::vector<Action> Interpret(const Reading &reading, int codePage, const std::string &self,
                              std::string *finding);

/* Whether byte c begins a two-byte character in the code page. */
bool IsLeadByte(int codePage, unsigned char c);

/*
 * The code pages as the interpreter and the file system take them, from
 * the reader's own tables. For the OEM page 437 or 850 the ANSI page is
 * 1252; under 932 both are 932. OemCanSpell: every character of ansi has
 * a character of the OEM page (the same one, not a look-alike), so that a
 * form exists that names the path and nothing else. SameCharacters: oem,
 * read in the OEM page, holds exactly the characters of ansi.
 */
bool OemCanSpell(int codePage, const std::string &ansi);
bool SameCharacters(int codePage, const std::string &oem, const std::string &ansi);

} // namespace reader

#endif /* SCRIPT_READER_H */
