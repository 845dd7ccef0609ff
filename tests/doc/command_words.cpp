/*
 * Turns a roff manual page, a printed help text and a Markdown README into lists of command words,
 * so that tests can compare them. Each text is split into lines, narrowed to the part that matters
 * and cut into words or cells by the helpers in the unnamed namespace. manualCommands and
 * readmeCommands are all or nothing: at the first entry they cannot read they set *pError and
 * return an empty list, dropping what they had collected. On success they leave *pError alone, so
 * the caller passes a valid pointer to a string that starts empty.
 */
#include "command_words.h"

#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> lines(std::string const& sText) {
    std::vector<std::string> result;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
        result.push_back(sLine);
    return result;
}

std::vector<std::string> words(std::string const& sText) {
    std::vector<std::string> result;
    std::istringstream in(sText);
    for (std::string sWord; in >> sWord;)
        result.push_back(sWord);
    return result;
}

bool isNumber(std::string const& sText) {
    return !sText.empty() && sText.find_first_not_of("0123456789") == std::string::npos;
}

// The arguments of a macro line such as .BI "a b " c, without roff escapes.
std::string macroText(std::string const& sLine) {
    std::string sArgs = sLine.substr(std::min(sLine.find(' '), sLine.size()));
    std::string sText;
    bool bQuoted = false;
    // The line .BI "get 1 " "name" becomes get 1 name: the space inside the quotes is kept and
    // parts the count from the argument, while the one between the two quoted parts is dropped.
    for (std::size_t i = 0; i < sArgs.size(); ++i) {
        char c = sArgs[i];
        if (c == '"') {
            bQuoted = !bQuoted;
        } else if (c == ' ' && !bQuoted) {
            // Arguments of the font macros are printed without a gap between them.
        } else if (c == '\\' && i + 1 < sArgs.size()) {
            // Taking the next character here moves i past it, so an escaped quote or space is not
            // looked at again as a plain one. \& vanishes, and an unknown escape stays as written.
            char e = sArgs[++i];
            if (e == '-')
                sText += '-';
            else if (e == 'f' && i + 1 < sArgs.size())
                ++i; // a font change: \fR, \fB, \fI, \fP
            else if (e != '&')
                sText += std::string("\\") + e;
        } else {
            sText += c;
        }
    }
    return sText;
}

// The lines of one .SH section, without its heading.
std::vector<std::string> section(std::string const& sPage, std::string const& sHeading) {
    std::vector<std::string> result;
    bool bIn = false;
    for (std::string const& sLine : lines(sPage)) {
        // A .SS line does not match, so subsections stay part of the section around them.
        if (sLine.rfind(".SH", 0) == 0) {
            std::string sName = sLine.substr(3);
            sName.erase(0, sName.find_first_not_of(" \""));
            sName.erase(sName.find_last_not_of(" \"") + 1);
            bIn = sName == sHeading;
        } else if (bIn) {
            result.push_back(sLine);
        }
    }
    return result;
}

// The cells of a Markdown table row "| a | b |", trimmed.
std::vector<std::string> tableCells(std::string const& sRow) {
    std::vector<std::string> cells;
    // Starts behind the leading bar. Only text closed by a bar becomes a cell, so "| a | | b |"
    // gives "a", "" and "b".
    std::size_t iStart = 1;
    for (std::size_t iBar; (iBar = sRow.find('|', iStart)) != std::string::npos;
         iStart = iBar + 1) {
        std::string sCell = sRow.substr(iStart, iBar - iStart);
        sCell.erase(0, sCell.find_first_not_of(' '));
        sCell.erase(sCell.find_last_not_of(' ') + 1);
        cells.push_back(sCell);
    }
    return cells;
}

// The words of a first column such as "`serviceStart`, `serviceStop`"; empty when it has
// another form.
std::vector<std::string> backtickedWords(std::string const& sCell) {
    std::vector<std::string> result;
    std::istringstream in(sCell);
    for (std::string sItem; std::getline(in, sItem, ',');) {
        sItem.erase(0, sItem.find_first_not_of(' '));
        // The first backtick or space after the opening backtick must be the closing one: in "`a
        // b`" the search stops at index 2, not at 4, and the whole cell is refused. The size test
        // keeps out "``", which holds no word.
        if (sItem.size() < 3 || sItem.front() != '`' || sItem.back() != '`' ||
            sItem.find_first_of("` ", 1) != sItem.size() - 1)
            return {};
        result.push_back(sItem.substr(1, sItem.size() - 2));
    }
    return result;
}

} // namespace

