#pragma once
#include <QObject>
#include <functional>

class QLabel;
class QAbstractButton;

// Texts and colours that follow the UI language and the theme. The root view rebuilds every
// binding when either changes, so a page writes each text once:
//     ViewBinding::text(title, [] { return tx("Settings", "设置"); });
//     ViewBinding::bind(this, [this] { applyColors(); });
// A binding lives as long as its owner.
class ViewBinding {
public:
    static void bind(QObject* owner, std::function<void()> apply);
    static void text(QLabel* label, std::function<QString()> text);
    static void text(QAbstractButton* button, std::function<QString()> text);
    static void rebuildAll();
};
