#include "script_reader.h"

#include <cctype>
#include <cstdint>

namespace reader {
namespace {

#include "code_pages.inc"

/*
 * One character as the interpreter sees it, as where it stands in the
 * line: one byte, or a lead and a trail under 932; or, after the percent
 * phase, a variable, whose name it spans.
 */
struct Char {
    uint32_t start;
    uint32_t length;
    bool variable;
};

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

/* The characters of raw; a lead byte without a trail that 932 defines is a finding. */
std::vector<Char> Characters(const std::string &raw, int codePage, int number, Reading *reading)
{
    std::vector<Char> chars;
    chars.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        unsigned char b = (unsigned char)raw[i];
        if (codePage == 932 && LeadIndex(b) >= 0) {
            int trail = i + 1 < raw.size() ? TrailIndex((unsigned char)raw[i + 1]) : -1;
            int bit = LeadIndex(b) * 188 + trail;
            if (trail >= 0 && (kPairs932[bit / 8] >> (bit % 8)) & 1) {
                chars.push_back(Char{(uint32_t)i, 2, false});
                i++;
                continue;
            }
            Fail(reading, number, "a lead byte without a trail that 932 defines");
        }
        chars.push_back(Char{(uint32_t)i, 1, false});
    }
    return chars;
}

/* A line's characters with the line they stand in. */
struct Text {
    const std::string &raw;
    bool Is(const Char &c, char b) const { return !c.variable && c.length == 1 && raw[c.start] == b; }
    std::string Of(const Char &c) const { return raw.substr(c.start, c.length); }
};

/*
 * The percent phase. In a batch file "%%" is one '%', "%0".."%9", "%*"
 * and "%~" name the batch's arguments, "%name%" a variable, and a lone '%'
 * is dropped; on a command line a '%' may always expand.
 */
std::vector<Char> Percents(const Text &t, const std::vector<Char> &in, bool batch, int number,
                           Reading *reading)
{
    std::vector<Char> out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        if (!t.Is(in[i], '%')) {
            out.push_back(in[i]);
            continue;
        }
        if (!batch) {
            Fail(reading, number, "a '%' on a command line, which no escaping keeps from expanding");
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 < in.size() && t.Is(in[i + 1], '%')) {
            out.push_back(in[i]);
            i++;
            continue;
        }
        if (i + 1 < in.size() && in[i + 1].length == 1 &&
            (isdigit((unsigned char)t.raw[in[i + 1].start]) || t.Is(in[i + 1], '*') || t.Is(in[i + 1], '~'))) {
            Fail(reading, number, "'%" + t.Of(in[i + 1]) + "' names an argument of the batch");
            i++;
            continue;
        }
        size_t close = i + 1;
        while (close < in.size() && !t.Is(in[close], '%'))
            close++;
        if (close == in.size()) {
            Fail(reading, number, "a lone '%', which the interpreter drops");
            continue;
        }
        out.push_back(Char{in[i].start + 1, in[close].start - in[i].start - 1, true});
        i = close;
    }
    return out;
}

void Push(std::vector<Part> *parts, Part::Kind kind, const std::string &text)
{
    if (kind == Part::TEXT && !parts->empty() && parts->back().kind == Part::TEXT)
        parts->back().text += text;
    else
        parts->push_back(Part{kind, text});
}

/* The quote, caret and operator phase. */
std::vector<Part> Parts(const Text &t, const std::vector<Char> &chars, int number, Reading *reading)
{
    std::vector<Part> parts;
    bool quoted = false;
    std::string inside;
    for (size_t i = 0; i < chars.size(); i++) {
        const Char &c = chars[i];
        if (c.variable) {
            if (quoted)
                Fail(reading, number, "the variable %" + t.Of(c) + "% expands inside quotes");
            Push(&parts, Part::VARIABLE, t.Of(c));
            continue;
        }
        if (t.Is(c, '"')) {
            if (quoted)
                parts.push_back(Part{Part::QUOTED, inside});
            inside.clear();
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            inside.append(t.raw, c.start, c.length);
            continue;
        }
        if (t.Is(c, '^')) {
            if (i + 1 == chars.size()) {
                Fail(reading, number, "a caret at the line's end joins the next line to it");
                continue;
            }
            Push(&parts, Part::TEXT, t.Of(chars[++i]));
            continue;
        }
        if (t.Is(c, '&') || t.Is(c, '|') || t.Is(c, '>')) {
            std::string op = t.Of(c);
            if (i + 1 < chars.size() && t.Is(chars[i + 1], op[0])) {
                op += op;
                i++;
            }
            parts.push_back(Part{Part::OPERATOR, op});
            continue;
        }
        if (t.Is(c, '<') || t.Is(c, '(') || t.Is(c, ')')) {
            parts.push_back(Part{Part::OPERATOR, t.Of(c)});
            continue;
        }
        Push(&parts, Part::TEXT, t.Of(c));
    }
    if (quoted) {
        Fail(reading, number, "a quote left open to the line's end");
        parts.push_back(Part{Part::QUOTED, inside});
    }
    return parts;
}

