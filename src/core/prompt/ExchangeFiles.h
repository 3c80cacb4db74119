#pragma once
// The exchange files of the configuration editors (rule files, injected prompt files): read
// from where the user picked them, written into the temporary folder to be shared.
#include <QString>

class ExchangeFiles {
public:
    // The file's text (UTF-8); throws KivelError `failedPrefix` + the cause.
    static QString readText(const QString& path, const QString& failedPrefix);
    // Writes `text` as UTF-8 to `fileName` in the temporary folder (made when missing) and
    // returns its path; throws KivelError `failedPrefix` + the cause. A name that would lead
    // out of the temporary folder is refused.
    static QString writeTemp(const QString& fileName, const QString& text, const QString& failedPrefix);
};
