#pragma once
// Which language text goes on which control of the main window, by the controls' designer names,
// for the main window's translation. Apply with the helpers of app/LangWidgets.h, e.g.
//   SetLangHints(this, MainFormHints());
//   SetLangCaptions(this, MainFormMenuCaptions());
//   SetLangCaptions(this, MainFormButtonCaptions());
//   SetLangPageCaptions(pageControl, MainFormPageTexts());
//   SetLangComboItems(builderSearchBox, BuilderSearchFieldTexts());
#include "app/LangWidgets.h"

#include <span>

// Hints (tool tips) of the tool buttons.
std::span<const LangNamedText> MainFormHints();

// Captions of the menu items (actions and sub-menus).
std::span<const LangNamedText> MainFormMenuCaptions();

// Captions of the browser page's buttons and of the profile-tab template's profiles button.
std::span<const LangNamedText> MainFormButtonCaptions();

// Texts of the nine pages of the main page control, page 0 first.
std::span<const int> MainFormPageTexts();

// Column titles of the profile list and of the builder list, column 0 first.
std::span<const int> ProfileListColumnTexts();
std::span<const int> BuilderListColumnTexts();

// Items of the builder's search-field box, in order.
std::span<const int> BuilderSearchFieldTexts();