Line ReadLine(const std::string &raw, int number, int codePage, bool batch, Reading *reading)
{
    Line line;
    line.number = number;
    line.raw = raw;
    const Text t{line.raw};
    std::vector<Char> chars = Characters(line.raw, codePage, number, reading);
    size_t first = 0;
    while (first < chars.size() && (t.Is(chars[first], ' ') || t.Is(chars[first], '\t')))
        first++;
    if (batch && first < chars.size() && t.Is(chars[first], ':')) {
        line.label = true;
        return line;
    }
    line.parts = Parts(t, Percents(t, chars, batch, number, reading), number, reading);
    return line;
}

std::string Lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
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

std::string FileName(const std::string &path, int codePage)
{
    size_t name = 0;
    for (size_t i = 0; i < path.size(); i++) {
        if (IsLeadByte(codePage, (unsigned char)path[i]))
            i++;
        else if (path[i] == '\\')
            name = i + 1;
    }
    return path.substr(name);
}

void InterpretLines(const Reading &reading, int codePage, int level, const std::string *self,
                    std::vector<Action> *actions, std::string *finding);

/* start ["title"] [/switches] program arguments: the program runs; an interpreter's /C is read in turn. */
void InterpretStart(const std::string &text, int codePage, int level, int number,
                    std::vector<Action> *actions, std::string *finding)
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
    if (Lower(FileName(program, codePage)) != "cmd.exe")
        return;
    InterpreterCall call = ReadInterpreterCommandLine("\"" + program + "\"" + text.substr(at), codePage);
    if (!call.finding.empty()) {
        if (finding->empty())
            *finding = "line " + std::to_string(number) + ", the interpreter it starts: " + call.finding;
        return;
    }
    InterpretLines(call.command, codePage, level + 1, nullptr, actions, finding);
}

void InterpretWords(const std::vector<Word> &words, size_t first, const std::string &text,
                    int codePage, int level, int number, std::vector<Action> *actions,
                    std::string *finding)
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
            InterpretWords(words, i + 2, "", codePage, level, number, actions, finding);
        } else {
            /* a comparison: left, operator, right, then the command */
            InterpretWords(words, i + 3, "", codePage, level, number, actions, finding);
        }
        return;
    }
    if (!quoted && verb == "start") {
        if (first != 0 || text.empty()) {
            if (finding->empty())
                *finding = "line " + std::to_string(number) + ": start where it is not read whole";
            return;
        }
        InterpretStart(text, codePage, level, number, actions, finding);
        return;
    }
    actions->push_back(Action{"run", name, level});
}

/* text with the ASCII letters of its one-byte characters in lower case, as file names compare. */
std::string FoldAscii(const std::string &text, int codePage)
{
    std::string folded = text;
    for (size_t i = 0; i < folded.size(); i++) {
        if (IsLeadByte(codePage, (unsigned char)folded[i]))
            i++;
        else if (folded[i] >= 'A' && folded[i] <= 'Z')
            folded[i] = (char)(folded[i] - 'A' + 'a');
    }
    return folded;
}

/*
 * The lines of a reading, in order. A batch's interpreter (self its file's
 * path as the interpreter was given it) opens the file again for every
 * line: once a line has deleted the file, it reads nothing more, and any
 * line after that one is a finding, since Wine's interpreter, which keeps
 * the file open, would still run it. A command line has no file: self NULL.
 */
