// Texts by string id from the interface language, with the built-in English
// where the language has none.
#include "profiles/LanguageText.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/interface_language.h"

namespace {

TEST(LanguageText, TheLanguagesTextElseTheBuiltInOne)
{
    const TextLookup french = [](unsigned id) { return id == 5003 ? std::u16string(u"La touche %s") : std::u16string(); };
    struct Case {
        const TextLookup* texts;
        unsigned id;
        std::u16string expected;
    } cases[] = {
        {&french, 5003, u"La touche %s"},
        {&french, 3105, u"Press %s to center."}, // the language has none
        {nullptr, 5003, u"Press %s to center."},  // no language
    };
    for (const Case& c : cases) {
        const TextLookup none;
        EXPECT_EQ(LanguageText(c.texts ? *c.texts : none, c.id, u"Press %s to center."), c.expected) << c.id;
    }
}

TEST(InterfaceLanguage, SetForTheWholeProgramAndResetToEnglish)
{
    EXPECT_EQ(InterfaceText(2021, u"Any"), u"Any");
    {
        testing_support::ScopedInterfaceLanguage french({{2021, u"Toutes"}, {2200, u""}});
        EXPECT_EQ(InterfaceText(2021, u"Any"), u"Toutes");
        EXPECT_EQ(InterfaceText(2200, u"Mirror"), u"Mirror"); // an empty text is none
        EXPECT_EQ(InterfaceText(3105, u"Press %s to center."), u"Press %s to center.");
    }
    EXPECT_EQ(InterfaceText(2021, u"Any"), u"Any");
}

TEST(InterfaceLanguage, ReadFromAnyThreadWhileItChanges)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&stop] {
            while (!stop.load()) {
                const std::u16string text = InterfaceText(2021, u"Any");
                if (text != u"Any" && text != u"Toutes")
                    ADD_FAILURE() << "a text of neither language";
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        testing_support::ScopedInterfaceLanguage french({{2021, u"Toutes"}});
        std::this_thread::yield();
    }
    stop = true;
    for (auto& r : readers)
        r.join();
}

} // namespace
