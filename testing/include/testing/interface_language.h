#pragma once
// The program's interface language for the length of a test: the given
// texts by string id (ids not given keep their built-in English); the
// built-in English alone again when it goes.
#include <map>
#include <string>
#include <utility>

#include "profiles/LanguageText.h"

namespace testing_support {

class ScopedInterfaceLanguage {
public:
    explicit ScopedInterfaceLanguage(std::map<unsigned, std::u16string> texts)
    {
        SetInterfaceLanguage([texts = std::move(texts)](unsigned id) {
            const auto it = texts.find(id);
            return it != texts.end() ? it->second : std::u16string();
        });
    }
    ~ScopedInterfaceLanguage() { SetInterfaceLanguage({}); }
    ScopedInterfaceLanguage(const ScopedInterfaceLanguage&) = delete;
    ScopedInterfaceLanguage& operator=(const ScopedInterfaceLanguage&) = delete;
};

} // namespace testing_support
