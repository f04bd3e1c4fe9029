#pragma once
// argv- and envp-style arrays over strings, ended by a null pointer (the
// strings must outlive the array).
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<char*> CStrings(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

} // namespace testing_support
