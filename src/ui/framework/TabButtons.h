#pragma once

class QButtonGroup;
class QWidget;

// A row of checkable buttons in an exclusive group that switches pages (the home screen's
// bottom navigation) behaves as a tab strip does:
//  * assistive technology reads it as a page tab list and each button as a page tab, the
//    current one selected, with a press action; a change of the current tab is announced;
//  * it is one Tab stop, on the current tab, also after a click on another tab: Tab enters the
//    strip where the page is, Left and Right (Up and Down) move between the tabs and choose them,
//    the focus frame staying on the tab the arrows reach.
class TabButtons {
public:
    // Makes the buttons of `group`, laid out in `strip`, such a tab strip. Call it before the
    // strip is shown (assistive technology asks once what a widget is).
    static void install(QWidget* strip, QButtonGroup* group);
};
