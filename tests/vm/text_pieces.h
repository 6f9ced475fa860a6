// Text cut at a separator, for the host side of the VM tests and the static
// guest driver alike (header only: the driver links nothing of the tests).
#pragma once

#include <string>
#include <vector>

// The pieces of `text` between `sep`s, separators dropped; a final empty
// piece (text ending in `sep`) is left out, inner empty pieces are kept.
inline std::vector<std::string> text_pieces(const std::string &text, char sep = '\n')
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}
