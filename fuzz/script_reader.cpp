#include "script_reader.h"

#include <cctype>
#include <cstdint>

namespace reader {
namespace {

#include "code_pages.inc"

const int UTF8 = 65001;
const uint32_t REPLACEMENT = 0xFFFD;

void Fail(Reading *reading, int number, const std::string &what)
{
    if (reading->finding.empty())
        reading->finding = "line " + std::to_string(number) + ": " + what;
}

int TrailIndex(unsigned char c)
{
    if (c >= 0x40 && c <= 0x7E)
        return c - 0x40;
    if (c >= 0x80 && c <= 0xFC)
        return c - 0x80 + 0x3F;
    return -1;
}

int LeadIndex(unsigned char c)
{
    if (c >= 0x81 && c <= 0x9F)
        return c - 0x81;
    if (c >= 0xE0 && c <= 0xFC)
        return c - 0xE0 + 0x1F;
    return -1;
}

void AppendUtf8(std::string *out, uint32_t cp)
{
    if (cp < 0x80) {
        *out += (char)cp;
    } else if (cp < 0x800) {
        *out += (char)(0xC0 | (cp >> 6));
        *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += (char)(0xE0 | (cp >> 12));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    } else {
        *out += (char)(0xF0 | (cp >> 18));
        *out += (char)(0x80 | ((cp >> 12) & 0x3F));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    }
}

/*
 * The UTF-8 sequence at bytes[at]: its length, or 0 when it is none (a
 * continuation byte first, an overlong form, a surrogate, beyond U+10FFFF,
 * or cut short).
 */
size_t Utf8Length(const std::string &bytes, size_t at, uint32_t *cp)
{
    unsigned char b = (unsigned char)bytes[at];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        *cp = b & 0x0F;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        *cp = b & 0x07;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (size_t i = 1; i < length; i++) {
        unsigned char c = (unsigned char)bytes[at + i];
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
        *cp = (*cp << 6) | (c & 0x3F);
    }
    return length;
}

/* The character at bytes[at] in the page: its code point and how many bytes it has; 0 for none. */
size_t NextCharacter(const std::string &bytes, size_t at, int page, uint32_t *cp)
{
    unsigned char b = (unsigned char)bytes[at];
    if (page == UTF8)
        return Utf8Length(bytes, at, cp);
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (page == 932) {
        int lead = LeadIndex(b);
        if (lead < 0) {
            *cp = kCodePoints932[b - 0x80];
            return *cp != 0 ? 1 : 0;
        }
        int trail = at + 1 < bytes.size() ? TrailIndex((unsigned char)bytes[at + 1]) : -1;
        *cp = trail >= 0 ? kPairs932[lead * 188 + trail] : 0;
        return *cp != 0 ? 2 : 0;
    }
    const unsigned short *table = page == 437 ? kCodePoints437 : page == 850 ? kCodePoints850 : kCodePoints1252;
    *cp = table[b - 0x80];
    /* Windows' 1252 gives each of the five bytes it leaves undefined the C1 control of its value. */
    if (*cp == 0)
        *cp = b;
    return 1;
}

/* Decodes bytes in the page into text; a byte that begins no character becomes U+FFFD. False if one did. */
bool DecodeReplacing(const std::string &bytes, int page, std::string *text)
{
    bool whole = true;
    text->clear();
    text->reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp;
        size_t length = NextCharacter(bytes, i, page, &cp);
        if (length == 0) {
            whole = false;
            cp = REPLACEMENT;
            length = 1;
        }
        AppendUtf8(text, cp);
        i += length;
    }
    return whole;
}

/* The length of the UTF-8 character that begins with byte b, in text the reader decoded. */
size_t CharacterLength(unsigned char b)
{
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

std::string Lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

/* Where a character of an expanded line came from. */
const int FROM_TEXT = -1;       /* the script's own text */
const int SCRIPT_VARIABLE = -2; /* a variable the script sets itself: its text is the name */

/*
 * One character as the interpreter sees it, as where it stands in the
 * line's text: the bytes of its UTF-8 form; or, after the percent phase, a
 * variable the script sets, whose name it spans.
 */
struct Char {
    uint32_t start;
    uint32_t length;
    int origin; /* FROM_TEXT, SCRIPT_VARIABLE, or the environment entry whose value gave it */
};

/* A line's characters in UTF-8, with where each came from. */
struct Expanded {
    std::string text;
    std::vector<Char> chars;
    bool Is(const Char &c, char b) const
    {
        return c.origin != SCRIPT_VARIABLE && c.length == 1 && text[c.start] == b;
    }
    std::string Of(const Char &c) const { return text.substr(c.start, c.length); }
    void Add(const std::string &from, size_t start, size_t length, int origin)
    {
        chars.push_back(Char{(uint32_t)text.size(), (uint32_t)length, origin});
        text.append(from, start, length);
    }
};

/* The characters of text (UTF-8), each the text's own. */
Expanded Characters(const std::string &text)
{
    Expanded e;
    e.text = text;
    e.chars.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = CharacterLength((unsigned char)text[i]);
        e.chars.push_back(Char{(uint32_t)i, (uint32_t)length, FROM_TEXT});
        i += length;
    }
    return e;
}

/*
 * What the reading knows besides the line: the environment's names and
 * values (read in its ANSI page), and the variables the script has set on
 * the lines before.
 */
struct Context {
    std::vector<std::string> names;  /* as the block spells them */
    std::vector<std::string> folded; /* in lower case, as the interpreter finds them */
    std::vector<std::string> values; /* UTF-8 */
    std::vector<bool> readable;      /* the value is text of the block's page */
    std::vector<std::string> scriptVariables; /* in lower case */
};

Context MakeContext(const Environment &environment)
{
    Context context;
    for (const std::string &entry : environment.entries) {
        /* A name may begin with '=' (the current folders of the drives): the first '=' after it ends it. */
        size_t equals = entry.find('=', 1);
        std::string name = entry.substr(0, equals);
        std::string value;
        bool readable =
            DecodeReplacing(equals == std::string::npos ? "" : entry.substr(equals + 1), environment.ansiPage, &value);
        context.names.push_back(name);
        context.folded.push_back(Lower(name));
        context.values.push_back(value);
        context.readable.push_back(readable && equals != std::string::npos);
    }
    return context;
}

/*
 * The percent phase. In a batch file "%%" is one '%', "%0".."%9", "%*"
 * and "%~" name the batch's arguments, a lone '%' is dropped, and "%name%"
 * is a variable: the script's own stays one, the environment's is replaced
 * by its value once; on a command line a '%' may always expand.
 */
Expanded Percents(const Expanded &in, bool batch, const Context &context, int number, Reading *reading)
{
    Expanded out;
    out.text.reserve(in.text.size());
    out.chars.reserve(in.chars.size());
    for (size_t i = 0; i < in.chars.size(); i++) {
        const Char &c = in.chars[i];
        if (!in.Is(c, '%')) {
            out.Add(in.text, c.start, c.length, c.origin);
            continue;
        }
        if (!batch) {
            Fail(reading, number, "a '%' on a command line, which no escaping keeps from expanding");
            out.Add(in.text, c.start, c.length, c.origin);
            continue;
        }
        if (i + 1 < in.chars.size() && in.Is(in.chars[i + 1], '%')) {
            out.Add(in.text, c.start, c.length, c.origin);
            i++;
            continue;
        }
        if (i + 1 < in.chars.size() && in.chars[i + 1].length == 1 &&
            (isdigit((unsigned char)in.text[in.chars[i + 1].start]) || in.Is(in.chars[i + 1], '*') ||
             in.Is(in.chars[i + 1], '~'))) {
            Fail(reading, number, "'%" + in.Of(in.chars[i + 1]) + "' names an argument of the batch");
            i++;
            continue;
        }
        size_t close = i + 1;
        while (close < in.chars.size() && !in.Is(in.chars[close], '%'))
            close++;
        if (close == in.chars.size()) {
            Fail(reading, number, "a lone '%', which the interpreter drops");
            continue;
        }
        size_t start = c.start + 1;
        std::string name = in.text.substr(start, in.chars[close].start - start);
        i = close;
        if (name.find(':') != std::string::npos) {
            Fail(reading, number, "%" + name + "% takes a part of a variable or replaces in it");
            continue;
        }
        std::string folded = Lower(name);
        bool own = false;
        for (const std::string &v : context.scriptVariables)
            own = own || v == folded;
        if (own) {
            out.chars.push_back(Char{(uint32_t)out.text.size(), (uint32_t)name.size(), SCRIPT_VARIABLE});
            out.text += name;
            continue;
        }
        size_t entry = 0;
        while (entry < context.folded.size() && context.folded[entry] != folded)
            entry++;
        if (entry == context.folded.size()) {
            Fail(reading, number, "%" + name + "% is set neither by the script nor in its environment: "
                                  "the interpreter makes it nothing");
            continue;
        }
        if (!context.readable[entry])
            Fail(reading, number, "the value of %" + name + "% is no text of the environment's page");
        const std::string &value = context.values[entry];
        if (value.empty())
            Fail(reading, number, "%" + name + "% is empty, which the interpreter takes for no variable");
        bool known = false;
        for (const std::string &read : reading->read)
            known = known || read == context.names[entry];
        if (!known)
            reading->read.push_back(context.names[entry]);
        /* Its characters stand for themselves from here on: Windows expands nothing in a value. */
        for (size_t at = 0; at < value.size();) {
            size_t length = CharacterLength((unsigned char)value[at]);
            out.Add(value, at, length, (int)entry);
            at += length;
        }
    }
    return out;
}

/* Notes that part took a character of origin. */
void Note(Part *part, int origin, const Context &context)
{
    if (origin == FROM_TEXT) {
        part->literal = true;
    } else if (origin >= 0) {
        const std::string &name = context.names[(size_t)origin];
        if (part->from.empty() || part->from.back() != name)
            part->from.push_back(name);
    }
}

void Push(std::vector<Part> *parts, Part::Kind kind, const std::string &text, int origin, const Context &context)
{
    if (kind != Part::TEXT || parts->empty() || parts->back().kind != Part::TEXT)
        parts->push_back(Part{kind, std::string(), {}, false});
    parts->back().text += text;
    Note(&parts->back(), origin, context);
}

/* The quote, caret and operator phase. */
std::vector<Part> Parts(const Expanded &t, const Context &context, int number, Reading *reading)
{
    std::vector<Part> parts;
    bool quoted = false;
    Part inside{Part::QUOTED, std::string(), {}, false};
    for (size_t i = 0; i < t.chars.size(); i++) {
        const Char &c = t.chars[i];
        if (c.origin == SCRIPT_VARIABLE) {
            if (quoted)
                Fail(reading, number, "the variable %" + t.Of(c) + "% expands inside quotes");
            Push(&parts, Part::VARIABLE, t.Of(c), c.origin, context);
            continue;
        }
        if (t.Is(c, '"')) {
            if (quoted)
                parts.push_back(inside);
            inside = Part{Part::QUOTED, std::string(), {}, false};
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            inside.text.append(t.text, c.start, c.length);
            Note(&inside, c.origin, context);
            continue;
        }
        if (t.Is(c, '^')) {
            if (i + 1 == t.chars.size()) {
                Fail(reading, number, "a caret at the line's end joins the next line to it");
                continue;
            }
            i++;
            Push(&parts, Part::TEXT, t.Of(t.chars[i]), t.chars[i].origin, context);
            continue;
        }
        if (t.Is(c, '&') || t.Is(c, '|') || t.Is(c, '>')) {
            std::string op = t.Of(c);
            if (i + 1 < t.chars.size() && t.Is(t.chars[i + 1], op[0])) {
                op += op;
                i++;
            }
            parts.push_back(Part{Part::OPERATOR, op, {}, false});
            Note(&parts.back(), c.origin, context);
            continue;
        }
        if (t.Is(c, '<') || t.Is(c, '(') || t.Is(c, ')')) {
            parts.push_back(Part{Part::OPERATOR, t.Of(c), {}, false});
            Note(&parts.back(), c.origin, context);
            continue;
        }
        Push(&parts, Part::TEXT, t.Of(c), c.origin, context);
    }
    if (quoted) {
        Fail(reading, number, "a quote left open to the line's end");
        parts.push_back(inside);
    }
    return parts;
}

/* raw, its characters text (UTF-8): one line, of a batch file or of a command line. */
Line ReadLine(const std::string &raw, const std::string &text, int number, bool batch, const Context &context,
              Reading *reading)
{
    Line line;
    line.number = number;
    line.raw = raw;
    Expanded chars = Characters(text);
    size_t first = 0;
    while (first < chars.chars.size() && (chars.Is(chars.chars[first], ' ') || chars.Is(chars.chars[first], '\t')))
        first++;
    if (batch && first < chars.chars.size() && chars.Is(chars.chars[first], ':')) {
        line.label = true;
        return line;
    }
    line.parts = Parts(Percents(chars, batch, context, number, reading), context, number, reading);
    return line;
}

/* The variable a line beginning "set name=..." or "set /a name..." sets; "" for any other line. */
std::string SetsVariable(const Line &line)
{
    if (line.label || line.parts.empty() || line.parts[0].kind != Part::TEXT)
        return "";
    const std::string text = Lower(line.parts[0].text);
    size_t at = text.find_first_not_of(" \t@");
    if (at == std::string::npos || text.compare(at, 3, "set") != 0 || at + 3 >= text.size() ||
        (text[at + 3] != ' ' && text[at + 3] != '\t'))
        return "";
    at = text.find_first_not_of(" \t", at + 3);
    if (at != std::string::npos && text.compare(at, 2, "/a") == 0 && at + 2 < text.size() &&
        (text[at + 2] == ' ' || text[at + 2] == '\t'))
        at = text.find_first_not_of(" \t", at + 2);
    if (at == std::string::npos)
        return "";
    size_t end = text.find_first_of("=+-*/ \t", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool Delimiter(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
}
struct Word {
    std::string text;
    bool quoted = false;
};

/* One command between operators: its words, and its text with the quotes put back. */
struct Command {
    std::vector<Word> words;
    std::string text;
};

std::vector<Command> Commands(const Line &line, int level, std::vector<Action> *actions,
                              std::string *finding)
{
    std::vector<Command> commands(1);
    bool open = false;       /* a word is being built */
    bool redirect = false;   /* the next word is a redirection's target */
    std::string redirection;
    auto finishWord = [&]() {
        if (!open)
            return;
        Command &command = commands.back();
        if (redirect) {
            if (redirection != "<" && Lower(command.words.back().text) != "nul")
                actions->push_back(Action{"write", command.words.back().text, level});
            command.words.pop_back();
            redirect = false;
        }
        open = false;
    };
    auto wordChar = [&](const std::string &bytes, bool quoted) {
        Command &command = commands.back();
        /* A command's leading '@' only keeps it from being echoed. */
        if (!open && !quoted && bytes == "@" && command.words.empty())
            return;
        if (!open) {
            command.words.push_back(Word());
            open = true;
        }
        command.words.back().text += bytes;
        command.words.back().quoted = command.words.back().quoted || quoted;
    };
    for (const Part &part : line.parts) {
        switch (part.kind) {
        case Part::TEXT:
            commands.back().text += part.text;
            for (char c : part.text) {
                if (Delimiter(c))
                    finishWord();
                else
                    wordChar(std::string(1, c), false);
            }
            break;
        case Part::QUOTED:
            commands.back().text += "\"" + part.text + "\"";
            wordChar(part.text, true);
            break;
        case Part::VARIABLE:
            commands.back().text += "%" + part.text + "%";
            wordChar("%" + part.text + "%", false);
            break;
        case Part::OPERATOR:
            finishWord();
            if (part.text == "(" || part.text == ")") {
                if (finding->empty())
                    *finding = "line " + std::to_string(line.number) + ": a parenthesis outside quotes";
            } else if (part.text[0] == '<' || part.text[0] == '>') {
                redirect = true;
                redirection = part.text;
            } else {
                if (redirect && finding->empty())
                    *finding = "line " + std::to_string(line.number) + ": a redirection without a target";
                redirect = false;
                commands.push_back(Command());
            }
            break;
        }
    }
    finishWord();
    return commands;
}

/* The words of text, quotes taken as the interpreter's start command takes them. */
std::string NextToken(const std::string &text, size_t *at, bool *quoted)
{
    while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t'))
        (*at)++;
    std::string token;
    *quoted = *at < text.size() && text[*at] == '"';
    if (*quoted) {
        size_t close = text.find('"', *at + 1);
        if (close == std::string::npos)
            close = text.size();
        token = text.substr(*at + 1, close - *at - 1);
        *at = close < text.size() ? close + 1 : close;
        return token;
    }
    while (*at < text.size() && text[*at] != ' ' && text[*at] != '\t')
        token += text[(*at)++];
    return token;
}

/* The last part of a path, in UTF-8, where no byte of a letter beyond ASCII is a backslash. */
std::string FileName(const std::string &path)
{
    size_t name = path.rfind('\\');
    return name == std::string::npos ? path : path.substr(name + 1);
}

void InterpretLines(const Reading &reading, int level, const std::string *self, std::vector<Action> *actions,
                    std::string *finding);

/* start ["title"] [/switches] program arguments: the program runs; an interpreter's /C is read in turn. */
void InterpretStart(const std::string &text, int level, int number, std::vector<Action> *actions,
                    std::string *finding)
{
    size_t at = 0;
    bool quoted;
    NextToken(text, &at, &quoted); /* "start" */
    size_t before = at;
    NextToken(text, &at, &quoted);
    if (!quoted)
        at = before; /* no title */
    std::string program;
    for (;;) {
        before = at;
        program = NextToken(text, &at, &quoted);
        if (quoted || program.empty() || program[0] != '/')
            break;
        if (Lower(program) == "/d")
            NextToken(text, &at, &quoted);
    }
    if (program.empty()) {
        if (finding->empty())
            *finding = "line " + std::to_string(number) + ": start without a program";
        return;
    }
    actions->push_back(Action{"run", program, level});
    if (Lower(FileName(program)) != "cmd.exe")
        return;
    /* What the line gives it is characters already: UTF-8 reads them as they are. */
    InterpreterCall call = ReadInterpreterCommandLine("\"" + program + "\"" + text.substr(at), UTF8);
    if (!call.finding.empty()) {
        if (finding->empty())
            *finding = "line " + std::to_string(number) + ", the interpreter it starts: " + call.finding;
        return;
    }
    InterpretLines(call.command, level + 1, nullptr, actions, finding);
}

void InterpretWords(const std::vector<Word> &words, size_t first, const std::string &text, int level,
                    int number, std::vector<Action> *actions, std::string *finding)
{
    if (first >= words.size())
        return;
    const std::string &name = words[first].text;
    bool quoted = words[first].quoted;
    std::string verb = Lower(name);
    if (!quoted && (verb == "echo" || verb == "set" || verb == "goto" || verb.empty()))
        return;
    if (!quoted && (verb == "del" || verb == "erase" || verb == "rmdir" || verb == "rd")) {
        for (size_t i = first + 1; i < words.size(); i++)
            if (words[i].quoted || words[i].text[0] != '/')
                actions->push_back(Action{verb[0] == 'r' ? "remove" : "delete", words[i].text, level});
        return;
    }
    if (!quoted && verb == "if") {
        size_t i = first + 1;
        if (i < words.size() && !words[i].quoted && Lower(words[i].text) == "not")
            i++;
        if (i + 1 < words.size() && !words[i].quoted && Lower(words[i].text) == "exist") {
            actions->push_back(Action{"test", words[i + 1].text, level});
            InterpretWords(words, i + 2, "", level, number, actions, finding);
        } else {
            /* a comparison: left, operator, right, then the command */
            InterpretWords(words, i + 3, "", level, number, actions, finding);
        }
        return;
    }
    if (!quoted && verb == "start") {
        if (first != 0 || text.empty()) {
            if (finding->empty())
                *finding = "line " + std::to_string(number) + ": start where it is not read whole";
            return;
        }
        InterpretStart(text, level, number, actions, finding);
        return;
    }
    actions->push_back(Action{"run", name, level});
}

/* text (UTF-8) with its ASCII letters in lower case, as file names compare. */
std::string FoldAscii(const std::string &text)
{
    std::string folded = text;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return folded;
}

/*
 * The lines of a reading, in order. A batch's interpreter (self its file's
 * path as the interpreter was given it) opens the file again for every
 * line: once a line has deleted the file, it reads nothing more, and any
 * line after that one is a finding, since Wine's interpreter, which keeps
 * the file open, would still run it. A command line has no file: self NULL.
 */
void InterpretLines(const Reading &reading, int level, const std::string *self, std::vector<Action> *actions,
                    std::string *finding)
{
    int deletedBy = 0;
    for (const Line &line : reading.lines) {
        if (deletedBy != 0) {
            if (finding->empty())
                *finding = "line " + std::to_string(line.number) + " stands after line " +
                           std::to_string(deletedBy) + ", which deletes the script itself: " +
                           "Windows' interpreter never reads it, Wine's runs it";
            return;
        }
        if (line.label)
            continue;
        size_t before = actions->size();
        for (const Command &command : Commands(line, level, actions, finding)) {
            /* The text of a command begins with what stood after the operator. */
            std::string text = command.text;
            size_t start = text.find_first_not_of(" \t");
            InterpretWords(command.words, 0, start == std::string::npos ? "" : text.substr(start), level,
                           line.number, actions, finding);
        }
        for (size_t i = before; self != nullptr && i < actions->size(); i++) {
            const Action &a = (*actions)[i];
            /* Both are characters: the script's read in the console's page, the command line in the ANSI page. */
            if (a.verb == "delete" && a.level == level && FoldAscii(a.path) == FoldAscii(*self))
                deletedBy = line.number;
        }
    }
}


/* Reads what follows /C on a command line (text already characters, UTF-8). */
Reading ReadAfterSwitchC(const std::string &text)
{
    Reading reading;
    size_t first = text.find_first_not_of(" \t");
    std::string rest = first == std::string::npos ? "" : text.substr(first);
    if (!rest.empty() && rest[0] == '"') {
        size_t quotes = 0;
        for (char c : rest)
            quotes += c == '"';
        if (quotes == 2)
            Fail(&reading, 1, "two quotes after /C, which the interpreter may keep or drop");
        size_t last = rest.rfind('"');
        rest = rest.substr(1, last - 1) + rest.substr(last + 1);
    }
    if (rest.find_first_of("\r\n") != std::string::npos)
        Fail(&reading, 1, "a line end on a command line");
    reading.lines.push_back(ReadLine(rest, rest, 1, false, Context(), &reading));
    return reading;
}

} // namespace

bool IsLeadByte(int codePage, unsigned char c)
{
    return codePage == 932 && LeadIndex(c) >= 0;
}

bool Decode(const std::string &bytes, int codePage, std::string *text)
{
    text->clear();
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp;
        size_t length = NextCharacter(bytes, i, codePage, &cp);
        if (length == 0)
            return false;
        AppendUtf8(text, cp);
        i += length;
    }
    return true;
}

size_t CharacterAt(const std::string &bytes, size_t at, int codePage)
{
    uint32_t cp;
    return at < bytes.size() ? NextCharacter(bytes, at, codePage, &cp) : 0;
}

Reading ReadBatch(const std::string &bytes, int consolePage, const Environment &environment)
{
    Reading reading;
    Context context = MakeContext(environment);
    size_t start = 0;
    int number = 0;
    std::string text;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        number++;
        if (end == std::string::npos) {
            Fail(&reading, number, "no line end: the text is cut short");
            end = bytes.size();
        }
        std::string raw = bytes.substr(start, end - start);
        if (end < bytes.size() && (raw.empty() || raw.back() != '\r'))
            Fail(&reading, number, "a line end without its CR");
        else if (end < bytes.size())
            raw.pop_back();
        if (raw.find('\r') != std::string::npos)
            Fail(&reading, number, "a CR inside the line, which the interpreter drops");
        if (raw.find('\x1a') != std::string::npos)
            Fail(&reading, number, "a Ctrl-Z, which the interpreter reads as a line end");
        if (raw.find('\0') != std::string::npos)
            Fail(&reading, number, "a NUL byte");
        if (!DecodeReplacing(raw, consolePage, &text))
            Fail(&reading, number, "a byte that begins no character of the console's page");
        reading.lines.push_back(ReadLine(raw, text, number, true, context, &reading));
        /* From the next line on, the interpreter finds the variable this one sets. */
        std::string set = SetsVariable(reading.lines.back());
        if (!set.empty())
            context.scriptVariables.push_back(set);
        start = end + 1;
    }
    return reading;
}

