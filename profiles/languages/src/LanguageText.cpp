#include "profiles/LanguageText.h"

#include <memory>
#include <mutex>

namespace {

struct InterfaceLanguage {
    std::mutex lock;
    std::shared_ptr<const TextLookup> texts;
};

InterfaceLanguage& interfaceLanguage()
{
    static InterfaceLanguage language;
    return language;
}

} // namespace

std::u16string LanguageText(const TextLookup& texts, unsigned id, std::u16string_view builtIn)
{
    if (texts) {
        std::u16string text = texts(id);
        if (!text.empty())
            return text;
    }
    return std::u16string(builtIn);
}

void SetInterfaceLanguage(TextLookup texts)
{
    auto next = texts ? std::make_shared<const TextLookup>(std::move(texts)) : nullptr;
    InterfaceLanguage& language = interfaceLanguage();
    std::lock_guard lock(language.lock);
    language.texts = std::move(next);
}

std::u16string InterfaceText(unsigned id, std::u16string_view builtIn)
{
    std::shared_ptr<const TextLookup> texts;
    {
        InterfaceLanguage& language = interfaceLanguage();
        std::lock_guard lock(language.lock);
        texts = language.texts;
    }
    // Looked up outside the lock: a language module's function may take its time.
    return texts ? LanguageText(*texts, id, builtIn) : std::u16string(builtIn);
}
