// A list of words as a sentence says it: "a, b or c" (or "a, b and c"; with
// no last_joint, "a, b, c"), for the help and the messages of every part.
#ifndef TONEMILL_SPOKEN_LIST_H
#define TONEMILL_SPOKEN_LIST_H

#include <cstddef>
#include <string>
#include <vector>

inline std::string spoken_list(const std::vector<std::string>& words, const char* last_joint = "or")
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += i == 0                                        ? ""
                : i + 1 == words.size() && last_joint != nullptr ? std::string(" ") + last_joint + " "
                                                                  : ", ";
        text += words[i];
    }
    return text;
}

#endif