InterpreterCall ReadInterpreterCommandLine(const std::string &commandLine, int ansiPage)
{
    InterpreterCall call;
    std::string text;
    if (!DecodeReplacing(commandLine, ansiPage, &text)) {
        call.finding = "the command line is no text of its page";
        return call;
    }
    size_t at = 0;
    bool quoted;
    call.program = NextToken(text, &at, &quoted);
    for (;;) {
        bool switchQuoted;
        size_t before = at;
        std::string word = NextToken(text, &at, &switchQuoted);
        if (word.empty() && at >= text.size()) {
            call.finding = "no /C on the interpreter's command line";
            return call;
        }
        if (switchQuoted || word.empty() || word[0] != '/') {
            call.finding = "a word before /C: " + text.substr(before);
            return call;
        }
        /* "/C" may run straight into its command, as in /Ccommand. */
        if (word.size() >= 2 && (word[1] == 'C' || word[1] == 'c')) {
            size_t start = text.find_first_not_of(" \t", before);
            call.command = ReadAfterSwitchC(text.substr(start + 2));
            call.finding = call.command.finding;
            return call;
        }
        call.switches.push_back(word);
    }
}

std::string Quoted()
{
    return std::string("\"") + SLOT + "\"";
}

std::string Operator(const std::string &op)
{
    return "\x02" + op + "\x02";
}

std::string Variable(const std::string &name)
{
    return "\x03" + name + "\x03";
}

std::string Skeleton(const Line &line, std::vector<std::string> *slots)
{
    if (line.label)
        return line.raw;
    std::string skeleton;
    for (const Part &part : line.parts) {
        switch (part.kind) {
        case Part::TEXT:
            skeleton += part.text;
            break;
        case Part::QUOTED:
            skeleton += Quoted();
            slots->push_back(part.text);
            break;
        case Part::OPERATOR:
            skeleton += Operator(part.text);
            break;
        case Part::VARIABLE:
            skeleton += Variable(part.text);
            break;
        }
    }
    return skeleton;
}

std::vector<Action> Interpret(const Reading &reading, const std::string &self, std::string *finding)
{
    std::vector<Action> actions;
    InterpretLines(reading, 1, &self, &actions, finding);
    return actions;
}

} // namespace reader
