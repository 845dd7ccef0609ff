// A reference model of the options file vlx.sys, written from its grammar apart from the code
// under test, and a generator of awkward options files. Shared by the unit test of the whole-line
// readers (optionsfile_test.cpp) and the fuzzer fuzz/optionsfile_fuzz.cpp.
//
// The grammar, as scanner.h states it: a line is the bytes up to and including a newline (the
// last line may have none); it is classified by its text up to its first NUL byte. Leading token:
// after spaces and tabs, up to the next space or tab. Header: a leading token of at least two
// bytes, not starting with '*', starting with s/S e/E and holding no "ses" in any case. Field
// tokens: runs of bytes other than space, tab and newline. ASCII letters fold; no other byte does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace optionsmodel {

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

inline std::vector<std::string_view> lines(std::string_view file) {
    std::vector<std::string_view> out;
    while (!file.empty()) {
        std::size_t iEnd = file.find('\n');
        std::size_t iLen = iEnd == std::string_view::npos ? file.size() : iEnd + 1;
        out.push_back(file.substr(0, iLen));
        file.remove_prefix(iLen);
    }
    return out;
}

inline std::string_view textOf(std::string_view line) {
    return line.substr(0, line.find('\0'));
}

inline bool isHeader(std::string_view line) {
    std::string_view text = textOf(line);
    std::size_t iStart = text.find_first_not_of(" \t");
    if (iStart == std::string_view::npos)
        return false;
    std::string const token =
        lower(text.substr(iStart, text.find_first_of(" \t", iStart) - iStart));
    return token.size() >= 2 && token[0] == 's' && token[1] == 'e' &&
           token.find("ses") == std::string::npos;
}

inline std::vector<std::string_view> fields(std::string_view line) {
    std::string_view text = textOf(line);
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while ((i = text.find_first_not_of(" \t\n", i)) != std::string_view::npos) {
        std::size_t iEnd = text.find_first_of(" \t\n", i);
        if (iEnd == std::string_view::npos)
            iEnd = text.size();
        out.push_back(text.substr(i, iEnd - i));
        i = iEnd;
    }
    return out;
}

inline bool namesNode(std::string_view line, std::string_view node) {
    for (std::string_view field : fields(line)) {
        if (lower(field) == lower(node))
            return true;
    }
    return false;
}

// removeNodeFromSysFile: a header of the node starts a dropped run that ends before the next
// header, which is kept whatever it names. *pRemoved tells whether a run was dropped.
inline std::string removeNode(std::string_view file, std::string_view node, bool* pRemoved) {
    std::string out;
    bool bDropping = false;
    bool bKeepNext = false; // the header that ends a dropped run is kept untested
    *pRemoved = false;
    for (std::string_view line : lines(file)) {
        if (bDropping) {
            if (!isHeader(line))
                continue;
            bDropping = false;
            bKeepNext = true;
        }
        if (!bKeepNext && isHeader(line) && namesNode(line, node)) {
            bDropping = true;
            *pRemoved = true;
            continue;
        }
        bKeepNext = false;
        out += line;
    }
    return out;
}

// getDmNodeList without its "No DM Nodes Found." line: every header counts, those with a second
// field token are listed with it, cut to 1023 bytes.
inline std::string nodeList(std::string_view file) {
    std::string out;
    int iHeaders = 0;
    for (std::string_view line : lines(file)) {
        if (!isHeader(line))
            continue;
        ++iHeaders;
        std::vector<std::string_view> const f = fields(line);
        if (f.size() >= 2)
            out += std::to_string(iHeaders) + "\t" + std::string(f[1].substr(0, 1023)) + "\n";
    }
    return out;
}

// findNodeStanza: some header names the node.
inline bool hasNode(std::string_view file, std::string_view node) {
    for (std::string_view line : lines(file)) {
        if (isHeader(line) && namesNode(line, node))
            return true;
    }
    return false;
}

inline constexpr char const* kNodes[] = {"dm1", "DM1", "dm2", "se", "x\xE9"};

// An options file of awkward lines. pick(n) returns a number below n (n > 0): a seeded random
// generator in the unit test, the fuzzer's input bytes in the fuzzer.
template <class Pick> std::string generateFile(Pick&& pick) {
    static constexpr char const* kLead[] = {"", "", " ", "\t", " \t "};
    static constexpr char const* kWords[] = {"servername", "SErvername", "SERVERNAME",  "se",
                                             "Se",         "server",     "sessionname", "serverses",
                                             "s",          "*servername"};
    static constexpr char const* kSeparators[] = {" ", "\t", "  ", " \t"};
    static constexpr char const* kOptions[] = {"httpport 1581", "tcpport 1500",
                                               "webports 1582 1583", "HTTPPORT 9"};
    static constexpr char const* kEnds[] = {"\n", "\n", "\n", "\r\n", " \n"};
    static constexpr std::size_t kLongLengths[] = {250,  254,  255,  256,  300,
                                                   4094, 4095, 4096, 4097, 5000};
    auto filler = [&](std::string* pLine) {
        // Pads to just below, at or past 255 or 4096 bytes, so that the header text that may
        // follow starts at the cut of a 256- or 4096-byte reader.
        std::size_t iWant = kLongLengths[pick(std::size(kLongLengths))];
        while (pLine->size() < iWant)
            *pLine += pick(4) == 0 ? ' ' : static_cast<char>('a' + pick(26));
    };
    auto header = [&](std::string* pLine) {
        *pLine += kLead[pick(std::size(kLead))];
        *pLine += kWords[pick(std::size(kWords))];
        if (pick(6) != 0) {
            *pLine += kSeparators[pick(std::size(kSeparators))];
            *pLine += kNodes[pick(std::size(kNodes))];
        }
        if (pick(4) == 0) {
            *pLine += kSeparators[pick(std::size(kSeparators))];
            *pLine += kNodes[pick(std::size(kNodes))];
        }
    };
    std::string file;
    std::size_t iLines = pick(24);
    for (std::size_t i = 0; i < iLines; ++i) {
        std::string line;
        switch (pick(7)) {
        case 0:
        case 1:
            header(&line);
            break;
        case 2:          // a comment, perhaps long with a header's text after a reader's cut
            line += '*'; // appended, not assigned: GCC 12 at -O3 warns falsely on the assignment
            if (pick(2) == 0) {
                filler(&line);
                header(&line);
            }
            break;
        case 3:
            line += kLead[pick(std::size(kLead))];
            line += kOptions[pick(std::size(kOptions))];
            break;
        case 4: // a long line of another kind with a header after the cut
            line += "   tcpport 1500";
            filler(&line);
            header(&line);
            break;
        case 5: // raw bytes: NUL, CR, tabs, bytes above 0x7F, letters
            for (std::size_t n = pick(40); n > 0; --n) {
                static constexpr char kBytes[] = {'\0', '\r',   '\t',   ' ',    '*', 's',
                                                  'E',  '\x80', '\xFF', '\xE9', 'x', '1'};
                line += kBytes[pick(sizeof kBytes)];
            }
            break;
        default:
            break; // a blank line
        }
        if (pick(8) == 0) // a NUL byte somewhere in the line
            line.insert(pick(line.size() + 1), 1, '\0');
        file += line;
        file += i + 1 == iLines && pick(3) == 0 ? "" : kEnds[pick(std::size(kEnds))];
    }
    return file;
}

} // namespace optionsmodel