void InterpretLines(const Reading &reading, int codePage, int level, const std::string *self,
                    std::vector<Action> *actions, std::string *finding)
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
            InterpretWords(command.words, 0, start == std::string::npos ? "" : text.substr(start),
                           codePage, level, line.number, actions, finding);
        }
        for (size_t i = before; self != nullptr && i < actions->size(); i++) {
            const Action &a = (*actions)[i];
            /* The script's text is in the OEM page, its path on the command line in the ANSI page. */
            if (a.verb == "delete" && a.level == level &&
                SameCharacters(codePage, FoldAscii(a.path, codePage), FoldAscii(*self, codePage)))
                deletedBy = line.number;
        }
    }
}

/* The code point of an upper-half byte in the page; 0 where it has none. */
unsigned CodePoint(int codePage, unsigned char c)
{
    const unsigned short *table = codePage == 437 ? kCodePoints437
                                  : codePage == 850 ? kCodePoints850
                                                    : kCodePoints1252;
    return c < 0x80 ? c : table[c - 0x80];
}

bool Defined932(const std::string &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (LeadIndex(c) < 0)
            continue;
        int trail = i + 1 < text.size() ? TrailIndex((unsigned char)text[i + 1]) : -1;
        int bit = LeadIndex(c) * 188 + trail;
        if (trail < 0 || !((kPairs932[bit / 8] >> (bit % 8)) & 1))
            return false;
        i++;
    }
    return true;
}

} // namespace

bool IsLeadByte(int codePage, unsigned char c)
{
    return codePage == 932 && LeadIndex(c) >= 0;
}

bool OemCanSpell(int codePage, const std::string &ansi)
{
    if (codePage == 932)
        return Defined932(ansi);
    for (unsigned char c : ansi) {
        unsigned point = CodePoint(1252, c);
        if (point == 0)
            return false;
        bool found = c < 0x80;
        for (int b = 0x80; b < 0x100 && !found; b++)
            found = CodePoint(codePage, (unsigned char)b) == point;
        if (!found)
            return false;
    }
    return true;
}

bool SameCharacters(int codePage, const std::string &oem, const std::string &ansi)
{
    if (codePage == 932)
        return oem == ansi && Defined932(ansi);
    if (oem.size() != ansi.size())
        return false;
    for (size_t i = 0; i < oem.size(); i++) {
        unsigned point = CodePoint(1252, (unsigned char)ansi[i]);
        if (point == 0 || CodePoint(codePage, (unsigned char)oem[i]) != point)
            return false;
    }
    return true;
}

Reading ReadBatch(const std::string &bytes, int codePage)
{
    Reading reading;
    size_t start = 0;
    int number = 0;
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
        reading.lines.push_back(ReadLine(raw, number, codePage, true, &reading));
        start = end + 1;
    }
    return reading;
}

Reading ReadAfterSwitchC(const std::string &text, int codePage)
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
    reading.lines.push_back(ReadLine(rest, 1, codePage, false, &reading));
    return reading;
}

InterpreterCall ReadInterpreterCommandLine(const std::string &commandLine, int codePage)
{
    InterpreterCall call;
    size_t at = 0;
    bool quoted;
    call.program = NextToken(commandLine, &at, &quoted);
    for (;;) {
        bool switchQuoted;
        size_t before = at;
        std::string word = NextToken(commandLine, &at, &switchQuoted);
        if (word.empty() && at >= commandLine.size()) {
            call.finding = "no /C on the interpreter's command line";
            return call;
        }
        if (switchQuoted || word.empty() || word[0] != '/') {
            call.finding = "a word before /C: " + commandLine.substr(before);
            return call;
        }
        /* "/C" may run straight into its command, as in /Ccommand. */
        if (word.size() >= 2 && (word[1] == 'C' || word[1] == 'c')) {
            size_t start = commandLine.find_first_not_of(" \t", before);
            call.command = ReadAfterSwitchC(commandLine.substr(start + 2), codePage);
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

std::vector<Action> Interpret(const Reading &reading, int codePage, const std::string &self,
                              std::string *finding)
{
    std::vector<Action> actions;
    InterpretLines(reading, codePage, 1, &self, &actions, finding);
    return actions;
}

} // namespace reader
