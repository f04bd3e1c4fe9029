#include "profiles/LanguageText.h"

#include <array>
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

std::u16string InterfaceAxisName(int axis)
{
    struct Name {
        unsigned id;
        std::u16string_view english;
    };
    static constexpr std::array<Name, 6> kNames{
        {{2006, u"Yaw"}, {2005, u"Pitch"}, {2007, u"Roll"}, {2008, u"X"}, {2009, u"Y"}, {2010, u"Z"}}};
    if (axis < 0 || axis >= static_cast<int>(kNames.size()))
        return {};
    const Name& n = kNames[static_cast<std::size_t>(axis)];
    return InterfaceText(n.id, n.english);
}
