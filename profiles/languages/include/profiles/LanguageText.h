#pragma once
// Texts of the interface language by string id. The program's own texts are
// English and stand beside the code that shows them; the language module
// chosen at start supplies its own text for an id where it has one.
//
// As the resource module of the Windows program, the interface language is
// the whole program's: the start-up sets it once (SetInterfaceLanguage) and
// every window reads its texts through InterfaceText.
#include <functional>
#include <string>
#include <string_view>

// A text of the interface language by its string id; empty where the
// language has none (the built-in English text then stands).
using TextLookup = std::function<std::u16string(unsigned id)>;

// The language's text of `id`, else `builtIn`.
std::u16string LanguageText(const TextLookup& texts, unsigned id, std::u16string_view builtIn);

// Makes `texts` the program's interface language; an empty lookup (the
// state at start) leaves every window its built-in English. Any thread.
void SetInterfaceLanguage(TextLookup texts);
// The interface language's text of `id`, else `builtIn`. Any thread.
std::u16string InterfaceText(unsigned id, std::u16string_view builtIn);

// An axis's name in the interface language, the axes in profile order: yaw,
// pitch, roll, x, y, z (texts 2006, 2005, 2007, 2008, 2009, 2010; "Yaw",
// "Pitch", "Roll", "X", "Y", "Z" in English). Empty outside 0..5.
std::u16string InterfaceAxisName(int axis);
