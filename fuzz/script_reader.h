/*
 * A reader of batch text as the command interpreter reads it, written apart
 * from the code that builds the removal script and sharing none of it: the
 * fuzzer's oracle reads every script the program writes with it, and the
 * Wine test checks what it says against the interpreter itself.
 *
 * What it models, for a batch file: the bytes are read in the console's
 * code page (437, 850 or 932), whatever page the program that wrote them
 * had; lines end at LF; a CR before the LF is the line's end, any other CR
 * is dropped by the interpreter and a Ctrl-Z is read as a line end, so both
 * are findings; then "%%" becomes '%', "%0".."%9", "%*", "%~" name a batch
 * argument, and "%name%" a variable: one the script sets itself stays a
 * variable, one of the environment the interpreter was given is replaced by
 * its value, read in that block's ANSI page, once (Windows' interpreter does
 * not expand what a value holds; Wine's does), and any other is a finding;
 * then, outside double quotes, '^' takes the next character as it is, "& &&
 * | || < > >> ( )" are operators and the rest is text; inside double quotes
 * nothing is special. A value's characters take part in these later phases
 * as the text's own do. For a command line (cmd /C), read in the ANSI page,
 * a '%' is always a finding, since no escaping there stops its expansion.
 * Windows' interpreter opens a batch file again for every line and ends once
 * the file is gone; Wine's keeps it open and reads on, so a line after the
 * one that deletes the batch itself is a finding.
 *
 * Every text the reader gives back (parts, words, actions) is the
 * characters it read, in UTF-8, whatever page they were read in.
 */
#ifndef SCRIPT_READER_H
#define SCRIPT_READER_H

#include <cstddef>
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
     * VARIABLE: the name of a variable the script sets itself.
     */
    std::string text;
    /* The environment's variables whose values gave the part characters, in order, each once. */
    std::vector<std::string> from;
    /* Whether any character of it stood in the script's own text. */
    bool literal = false;
};

struct Line {
    int number = 0;           /* 1-based, in the file */
    bool label = false;       /* begins with ':': the interpreter runs nothing of it */
    std::string raw;          /* the bytes of the line, without its CR LF */
    std::vector<Part> parts;  /* empty for a label */
};

/* The environment block an interpreter was started with. */
struct Environment {
    int ansiPage = 1252;               /* the page its values are in: 1252, 932 or 65001 */
    std::vector<std::string> entries;  /* "name=value", in the block's order */
};

struct Reading {
    std::vector<Line> lines;
    std::string finding;      /* the first thing read that the interpreter would act on unasked; "" if none */
    /* The environment's variables the text read, named as the block names them, in the order first read. */
    std::vector<std::string> read;
};

/* Reads a batch file's bytes in the console's code page 437, 850 or 932, with its environment. */
Reading ReadBatch(const std::string &bytes, int consolePage, const Environment &environment);

/*
 * An interpreter's whole command line, in the ANSI page (1252, 932 or
 * 65001): its program (the first word, quoted or not), the switches before
 * /C, and what /C runs: with more than two quotes and a quote first, the
 * interpreter drops that quote and the last one; then one line in
 * command-line mode. finding set when there is no /C or the text cannot be
 * read.
 */
struct InterpreterCall {
    std::string program;
    std::vector<std::string> switches;
    Reading command;
    std::string finding;
};
InterpreterCall ReadInterpreterCommandLine(const std::string &commandLine, int ansiPage);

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
 * starts; path is the characters the interpreter takes, in UTF-8.
 */
struct Action {
    std::string verb;
    std::string path;
    int level;
};
/*
 * The actions of a batch's reading, up to the line that deletes the batch
 * itself: self is its path as the interpreter was given it, on its command
 * line (its characters, in UTF-8, as ReadInterpreterCommandLine gives
 * them), compared with a del's path character by character, ASCII letters
 * in either case. A line after that one, and what else it cannot tell, goes
 * into *finding.
 */
std::vector<Action> Interpret(const Reading &reading, const std::string &self, std::string *finding);

/* Whether byte c begins a two-byte character in the code page. */
bool IsLeadByte(int codePage, unsigned char c);

/*
 * The characters of bytes in a code page (437, 850, 932, 1252 or 65001),
 * in UTF-8, by the reader's own tables. False, and *text as far as it
 * came, at the first byte that begins no character of the page: under 932
 * a lead byte without a trail it defines, under 65001 anything that is not
 * UTF-8 (an overlong form, a surrogate, a sequence cut short).
 */
bool Decode(const std::string &bytes, int codePage, std::string *text);
/* How many bytes the character at bytes[at] takes in the code page; 0 when none begins there. */
size_t CharacterAt(const std::string &bytes, size_t at, int codePage);

} // namespace reader

#endif /* SCRIPT_READER_H */
