#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace qxv::app {

// The program's texts are written in Japanese, its language of record. The
// desktop side may install a catalogue that gives each text in the user's
// language; without one (a Japanese locale, the tests) every text is shown
// as written. Every text a user sees passes through Text().
using TextCatalogue = std::function<std::u16string(std::u16string_view japanese)>;
void SetTextCatalogue(TextCatalogue catalogue);
std::u16string Text(std::u16string_view japanese);

}  // namespace qxv::app