std::vector<CommandWord> manualCommands(std::string const& sPage, std::string* pError) {
    std::vector<std::string> body = section(sPage, "COMMANDS");
    if (body.empty()) {
        *pError = "the manual page has no COMMANDS section";
        return {};
    }
    std::vector<CommandWord> commands;
    for (std::size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] != ".TP")
            continue;
        std::string const& sTag = body[i + 1];
        if (sTag.rfind(".B ", 0) != 0 && sTag.rfind(".BI ", 0) != 0) {
            *pError = "a COMMANDS entry whose tag is not .B or .BI: " + sTag;
            return {};
        }
        std::vector<std::string> tag = words(macroText(sTag));
        if (tag.empty()) {
            *pError = "an empty tag in COMMANDS";
            return {};
        }
        CommandWord command;
        command.sWord = tag[0];
        // A tag of one word keeps the count 0 and no arguments. With "get 2 from to" the count is
        // 2 and args holds from and to; whether the two agree is left to the caller.
        if (tag.size() > 1) {
            if (!isNumber(tag[1])) {
                *pError = "a COMMANDS tag without an argument count: " + sTag;
                return {};
            }
            command.iCount = std::stoi(tag[1]);
            command.args.assign(tag.begin() + 2, tag.end());
        }
        commands.push_back(command);
    }
    return commands;
}

std::vector<std::string> manualAlwaysOne(std::string const& sPage) {
    // The paragraph that says "always end with 1"; its bold words are the commands it names.
    std::vector<std::string> paragraph, named;
    auto flush = [&]() {
        // Lines are joined with a newline, so the phrase is found only when it stands whole on one
        // source line.
        std::string sText;
        for (std::string const& sLine : paragraph)
            sText += sLine + "\n";
        if (sText.find("always end with 1") != std::string::npos) {
            for (std::string const& sLine : paragraph) {
                if (sLine.rfind(".B ", 0) == 0 || sLine.rfind(".BR ", 0) == 0) {
                    // ".BR help ," gives "help" and ",": the first word is the bold one, and what
                    // follows it is ignored.
                    std::vector<std::string> args = words(sLine.substr(sLine.find(' ')));
                    if (!args.empty())
                        named.push_back(args[0]);
                }
            }
        }
        paragraph.clear();
    };
    for (std::string const& sLine : section(sPage, "EXIT STATUS")) {
        if (sLine == ".PP" || sLine == ".TP" || sLine.rfind(".SS", 0) == 0)
            flush();
        else
            paragraph.push_back(sLine);
    }
    // The last paragraph has no macro after it that would close it.
    flush();
    return named;
}

std::vector<CommandWord> helpCommands(std::string const& sHelpText) {
    std::vector<CommandWord> commands;
    bool bIn = false;
    for (std::string const& sLine : lines(sHelpText)) {
        if (!bIn) {
            bIn = sLine.find("Logging - ") != std::string::npos;
            continue;
        }
        std::vector<std::string> line = words(sLine);
        if (line.empty())
            continue;
        CommandWord command;
        command.sWord = line[0];
        command.iCount = line.size() > 1 && isNumber(line[1]) ? std::stoi(line[1]) : 0;
        commands.push_back(command);
    }
    return commands;
}

std::vector<CommandWord> readmeCommands(std::string const& sReadme, std::string* pError) {
    std::vector<std::string> table;
    bool bIn = false;
    for (std::string const& sLine : lines(sReadme)) {
        if (sLine.rfind("## ", 0) == 0)
            bIn = sLine == "## Calling it";
        else if (bIn && sLine.rfind("|", 0) == 0)
            table.push_back(sLine);
    }
    // Rows 0 and 1 are the heading and the dashes under it, so fewer than three rows mean a table
    // without commands.
    if (table.size() < 3 || table[0].find("| Command | Count |") != 0) {
        *pError = "the README's section \"Calling it\" has no command table";
        return {};
    }
    std::vector<CommandWord> commands;
    for (std::size_t i = 2; i < table.size(); ++i) {
        std::vector<std::string> cells = tableCells(table[i]);
        std::vector<std::string> rowWords =
            cells.size() == 5 ? backtickedWords(cells[0]) : std::vector<std::string>{};
        // A row without five cells leaves rowWords empty, so cells[1] is read only when it exists.
        if (rowWords.empty() || !isNumber(cells[1])) {
            *pError = "a README table row without command words and a count: " + table[i];
            return {};
        }
        for (std::string const& sWord : rowWords) {
            CommandWord command;
            command.sWord = sWord;
            command.iCount = std::stoi(cells[1]);
            command.sExit = cells[4];
            commands.push_back(command);
        }
    }
    return commands;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers have
// to check for that.
std::string readWholeFile(std::string const& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
