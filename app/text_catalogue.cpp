#include "app/text_catalogue.h"

#include <utility>

namespace qxv::app {
namespace {

// Set once at start-up, before any other thread runs.
TextCatalogue& Catalogue()
{
    static TextCatalogue catalogue;
    return catalogue;
}

}  // namespace

void SetTextCatalogue(TextCatalogue catalogue) { Catalogue() = std::move(catalogue); }

std::u16string Text(std::u16string_view japanese)
{
    return Catalogue() ? Catalogue()(japanese) : std::u16string(japanese);
}

}  // namespace qxv::app
