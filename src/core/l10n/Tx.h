#pragma once
#include <QString>

// Every user-visible text exists in English and Chinese; `tx` picks the one of the
// current UI language. The language service sets the language; everything else reads it.
class UiLanguage {
public:
    static bool isChinese();
    static void setChinese(bool zh);
};

inline QString tx(const char* en, const char* zh)
{
    return QString::fromUtf8(UiLanguage::isChinese() ? zh : en);
}
